// The agent core's peer sessions: start, the peer's events, the path memory, the end of one and of many, their
// activity entries, and the status pushes to the indicator.
#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <algorithm>
#include <utility>

namespace lumorra::network {

namespace asio = core::asio;
using json = nlohmann::json;
using Outbound = NetworkAgentOutbound;

// ---- start -------------------------------------------------------------------------------------------

asio::awaitable<void> NetworkAgentCore::startSession(std::string id, NetworkRole role, NetworkPeerInfo peerInfo,
                                                     std::vector<protocol::RemoteICEServer> iceServers) {
    return onStrand([self = shared_from_this(), id = std::move(id), role, peerInfo = std::move(peerInfo),
                     iceServers = std::move(iceServers)]() mutable {
        return self->startSessionHere(std::move(id), role, std::move(peerInfo), std::move(iceServers));
    });
}

asio::awaitable<void> NetworkAgentCore::startSessionHere(std::string id, NetworkRole role, NetworkPeerInfo peerInfo,
                                                         std::vector<protocol::RemoteICEServer> iceServers) {
    // Without a device key or a cloud client there is nothing to prove the session with.
    if (!signer_ || !control_) {
        queue({Outbound::CloseSession{id, "unenrolled"}});
        co_return;
    }
    // A known id is not started twice: its record and the callers waiting on it stay.
    if (sessions_.contains(id)) co_return;
    const auto remembered = lastPath_.find(peerInfo.deviceId);
    const bool relayFirst = forceRelay_ || (remembered != lastPath_.end() && remembered->second == NetworkPath::turn);
    NetworkPeerConfig config{id, role, signer_, peerInfo.keyId, peerInfo.publicKey, std::move(iceServers), relayFirst, {}};

    NetworkPeerPorts ports;
    ports.sendSignal = [weak = weak_from_this(), id](protocol::RemoteSignalMessage message) {
        return queueSignal(weak, id, std::move(message));
    };
    ports.requestRelay = [control = control_, id] { return control->relay(id); };
    ports.event = [weak = weak_from_this(), id](NetworkPeerEvent event) {
        return forwardPeerEvent(weak, id, std::move(event));
    };
    const std::shared_ptr<NetworkAgentPorts> agentPorts = ports_;
    const std::shared_ptr<NetworkPeerProtocol> peer = co_await agentPorts->makePeer(std::move(config), std::move(ports));
    if (sessions_.contains(id)) co_return;  // made meanwhile by another start

    Session session;
    session.id = id;
    session.role = role;
    session.peerInfo = std::move(peerInfo);
    session.peer = peer;
    session.startedAt = ports_->now();
    session.begun = clock_.uptime();
    sessions_.emplace(id, std::move(session));
    writeLog("session start role=" + std::string(wireText(role)));
    queue({Outbound::SessionReport{id, "connecting"}});
    pushStatus();

    bool started = true;
    try {
        co_await peer->start();
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        started = false;
    }
    if (started) co_return;
    std::string reason = "network_lost";
    co_await endHere(id, reason, true);
    co_await peer->close(std::move(reason));
}

asio::awaitable<void> NetworkAgentCore::queueSignal(std::weak_ptr<NetworkAgentCore> weak, std::string sessionId,
                                                    protocol::RemoteSignalMessage message) {
    auto action = [sessionId = std::move(sessionId), message = std::move(message)](NetworkAgentCore& core)
        -> asio::awaitable<void> {
        core.queue({Outbound::Signal{sessionId, message}});
        co_return;
    };
    co_await runOnCore(std::move(weak), std::move(action));
}

asio::awaitable<void> NetworkAgentCore::forwardPeerEvent(std::weak_ptr<NetworkAgentCore> weak, std::string sessionId,
                                                         NetworkPeerEvent event) {
    auto action = [sessionId = std::move(sessionId), event = std::move(event)](NetworkAgentCore& core) {
        return core.peerEvent(sessionId, event);
    };
    co_await runOnCore(std::move(weak), std::move(action));
}

// ---- the peer's events -------------------------------------------------------------------------------

asio::awaitable<void> NetworkAgentCore::peerEvent(std::string sessionId, NetworkPeerEvent event) {
    co_await runOverdueTimers();
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) {
        // The far side learns at once that nobody takes its stream.
        if (auto* incoming = std::get_if<NetworkPeerEvent::Incoming>(&event.value)) {
            const std::shared_ptr<NetworkStream> stream = incoming->stream;
            std::string reason = "service_unavailable";
            co_await stream->refuse(std::move(reason));
        }
        co_return;
    }
    Session& session = found->second;
    if (const auto* ready = std::get_if<NetworkPeerEvent::Ready>(&event.value)) {
        session.ready = true;
        session.state = "connected";
        session.path = ready->path;
        remember(ready->path, session.peerInfo.deviceId);
        writeLog("session ready path=" + std::string(wireText(ready->path)));
        queue({Outbound::SessionReport{sessionId, "connected", ready->path, session.relay}});
        for (const auto& waiter : std::exchange(session.readyWaiters, {})) waiter->setValue(ready->path);
        pushStatus();
    } else if (const auto* changed = std::get_if<NetworkPeerEvent::PathChanged>(&event.value)) {
        session.path = changed->path;
        remember(changed->path, session.peerInfo.deviceId);
        writeLog("path changed path=" + std::string(wireText(changed->path)));
        queue({Outbound::SessionReport{sessionId, "connected", changed->path, session.relay}});
        pushStatus();
    } else if (std::holds_alternative<NetworkPeerEvent::Incoming>(event.value)) {
        auto& incoming = std::get<NetworkPeerEvent::Incoming>(event.value);
        co_await this->incoming(std::move(incoming.stream), std::move(incoming.open), std::move(sessionId));
    } else if (auto* closed = std::get_if<NetworkPeerEvent::Closed>(&event.value)) {
        // The peer has closed itself: the cloud is not asked to close the session.
        co_await endHere(std::move(sessionId), std::move(closed->reason), false);
    } else {
        session.relay = true;
        writeLog("relay granted");
    }
}

