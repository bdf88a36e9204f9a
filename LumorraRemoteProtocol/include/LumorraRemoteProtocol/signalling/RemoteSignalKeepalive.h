#pragma once

#include <chrono>
#include <functional>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/signalling/RemoteWaitThenRunOperation.h"

namespace lumorra::protocol {

// Pings a signalling connection every 15 s for as long as the pings succeed.
struct RemoteSignalKeepalive {
    using Ping = std::function<core::asio::awaitable<void>()>;

    static constexpr core::Duration interval = std::chrono::seconds(15);

    explicit RemoteSignalKeepalive(core::Clock& clock = core::defaultClock()) : sleep(continuousSleep(clock)) {}
    explicit RemoteSignalKeepalive(RemoteSleepFunction sleep) : sleep(std::move(sleep)) {}

    // Sleeps `interval`, checks for cancellation, awaits `ping()`, and again; each interval counts
    // from the end of the previous ping. Never returns normally: the first error of the sleep, the
    // cancellation check or a ping ends it.
    core::asio::awaitable<void> run(Ping ping) const;

    RemoteSleepFunction sleep;
};

// Whether a session recovers its signalling after the immediate probe of a new connection failed.
struct RemoteSignalStartupProbePolicy {
    static constexpr bool shouldRecoverAfterImmediateFailure(bool verifyImmediately, bool mediaTransportReady) {
        return !verifyImmediately || mediaTransportReady;
    }
};

}  // namespace lumorra::protocol
