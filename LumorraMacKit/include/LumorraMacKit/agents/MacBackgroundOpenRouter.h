#pragma once

#include "LumorraPlatform/app/GuiHandoff.h"
#include "LumorraPlatform/app/MainBundle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::mackit {

// Passes reopen and open-URL requests that reach an agent on to the graphical instance of the app,
// launching one when none runs. URLs wait in `pendingURLs` until a hand-over succeeds; those that
// arrive during a launch go out together after it. Main thread only.
class MacBackgroundOpenRouter : public std::enable_shared_from_this<MacBackgroundOpenRouter> {
public:
    // The launched instance's pid, or why it did not start.
    using LaunchResult = std::variant<std::int64_t, std::exception_ptr>;
    using LaunchCompletion = std::function<void(LaunchResult)>;
    using IsHelper = std::function<bool(std::int64_t pid)>;
    using ReportFailure = std::function<void(std::string_view code)>;

    static constexpr std::string_view handoffFailed = "background_gui_handoff_failed";
    static constexpr std::string_view launchFailed = "background_gui_launch_failed";
    // The error of a launch that gave neither a process nor an error.
    static constexpr std::string_view launchErrorDomain = "LumorraBackgroundOpen";

    std::function<std::optional<std::int64_t>()> existingGUI;
    std::function<void(LaunchCompletion)> launchGUI;
    std::function<void(std::int64_t pid, const std::vector<std::string>& urls)> deliver;
    ReportFailure reportFailure;
    bool launching = false;
    std::vector<std::string> pendingURLs;

    static std::shared_ptr<MacBackgroundOpenRouter> make(
        std::function<std::optional<std::int64_t>()> existingGUI, std::function<void(LaunchCompletion)> launchGUI,
        std::function<void(std::int64_t, const std::vector<std::string>&)> deliver, ReportFailure reportFailure);

    // The router of the running app: instances of its main executable, other than this process and
    // the agents (`isHelper`), are the graphical app. `handoff` must outlive the router.
    static std::shared_ptr<MacBackgroundOpenRouter> system(IsHelper isHelper, ReportFailure reportFailure,
                                                           platform::GuiHandoff& handoff,
                                                           const platform::MainBundle& bundle);

    // Queues `urls` and hands the queue over; a reopen is an empty list.
    void open(std::vector<std::string> urls);

    // Starts a new instance of the bundle's executable; the completion gets its pid or an error.
    static void launchNewInstance(platform::GuiHandoff& handoff, const std::string& executable,
                                  LaunchCompletion completion);

private:
    MacBackgroundOpenRouter() = default;
    void deliverPending(std::int64_t pid);
    void launchFinished(LaunchResult result);
};

}  // namespace lumorra::mackit
