#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

// What the headless agents need to pass reopen and open-URL requests on to the graphical instance of
// their app: finding it, starting it, and handing it the requests.
class GuiHandoff {
public:
    // A launch gives the new instance's process id, an error, or, rarely, neither.
    struct LaunchOutcome {
        std::optional<std::int64_t> pid;
        std::exception_ptr error;
    };
    using LaunchCompletion = std::function<void(LaunchOutcome)>;

    virtual ~GuiHandoff() = default;

    // The running programs of this user whose executable is `executable`, in the order the system lists
    // them (this process among them when it is one).
    virtual std::vector<std::int64_t> runningInstances(const std::filesystem::path& executable) const = 0;
    // Starts a new instance of `executable` with no arguments; `completion` runs later, on the main
    // thread, never from within this call.
    virtual void launch(const std::filesystem::path& executable, LaunchCompletion completion) = 0;
    // Hands the instance `pid` one reopen request, then one open request per URL in order. Throws the
    // first failure; the requests after it are not sent.
    virtual void deliver(std::int64_t pid, const std::vector<std::string>& urls) = 0;
    // Whether the quit request being handled comes from the user's session ending (log-out, restart,
    // shut-down).
    virtual bool isSessionEnding() const = 0;
};

}  // namespace lumorra::platform
