#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {
class HostDiagLog;
}
namespace lumorra::platform {
class PlatformPaths;
}

namespace lumorra::mackit {

class MacRuntime;

// The lock-screen agent process (`--remote-agent`): the same runtime as the host agent, hosting only
// while the app itself does not run. It also owns the process probes both agents use.
class MacRemoteLockAgent {
public:
    MacRemoteLockAgent() = delete;

    // What the watch loop drives: the runtime's lock-host step and the two steps of standing back.
    class Hosting {
    public:
        virtual ~Hosting() = default;
        virtual core::asio::awaitable<void> becomeLockHost() = 0;
        virtual void stopPresence() = 0;
        virtual void stopAvailability(std::string sessionCloseCode, bool endingAgentControl) = 0;
    };
    using Probe = std::function<bool()>;

    static constexpr std::chrono::seconds probeInterval{2};
    static constexpr std::string_view appExecutableName = "Lumorra";
    static constexpr std::string_view yieldLine = "remote-lock-agent yield to gui";

    // The mode's entry: the control-plane override, then run(). Returns only when the override is refused.
    static int main(const platform::EnvironmentLookup& environment, std::ostream& errors);
    [[noreturn]] static void run();

    // The argument vector of process `pid` from `<proc>/<pid>/cmdline` (NUL-separated, the executable's
    // own argument first); empty when it cannot be read.
    static std::vector<std::string> commandLine(std::int64_t pid, const std::filesystem::path& proc = "/proc");

    // Whether another process of the app runs that is not a lock-screen agent, walking the process root
    // of `paths` once. Only processes of this process's real user count.
    static bool guiIsRunning(std::int64_t currentPid, const platform::PlatformPaths& paths);

    // Probes, hosts when the app is absent, then every `probeInterval` on the continuous clock acts
    // only on a change: stands back when the app appears, takes the lock-host role when it is gone.
    // Ends only when cancelled.
    static core::asio::awaitable<void> watch(std::shared_ptr<Hosting> hosting, Probe probe, core::Clock& clock,
                                             std::shared_ptr<host::HostDiagLog> diag);

    // The runtime the start step built; none before it ran. Main thread only.
    static const std::shared_ptr<MacRuntime>& runtime();
};

}  // namespace lumorra::mackit
