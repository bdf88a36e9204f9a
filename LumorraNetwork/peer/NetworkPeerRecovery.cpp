// NetworkPeer's recovery from connectivity loss (ICE restarts within a sliding window) and its one
// escalation to relay servers.
#include "LumorraNetwork/peer/NetworkPeer.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraNetwork/identity/NetworkIdentityProof.h"

#include <algorithm>
#include <utility>

namespace lumorra::network {

namespace asio = core::asio;
using Message = protocol::RemoteSignalMessage;

asio::awaitable<void> NetworkPeer::recover() {
    if (closed()) co_return;
    const core::UptimePoint now = clock_.uptime();
    // An instant exactly one window old still counts.
    std::erase_if(restarts_, [&](core::UptimePoint at) { return now - at > config_.timing.restartWindow; });
    if (restarts_.size() >= static_cast<std::size_t>(std::max(config_.timing.maxRestarts, 0))) {
        std::string reason = "network_lost";
        co_await closeHere(std::move(reason), true);
        co_return;
    }
    restarts_.push_back(now);
    if (!relayAttempted_) co_await escalateToRelay(false);
    if (closed()) co_return;
    if (config_.role == NetworkRole::target) {
        co_await restart();
    } else {
        Message request{Message::RestartRequest{"network_changed"}};
        co_await signal(std::move(request));
    }
}

asio::awaitable<void> NetworkPeer::restart() {
    if (config_.role != NetworkRole::target || closed()) co_return;
    const std::shared_ptr<webrtc::DataChannelEngine> engine = engine_;
    std::optional<protocol::RemoteSessionDescription> offer;
    try {
        co_await engine->restartIce();
        protocol::RemoteSDPType type = protocol::RemoteSDPType::offer();
        offer = co_await engine->makeDescription(std::move(type));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
    if (!offer) {
        std::string reason = "network_lost";
        co_await closeHere(std::move(reason), true);
        co_return;
    }
    if (closed()) co_return;
    // No new identity: the restart offer must carry the fingerprint proven at the start.
    if (NetworkIdentityProof::fingerprint(offer->sdp) != localFingerprint_) {
        std::string reason = "fingerprint_mismatch";
        co_await closeHere(std::move(reason), true);
        co_return;
    }
    co_await sendDescription(std::move(*offer));
}

asio::awaitable<void> NetworkPeer::escalateToRelay(bool restartAfter) {
    if (relayAttempted_ || closed()) co_return;
    // Once per peer, whatever comes of it.
    relayAttempted_ = true;
    std::vector<protocol::RemoteICEServer> relays;
    try {
        auto request = ports_.requestRelay;
        if (!request) co_return;
        relays = co_await request();
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        co_return;
    }
    if (closed() || relays.empty()) co_return;
    std::vector<protocol::RemoteICEServer> servers = config_.iceServers;
    servers.insert(servers.end(), relays.begin(), relays.end());
    const std::shared_ptr<webrtc::DataChannelEngine> engine = engine_;
    try {
        co_await engine->updateIceServers(std::move(servers));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        co_return;
    }
    NetworkPeerEvent granted{NetworkPeerEvent::RelayGranted{}};
    co_await report(std::move(granted));
    if (!restartAfter || closed()) co_return;
    if (config_.role == NetworkRole::target) {
        co_await restart();
    } else {
        Message request{Message::RestartRequest{"relay_granted"}};
        co_await signal(std::move(request));
    }
}

asio::awaitable<void> NetworkPeer::escalationFired() {
    if (readyAnnounced_) co_return;
    co_await escalateToRelay(true);
}

asio::awaitable<void> NetworkPeer::graceFired() {
    loseLink();
    co_await recover();
}

// Only a loss the engine reported arms the bound; a recovery for a changed network on a working link does not.
void NetworkPeer::loseLink() {
    linkLost_ = true;
    if (!closed() && !timerPending(TimerKind::reconnect)) arm(TimerKind::reconnect, config_.timing.reconnectTimeout);
}

// A peer that has gone answers no restart: without this the source waits for an offer that never comes and
// the target restarts for good, each recovery far enough from the last to stay within the window.
asio::awaitable<void> NetworkPeer::reconnectFired() {
    if (!linkLost_ || closed()) co_return;
    std::string reason = "network_lost";
    co_await closeHere(std::move(reason), true);
}

}  // namespace lumorra::network