// ---- the path memory ---------------------------------------------------------------------------------

void NetworkAgentCore::remember(NetworkPath path, const std::string& deviceId) {
    const auto known = lastPath_.find(deviceId);
    if (known != lastPath_.end() && known->second == path) return;
    lastPath_[deviceId] = path;
    writePaths();
}

// The table in memory holds whatever the disk refuses; a reader of the file sees the old or the new whole file.
void NetworkAgentCore::writePaths() const {
    if (!pathsFile_) return;
    std::string text;
    try {
        json table = json::object();
        for (const auto& [deviceId, path] : lastPath_) table[deviceId] = std::string(wireText(path));
        text = table.dump();
    } catch (const json::exception&) {
        return;  // a device id that is not UTF-8
    }
    try {
        core::createPrivateDirectory(pathsFile_->parent_path(), {}, fileSystem_);
    } catch (const std::exception&) {
    }
    try {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        core::writeFileAtomically(*pathsFile_, bytes, {}, fileSystem_);
    } catch (const std::exception&) {
    }
}

// ---- readiness ---------------------------------------------------------------------------------------

asio::awaitable<NetworkPath> NetworkAgentCore::waitReady(std::string sessionId) {
    return onStrand([self = shared_from_this(), sessionId = std::move(sessionId)]() mutable {
        return self->waitReadyHere(std::move(sessionId));
    });
}

