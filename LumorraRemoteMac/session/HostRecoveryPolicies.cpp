/*
 * Answers the questions that come up during a recovery: restart, wait or finish, whether to take
 * another request, how long to allow, and whether to retry at once. The answers come from the
 * arguments and fixed limits, with no state kept. HostTransportRecoveryOperation is the exception
 * in kind, running two asynchronous steps in order.
 */
#include "LumorraRemoteMac/session/HostRecoveryPolicies.h"

#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportConnectTimeout.h"

#include <algorithm>

namespace lumorra::host {

namespace asio = core::asio;
using namespace std::chrono_literals;

HostRecoveryRequiredDecision HostRecoveryRequiredPolicy::decision(bool signalTransportAvailable, bool restartInFlight) {
    // A restart under way wins even if the signal transport is unavailable.
    if (restartInFlight) return HostRecoveryRequiredDecision::waitForRestart();
    return signalTransportAvailable ? HostRecoveryRequiredDecision::startRestart() : HostRecoveryRequiredDecision::finish();
}

bool HostRestartRequestPolicy::shouldHandle(int handledCount, std::optional<core::Duration> elapsedSinceLastHandled) {
    // The count sets no upper limit here; only a negative one is refused. Without an earlier
    // request there is no gap to keep, and a gap of exactly minimumInterval is enough.
    if (handledCount < 0) return false;
    if (!elapsedSinceLastHandled) return true;
    return *elapsedSinceLastHandled >= minimumInterval;
}

core::Duration HostRecoveryTimeoutPolicy::timeout(const std::vector<protocol::RemoteICEServer>& iceServers,
                                                  bool streamingStarted, core::Duration elapsed) {
    constexpr core::Duration relay = 45s;
    // Once streaming has started, elapsed no longer matters: the full 45 s or 10 s applies.
    if (streamingStarted) {
        const bool relayConfigured =
            protocol::RemoteTransportConnectTimeout::seconds(iceServers) == protocol::RemoteTransportConnectTimeout::turnRelaySeconds;
        return relayConfigured ? relay : core::Duration(10s);
    }
    // Before streaming the time used is taken off: 10 s elapsed leaves 35 s, 60 s leaves zero, and
    // a negative elapsed leaves the full 45 s.
    return std::max(relay - std::max(elapsed, core::Duration::zero()), core::Duration::zero());
}

asio::awaitable<void> HostTransportRecoveryOperation::run(std::function<asio::awaitable<void>()> markTransportRecovered,
                                                          std::function<asio::awaitable<void>()> sendControlReady) {
    // If marking throws, control-ready is not sent.
    co_await markTransportRecovered();
    co_await sendControlReady();
}

bool HostDirectRecoveryPolicy::shouldRetryImmediately(const protocol::RemoteTransportEvent::Kind& kind,
                                                      const std::optional<protocol::RemoteTransportPath>& path) {
    if (!protocol::RemoteIceServerPolicy::isDirectPath(path)) return false;
    using Kind = protocol::RemoteTransportEvent::Kind;
    return kind == Kind::disconnected() || kind == Kind::recoveryRequired();
}

}  // namespace lumorra::host
