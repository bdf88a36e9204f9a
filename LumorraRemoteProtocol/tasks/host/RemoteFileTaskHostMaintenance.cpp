/*
 * Starts the host's background upkeep: a purge of expired partial files when one is due, and one
 * loop that sweeps idle receipts. The loop holds the host weakly, so it ends once the engine is
 * gone.
 */
#include "tasks/host/RemoteFileTaskHost.h"

#include "LumorraCore/async/Timer.h"

#include <algorithm>
#include <chrono>

namespace lumorra::protocol {

namespace {

constexpr core::Duration kLongestSweepPeriod = std::chrono::seconds(30);

}  // namespace

void RemoteFileTaskHost::startMaintenance() {
    if (receipts_.takePurge()) {
        // Runs to its end on the blocking pool; closing the engine does not stop it.
        core::asio::post(link_.blocking(), [partials = link_.partials(), now = link_.clock().wall(),
                                            files = &link_.files()] {
            RemoteFileTaskEngine::purgeExpiredPartials(partials, now, *files);
        });
    }
    // Repeated calls must not stack loops, and a cancelled group gets no new one.
    if (sweeper_.size() != 0 || sweeper_.cancelled()) return;
    const core::Duration limit = link_.configuration().incomingIdleTimeout;
    // A limit of 60 s sweeps every 15 s; one of 10 minutes would give 150 s and is capped at 30 s.
    const core::Duration period = std::min(limit / 4, kLongestSweepPeriod);
    sweeper_.spawn([weak = link_.weakOf(this), clock = &link_.clock(), period, limit] {
        return sweepLoop(weak, *clock, period, limit);
    });
}

core::asio::awaitable<void> RemoteFileTaskHost::sweepLoop(std::weak_ptr<RemoteFileTaskHost> weak, core::Clock& clock,
                                                          core::Duration period, core::Duration limit) {
    for (;;) {
        try {
            co_await core::Timer(clock, core::TimeBase::continuous).wait(period);
        } catch (...) {
            co_return;  // only cancellation ends the wait early
        }
        auto host = weak.lock();
        if (!host) co_return;
        host->receipts_.sweepIdle(limit);
    }
}

}  // namespace lumorra::protocol