asio::awaitable<NetworkPath> NetworkAgentCore::waitReadyHere(std::string sessionId) {
    auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) throw NetworkPeerError::closed("network_lost");
    if (found->second.ready && found->second.path) co_return *found->second.path;

    // One timer per call; the first to run out fails every waiter of the session. Cancelled when this returns.
    core::TaskGroup timer(strand());
    timer.spawn([weak = weak_from_this(), sessionId, delay = core::Duration(std::chrono::milliseconds(timing_.connectWaitMs)),
                 clock = &clock_]() -> asio::awaitable<void> {
        co_await core::Timer(*clock, core::TimeBase::uptime).waitRetrying(delay);
        if (const auto self = weak.lock()) {
            self->failReadyWaiters(sessionId, std::make_exception_ptr(NetworkPeerError::openTimeout()));
        }
    });
    found = sessions_.find(sessionId);
    if (found == sessions_.end()) throw NetworkPeerError::closed("network_lost");
    if (found->second.ready && found->second.path) co_return *found->second.path;
    auto waiter = std::make_shared<core::Promise<NetworkPath>>();
    found->second.readyWaiters.push_back(waiter);
    co_return co_await waiter->get();
}

void NetworkAgentCore::failReadyWaiters(const std::string& sessionId, const std::exception_ptr& error) {
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) return;
    for (const auto& waiter : std::exchange(found->second.readyWaiters, {})) waiter->setError(error);
}

// ---- selections --------------------------------------------------------------------------------------

std::vector<NetworkAgentCore::Session> NetworkAgentCore::targetSessions(
    const std::optional<std::vector<std::string>>& ids) const {
    std::vector<Session> chosen;
    for (const auto& entry : sessions_) {
        const Session& session = entry.second;
        if (session.role != NetworkRole::target) continue;
        if (ids && std::find(ids->begin(), ids->end(), session.id) == ids->end()) continue;
        chosen.push_back(session);
    }
    return chosen;
}

std::vector<NetworkAgentCore::Session> NetworkAgentCore::targetSessionsOf(const std::string& deviceId) const {
    std::vector<Session> chosen;
    for (const auto& entry : sessions_) {
        if (entry.second.role == NetworkRole::target && entry.second.peerInfo.deviceId == deviceId) {
            chosen.push_back(entry.second);
        }
    }
    return chosen;
}

// ---- the end -----------------------------------------------------------------------------------------

asio::awaitable<void> NetworkAgentCore::end(std::string id, std::string reason, bool notifyCloud) {
    return onStrand([self = shared_from_this(), id = std::move(id), reason = std::move(reason), notifyCloud]() mutable {
        return self->endHere(std::move(id), std::move(reason), notifyCloud);
    });
}

asio::awaitable<void> NetworkAgentCore::endHere(std::string id, std::string reason, bool notifyCloud) {
    // Out of the table before the first wait: an end runs once.
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) co_return;
    Session session = std::move(found->second);
    sessions_.erase(found);
    if (const auto out = outgoing_.find(session.peerInfo.deviceId); out != outgoing_.end() && out->second == id) {
        outgoing_.erase(out);
    }

    // A copy: the table may change while a stream ends.
    const std::map<std::string, PendingAccept> accepts = pendingAccepts_;
    for (const auto& [streamId, accept] : accepts) {
        if (accept.sessionId != id) continue;
        pendingAccepts_.erase(streamId);
        const std::shared_ptr<NetworkStream> stream = accept.stream;
        std::string ended = reason;
        co_await stream->terminate(std::move(ended));
    }
    for (const auto& waiter : std::exchange(session.readyWaiters, {})) {
        waiter->setError(std::make_exception_ptr(NetworkPeerError::closed(reason)));
    }

    const std::string reported = isReason(reason) ? reason : "network_lost";
    if (notifyCloud) queue({Outbound::CloseSession{id, reported}});
    queue({Outbound::SessionReport{id, "closed", session.path, session.relay, session.bytesSent, session.bytesReceived,
                                   session.streamsOpened, reported}});

    // Only a session that was logged as a "connect" gets its "disconnect".
    if (session.role == NetworkRole::target && session.connectRecorded && account_) {
        const auto age = std::chrono::floor<std::chrono::milliseconds>(ports_->now() - session.startedAt);
        json detail = {{"sessionId", id},
                       {"ms", static_cast<std::int64_t>(age.count())},
                       {"bytesIn", session.bytesReceived},
                       {"bytesOut", session.bytesSent},
                       {"streams", session.streamsOpened},
                       {"reason", reported}};
        json entry = activityEntry(session, *session.connectRecorded, {}, "disconnect", std::move(detail));
        std::string accountId = account_->accountId;
        co_await appendActivity(std::move(accountId), std::move(entry));
    }
    writeLog("session end role=" + std::string(wireText(session.role)) + " reason=" + reported +
             " streams=" + std::to_string(session.streamsOpened));
    pushStatus();
}

