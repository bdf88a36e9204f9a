#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/server/NativeMethodTable.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace lumorra::platform {
class ScreenLockEvents;
class SessionActivityEvents;
class SessionEndEvents;
}  // namespace lumorra::platform

namespace lumorra::mackit {

class MacTerminalHostRuntime;

// The terminal-host process (`--terminal-host`): the UI shell hands it its account, host and terminal
// manager on descriptor 3 and drives it with four "terminal.host." methods on standard input; it starts
// the coordinator's terminal host, reports that host's states as events, tells it when the console may
// have changed, and closes it once the input ends. Nothing is written to standard error.
class MacTerminalHostAgent {
public:
    MacTerminalHostAgent() = delete;

    static constexpr int bootstrapDescriptor = 3;
    static constexpr int bootstrapFailedStatus = 64;
    static constexpr int startFailedStatus = 1;
    static constexpr std::size_t queuedLineLimit = 128;
    static constexpr core::Duration drainGrace = std::chrono::seconds(6);
    static constexpr core::Duration presenceInterval = std::chrono::seconds(20);
    static constexpr std::string_view stateEvent = "terminal.host.state";
    static constexpr std::string_view failedState = "failed";
    static constexpr std::string_view closedState = "closed";
    static constexpr std::string_view invalidRequest = "terminal_invalid_request";
    static constexpr std::string_view notReady = "terminal_host_not_ready";

    // The started host; none until its start returned.
    using HostSlot = std::function<std::shared_ptr<MacTerminalHostRuntime>()>;

    // The mode's entry: the control-plane override (see MacRemoteHostAgent), then run(). Returns only
    // when the override is refused.
    static int main(const platform::EnvironmentLookup& environment, std::ostream& errors);
    [[noreturn]] static void run();

    // "terminal.host.enable", "list", "stop" and "stopAll" over the host `host` gives, with their
    // parameter checks; the host's answers and errors pass through unchanged.
    static NativeMethodTable handlers(HostSlot host);

    // {"data":{"state":"<state>"},"event":"terminal.host.state"} and its line feed.
    static std::string stateLine(std::string_view state);

    struct ObservedEvents {
        platform::ScreenLockEvents& screenLock;
        platform::SessionEndEvents& sessionEnd;
        platform::SessionActivityEvents& activity;
    };
    // Lock, unlock, a resigned and a re-activated session invalidate the host's console observation;
    // sleep and wake set its sleeping flag. Each runs as a task on `main` that does nothing while `host`
    // gives none. The observers stay for the life of the sources.
    static void installObservationInvalidation(const ObservedEvents& events, core::asio::any_io_executor main,
                                               HostSlot host);
};

}  // namespace lumorra::mackit
