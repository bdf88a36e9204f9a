#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"
#include "LumorraMacKit/remote/MacRemoteLockAgentServing.h"
#include "LumorraMacKit/remote/NativeAgentService.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraPlatform/system/SystemLog.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::mackit {

// "service.status", "service.register", "service.unregister", "service.stopForQuit" and
// "service.cancelPreparedQuit": the UI shell's hold on the remote-host and lock-screen agents, and
// stopping both before the app quits (restoring those that ran when the quit is cancelled).
class ServiceMethods {
public:
    using Services = std::map<NativeAgentService, std::shared_ptr<MacRemoteLockAgentServing>>;
    // launchctl's "print" for a label, limited to the time-out.
    using InspectQuitJob =
        std::function<core::asio::awaitable<std::optional<LaunchctlPrint>>(std::string label, core::Duration timeout)>;

    static constexpr std::chrono::milliseconds maximumQuitTimeout{10'000};
    static constexpr std::chrono::milliseconds inspectionLimit{750};
    static constexpr std::chrono::milliseconds confirmationPause{100};

    struct Ports {
        Services services;
        InspectQuitJob inspectQuitJob;
        platform::EnvironmentLookup environment;
        std::shared_ptr<platform::SystemLog> systemLog;
        std::shared_ptr<host::HostDiagLog> trace;
        core::Clock* clock = &core::defaultClock();
    };

    // The stand-in registrations (see README), LaunchctlPrint::run, the process environment, syslog and
    // the host trace log.
    static NativeMethodTable handlers(core::Runtime& runtime);
    // Each table has its own quit preparation; its tasks run on `main`.
    static NativeMethodTable handlers(Ports ports, core::asio::any_io_executor main);

    // The quit step: inspects both jobs, stops the agents, drains them and confirms that launchd dropped
    // them, all before one uptime deadline. `prepareRestore` notes an agent to bring back on a cancel.
    static core::asio::awaitable<void> stopForQuit(Services services, core::Duration timeout, InspectQuitJob inspect,
                                                   std::function<void(NativeAgentService)> prepareRestore,
                                                   core::Clock& clock);
};

}  // namespace lumorra::mackit