asio::awaitable<std::size_t> NetworkAgentCore::closeInbound(std::string reason, std::optional<std::string> ofDevice) {
    return onStrand([self = shared_from_this(), reason = std::move(reason), ofDevice = std::move(ofDevice)]() mutable {
        return self->closeInboundHere(std::move(reason), std::move(ofDevice));
    });
}

asio::awaitable<std::size_t> NetworkAgentCore::closeInboundHere(std::string reason, std::optional<std::string> ofDevice) {
    std::vector<Session> chosen = ofDevice ? targetSessionsOf(*ofDevice) : targetSessions(std::nullopt);
    co_return co_await closeSessions(std::move(chosen), std::move(reason));
}

asio::awaitable<std::size_t> NetworkAgentCore::closeSessions(std::vector<Session> chosen, std::string reason) {
    for (const Session& session : chosen) {
        co_await endHere(session.id, reason, true);
        const std::shared_ptr<NetworkPeerProtocol> peer = session.peer;
        std::string closing = reason;
        co_await peer->close(std::move(closing));
    }
    co_return chosen.size();
}

asio::awaitable<void> NetworkAgentCore::closeAll(std::string reason) {
    return onStrand([self = shared_from_this(), reason = std::move(reason)]() mutable {
        return self->closeAllHere(std::move(reason));
    });
}

asio::awaitable<void> NetworkAgentCore::closeAllHere(std::string reason) {
    std::vector<Session> all;
    for (const auto& entry : sessions_) all.push_back(entry.second);
    co_await closeSessions(std::move(all), std::move(reason));
}

// ---- activity entries --------------------------------------------------------------------------------

json NetworkAgentCore::activityEntry(const Session& session, json initiator, std::vector<std::string> via,
                                     std::string kind, json detail) {
    const auto at = std::chrono::floor<std::chrono::milliseconds>(ports_->now().time_since_epoch()).count();
    return json{{"v", 1},
                {"at", static_cast<std::int64_t>(at)},
                {"source", {{"deviceId", session.peerInfo.deviceId}, {"name", session.peerInfo.name.value_or("")}}},
                {"initiator", std::move(initiator)},
                {"via", std::move(via)},
                {"transport", "p2p"},
                {"path", std::string(wireText(session.path.value_or(NetworkPath::direct)))},
                {"kind", std::move(kind)},
                {"detail", std::move(detail)}};
}

// The file work runs on the blocking pool; a failure loses the entry and nothing else.
asio::awaitable<void> NetworkAgentCore::appendActivity(std::string accountId, json entry) {
    const std::shared_ptr<NetworkActivityWriter> activity = activity_;
    if (!activity) co_return;
    try {
        auto append = [activity, accountId = std::move(accountId), entry = std::move(entry)] {
            activity->append(accountId, entry);
            return true;
        };
        co_await core::blockingCall(blocking_, std::move(append));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

// ---- status pushes -----------------------------------------------------------------------------------

void NetworkAgentCore::pushStatus() {
    if (!indicator_) return;
    work_.spawn([weak = weak_from_this()] {
        return runOnCore(weak, [](NetworkAgentCore& core) { return core.pushStatusHere(); });
    });
}

asio::awaitable<void> NetworkAgentCore::pushStatusHere() {
    json line = co_await statusHere();
    line["event"] = "status";
    const std::shared_ptr<NetworkLocalConnection> indicator = indicator_;
    if (!indicator) co_return;
    try {
        co_await indicator->sendLine(line);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        // A later push tries again.
    }
}

}  // namespace lumorra::network
