#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <memory>
#include <ostream>
#include <string_view>

namespace lumorra::host {
class HostDiagLog;
}
namespace lumorra::platform {
class PlatformPaths;
}

namespace lumorra::mackit {

class MacAppModel;
class MacRuntime;

// What the two agent processes (`--remote-host`, `--remote-agent`) share: the control-plane override,
// the headless shell with the agents' helper test and trace reporter, the app model and the runtime
// built the same way, and the exit through the runtime. Each agent brings its start line and its loop.
class MacRemoteAgentProcess {
public:
    MacRemoteAgentProcess() = delete;

    // What the agent's loop is handed, on the main thread, once the runtime is built.
    struct Built {
        std::shared_ptr<MacRuntime> runtime;
        std::shared_ptr<MacAppModel> model;
        std::shared_ptr<const platform::PlatformPaths> paths;
        std::shared_ptr<host::HostDiagLog> diag;
    };
    // A plain coroutine function: the shell's main context runs it for the process's life.
    using Loop = core::asio::awaitable<void> (*)(Built built);

    struct Mode {
        // The agent's name in its trace lines and its notices on standard error.
        std::string_view name;
        std::string_view startLine;
        bool installsNotificationDelegate = false;
        Loop loop = nullptr;
        // Serves agent and app control on the agent-control socket.
        bool servesAgentControl = false;
    };

    // The override, then run(mode). Returns only when the override is refused.
    static int main(const Mode& mode, const platform::EnvironmentLookup& environment, std::ostream& errors);
    [[noreturn]] static void run(Mode mode);

    // The runtime the start step built; none before it ran. Main thread only.
    static const std::shared_ptr<MacRuntime>& runtime();
};

}  // namespace lumorra::mackit
