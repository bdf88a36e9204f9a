// The agent core's cloud frames, the sessions other devices offer, and the streams they open on them.
#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"

#include <utility>

namespace lumorra::network {

namespace asio = core::asio;
using json = nlohmann::json;
using Outbound = NetworkAgentOutbound;

namespace {

json deviceOf(const NetworkPeerInfo& info) { return {{"deviceId", info.deviceId}, {"name", info.name.value_or("")}}; }

asio::awaitable<void> refuseStream(std::shared_ptr<NetworkStream> stream, std::string reason) {
    co_await stream->refuse(std::move(reason));
}

}  // namespace

// ---- cloud frames ------------------------------------------------------------------------------------

asio::awaitable<void> NetworkAgentCore::receive(NetworkAgentFrame frame) {
    return onStrand([self = shared_from_this(), frame = std::move(frame)]() mutable {
        return self->receiveHere(std::move(frame));
    });
}

asio::awaitable<void> NetworkAgentCore::receiveHere(NetworkAgentFrame frame) {
    co_await runOverdueTimers();
    if (auto* policyFrame = std::get_if<NetworkAgentFrame::Policy>(&frame.value)) {
        co_await policy(std::move(*policyFrame));
    } else if (auto* revoke = std::get_if<NetworkAgentFrame::Revoke>(&frame.value)) {
        co_await revoked(std::move(*revoke));
    } else if (auto* offer = std::get_if<NetworkAgentFrame::SessionOffered>(&frame.value)) {
        co_await offered(std::move(offer->sessionId), std::move(offer->source), std::move(offer->iceServers));
    } else if (auto* signal = std::get_if<NetworkAgentFrame::Signal>(&frame.value)) {
        const auto found = sessions_.find(signal->sessionId);
        if (found == sessions_.end()) co_return;
        const std::shared_ptr<NetworkPeerProtocol> peer = found->second.peer;
        co_await peer->receive(std::move(signal->frame));
    } else if (auto* closed = std::get_if<NetworkAgentFrame::SessionClosed>(&frame.value)) {
        const auto found = sessions_.find(closed->sessionId);
        if (found == sessions_.end()) co_return;
        const std::shared_ptr<NetworkPeerProtocol> peer = found->second.peer;
        co_await endHere(closed->sessionId, closed->reason, false);
        co_await peer->close(std::move(closed->reason));
    } else if (auto* error = std::get_if<NetworkAgentFrame::Error>(&frame.value)) {
        // Only a session still coming up ends on the cloud's error.
        if (!error->sessionId) co_return;
        const auto found = sessions_.find(*error->sessionId);
        if (found == sessions_.end() || found->second.ready) co_return;
        const std::shared_ptr<NetworkPeerProtocol> peer = found->second.peer;
        co_await endHere(*error->sessionId, error->code, true);
        // Its peer would otherwise go on negotiating a session nobody has any more.
        co_await peer->close(std::move(error->code));
    }
}

asio::awaitable<void> NetworkAgentCore::revoked(NetworkAgentFrame::Revoke revoke) {
    std::vector<Session> chosen = targetSessions(revoke.sessionIds);
    std::string reason = revoke.reason;
    co_await closeSessions(std::move(chosen), std::move(reason));
    queue({Outbound::RevokedAck{revoke.revision}});
    writeLog("revoke reason=" + revoke.reason);
}

// ---- session offers ----------------------------------------------------------------------------------

asio::awaitable<void> NetworkAgentCore::offered(std::string sessionId, NetworkPeerInfo source,
                                                std::vector<protocol::RemoteICEServer> iceServers) {
    if (!account_ || sessions_.contains(sessionId)) co_return;
    const NetworkAgentAccount account = *account_;
    const auto refuse = [&](const char* reason) { queue({Outbound::CloseSession{sessionId, reason}}); };
    if (!leaseValid()) {
        refuse("access_off");
        co_return;
    }

    std::optional<NetworkPinVerdict> verdict;
    try {
        auto check = [pins = pins_, accountId = account.accountId, deviceId = source.deviceId, keyId = source.keyId] {
            return pins->check(accountId, deviceId, keyId);
        };
        verdict = co_await core::blockingCall(blocking_, std::move(check));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
    if (!verdict) {
        // A pins file that cannot be used accepts no key at all.
        writeLog("pins unreadable");
        refuse("peer_key_changed");
        co_return;
    }
    if (std::holds_alternative<NetworkPinVerdict::Changed>(verdict->value)) {
        writeLog("refused reason=peer_key_changed role=source");
        json line = {{"event", "peer_key_changed"}, {"keyId", source.keyId}, {"peer", deviceOf(source)}, {"role", "source"}};
        co_await writeIndicator(std::move(line));
        refuse("peer_key_changed");
        co_return;
    }

    if (!indicator_) {
        const std::shared_ptr<NetworkAgentPorts> ports = ports_;
        co_await ports->launchIndicatorApp();
        co_await waitForIndicator(timing_.indicatorWaitMs);
        if (!indicator_) {
            writeLog("refused reason=indicator_unavailable");
            refuse("indicator_unavailable");
            co_return;
        }
    }
    // The lease may have lapsed and the account changed while this waited.
    if (!leaseValid() || account_ != account) {
        refuse("access_off");
        co_return;
    }
    if (std::holds_alternative<NetworkPinVerdict::FirstSeen>(verdict->value)) {
        json line = {{"event", "first_connection"}, {"source", deviceOf(source)}};
        co_await writeIndicator(std::move(line));
    }
    co_await startSessionHere(std::move(sessionId), NetworkRole::target, std::move(source), std::move(iceServers));
}

asio::awaitable<void> NetworkAgentCore::writeIndicator(json line) {
    const std::shared_ptr<NetworkLocalConnection> indicator = indicator_;
    if (!indicator) co_return;
    try {
        co_await indicator->sendLine(line);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

asio::awaitable<void> NetworkAgentCore::waitForIndicator(std::int64_t ms) {
    if (indicator_) co_return;
    auto waiter = std::make_shared<core::Promise<std::monostate>>();
    indicatorWaiters_.push_back(waiter);
    // Cancelled when this returns, whoever woke it.
    core::TaskGroup timer(strand());
    timer.spawn([weak = weak_from_this(), delay = core::Duration(std::chrono::milliseconds(ms)), clock = &clock_]()
                    -> asio::awaitable<void> {
        co_await core::Timer(*clock, core::TimeBase::continuous).waitRetrying(delay);
        if (const auto self = weak.lock()) self->releaseIndicatorWaiters();
    });
    co_await waiter->get();
}

void NetworkAgentCore::releaseIndicatorWaiters() {
    for (const auto& waiter : std::exchange(indicatorWaiters_, {})) waiter->setValue({});
}

// ---- incoming streams --------------------------------------------------------------------------------

asio::awaitable<void> NetworkAgentCore::incoming(std::shared_ptr<NetworkStream> stream, NetworkStreamOpen open,
                                                 std::string sessionId) {
    const std::string unavailable = "service_unavailable";
    auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) {
        co_await refuseStream(stream, unavailable);
        co_return;
    }
    if (!leaseValid()) {
        std::string off = "access_off";
        co_await refuseStream(stream, std::move(off));
        co_return;
    }
    const std::shared_ptr<NetworkLocalConnection> serve = serve_;
    if (open.service != "device" || !serve || serve->isClosed()) {
        co_await refuseStream(stream, unavailable);
        co_return;
    }
    const NetworkPath path = found->second.path.value_or(NetworkPath::direct);
    json initiator = {{"kind", open.initiatorKind}, {"label", open.initiatorLabel}};
    if (!found->second.connectRecorded && account_) {
        json detail = {{"sessionId", sessionId}, {"keyId", found->second.peerInfo.keyId}};
        json entry = activityEntry(found->second, initiator, open.via, "connect", std::move(detail));
        found->second.connectRecorded = initiator;
        std::string accountId = account_->accountId;
        co_await appendActivity(std::move(accountId), std::move(entry));
        // The session may have ended while the entry was written.
        found = sessions_.find(sessionId);
        if (found == sessions_.end()) {
            co_await refuseStream(stream, unavailable);
            co_return;
        }
    }
    found->second.streamsOpened += 1;
    const NetworkPeerInfo& peerInfo = found->second.peerInfo;
    std::string streamId = stream->id().lowerText();
    pendingAccepts_[streamId] = PendingAccept{stream, sessionId, path};

    json line = {{"event", "incoming"},
                 {"streamId", streamId},
                 {"sessionId", sessionId},
                 {"path", std::string(wireText(path))},
                 {"source",
                  {{"deviceId", peerInfo.deviceId},
                   {"name", peerInfo.name ? json(*peerInfo.name) : json(nullptr)},
                   {"keyId", peerInfo.keyId}}},
                 {"initiator", std::move(initiator)}};
    bool written = true;
    try {
        co_await serve->sendLine(line);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        written = false;
    }
    if (!written) {
        pendingAccepts_.erase(streamId);
        co_await refuseStream(stream, unavailable);
        co_return;
    }
    // Never cancelled: it does nothing once the stream was accepted or went with its session.
    work_.spawn([weak = weak_from_this(), streamId, delay = core::Duration(std::chrono::milliseconds(timing_.acceptWaitMs)),
                 clock = &clock_]() -> asio::awaitable<void> {
        co_await core::Timer(*clock, core::TimeBase::continuous).waitRetrying(delay);
        auto expire = [streamId](NetworkAgentCore& core) { return core.acceptExpired(streamId); };
        co_await runOnCore(weak, std::move(expire));
    });
}

asio::awaitable<void> NetworkAgentCore::acceptExpired(std::string streamId) {
    const auto found = pendingAccepts_.find(streamId);
    if (found == pendingAccepts_.end()) co_return;
    const std::shared_ptr<NetworkStream> stream = found->second.stream;
    pendingAccepts_.erase(found);
    std::string reason = "service_unavailable";
    co_await stream->refuse(std::move(reason));
}

}  // namespace lumorra::network
