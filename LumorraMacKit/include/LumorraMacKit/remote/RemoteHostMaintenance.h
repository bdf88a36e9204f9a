#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/remote/RemoteHostServiceEvidence.h"

#include <functional>
#include <memory>
#include <string_view>

namespace lumorra::mackit {

// The watchdog of the remote-host launch agent. While enabled, each asked-for pass observes the agent
// and, when it is loaded but not running or not loaded at all, starts it, with a back-off of 10 s
// doubling to 120 s; disabling stops the agent. Passes and stops run in order on one strand of the
// blocking pool (observe, start and stop block); setEnabled and check return at once from any thread.
// There is no timer: a pass runs only when asked for.
class RemoteHostMaintenance {
public:
    static constexpr double initialDelaySeconds = 10;
    static constexpr double maximumDelaySeconds = 120;

    struct Operations {
        std::function<RemoteHostServiceEvidence()> observe;
        // May throw; a failure still counts as an attempt.
        std::function<void(RemoteHostServiceEvidence)> start;
        std::function<void()> stop;
        std::function<void(std::string_view)> log;
        // Seconds; empty: the clock's uptime.
        std::function<double()> now;
    };

    RemoteHostMaintenance(Operations operations, core::asio::any_io_executor blocking,
                          core::Clock& clock = core::defaultClock());

    void setEnabled(bool enabled, bool retryStop);
    void check();
    // Completes once every item queued before the call has run.
    core::asio::awaitable<void> drain();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::mackit
