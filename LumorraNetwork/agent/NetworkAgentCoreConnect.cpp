// The two local requests that end in a peer stream: "connect" (this device opens a stream through a source
// session of its own, made or shared here) and "accept" (the local service takes a stream another device opened).
#include "LumorraNetwork/agent/NetworkAgentCore.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraNetwork/agent/NetworkStreamBridge.h"
#include "LumorraNetwork/peer/NetworkPeerError.h"
#include "LumorraNetwork/peer/NetworkStream.h"

#include <utility>

namespace lumorra::network {

namespace asio = core::asio;
using json = nlohmann::json;
using Connection = std::shared_ptr<NetworkLocalConnection>;
using Outbound = NetworkAgentOutbound;

namespace {

const std::string* textAt(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

json failure(const std::string& code) { return {{"ok", false}, {"error", code}}; }

// A reply nobody could read changes nothing.
asio::awaitable<void> reply(Connection connection, json object) {
    try {
        co_await connection->sendLine(object);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

// Whether the whole line went out.
asio::awaitable<bool> replied(Connection connection, json object) {
    try {
        co_await connection->sendLine(object);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        co_return false;
    }
    co_return true;
}

// The failure reply of a connect that did not reach a stream.
json failureFor(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NetworkCloudError& cloud) {
        return NetworkAgentCore::answerFor(cloud);
    } catch (const NetworkPeerError& peer) {
        switch (peer.kind()) {
            case NetworkPeerFault::closed:
            case NetworkPeerFault::refused: return failure(peer.text());
            case NetworkPeerFault::openTimeout: return failure("connect_timeout");
            case NetworkPeerFault::notReady: return failure("network_lost");
            case NetworkPeerFault::streamLimit: return failure("stream_limit");
        }
    } catch (...) {
    }
    return failure("network_lost");
}

// What a failure on a session taken again says of that session. A refusal by the far side, a full session or
// a cloud error says nothing: the answer stands. A closed link or peer says the session is dead. No answer in
// time (or a peer not ready) may be this one stream's: the far service did not take it, while others' streams
// on the session go on.
enum class SessionVerdict { stands, dead, inDoubt };

SessionVerdict verdictOn(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NetworkPeerError& peer) {
        switch (peer.kind()) {
            case NetworkPeerFault::closed: return SessionVerdict::dead;
            case NetworkPeerFault::openTimeout:
            case NetworkPeerFault::notReady: return SessionVerdict::inDoubt;
            case NetworkPeerFault::refused:
            case NetworkPeerFault::streamLimit: return SessionVerdict::stands;
        }
    } catch (const NetworkCloudError&) {
        return SessionVerdict::stands;
    } catch (...) {
    }
    return SessionVerdict::inDoubt;
}

}  // namespace

std::optional<std::string> NetworkAgentCore::cloudRefusal(NetworkCloudState state) {
    switch (state) {
        case NetworkCloudState::signedOut: return "signed_out";
        case NetworkCloudState::unenrolled: return "unenrolled";
        case NetworkCloudState::disabled: return "network_disabled";
        case NetworkCloudState::unsupported: return "network_unsupported";
        case NetworkCloudState::offline:
        case NetworkCloudState::connecting:
        case NetworkCloudState::connected: break;
    }
    return std::nullopt;
}

json NetworkAgentCore::answerFor(const NetworkCloudError& error) {
    switch (error.kind()) {
        case NetworkCloudFault::refused: {
            json out = failure(error.refusalCode());
            if (error.retryAfterSeconds()) out["retryAfterSeconds"] = *error.retryAfterSeconds();
            return out;
        }
        case NetworkCloudFault::unsupported: return failure("network_unsupported");
        case NetworkCloudFault::disabled: return failure("network_disabled");
        case NetworkCloudFault::unauthorized: return failure("unenrolled");
        case NetworkCloudFault::transport: break;
    }
    return failure("cloud_offline");
}

// ---- connect -----------------------------------------------------------------------------------------

asio::awaitable<bool> NetworkAgentCore::connect(json request, Connection connection) {
    const std::string* deviceId = textAt(request, "deviceId");
    const std::string* service = textAt(request, "service");
    if (!deviceId || deviceId->empty() || !service || *service != "device") {
        json answer = failure("invalid_request");
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    NetworkStreamOpen open{"device", "unknown", "", {}};
    if (const auto initiator = request.find("initiator"); initiator != request.end() && initiator->is_object()) {
        if (const std::string* kind = textAt(*initiator, "kind")) open.initiatorKind = *kind;
        if (const std::string* label = textAt(*initiator, "label")) open.initiatorLabel = *label;
    }
    if (!account_) {
        json answer = failure("signed_out");
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    if (const std::optional<std::string> refusal = cloudRefusal(cloud_)) {
        json answer = failure(*refusal);
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    if (*deviceId == account_->deviceId) {
        json answer = failure("self_target");
        co_await reply(connection, std::move(answer));
        co_return false;
    }

    const std::string target = *deviceId;
    std::string sessionId;
    NetworkPeerInfo peerInfo;
    NetworkOpenedStream opened;
    // A session taken again whose open fails there (a dead path, or no answer on a session that carries no
    // other stream) is given up, and the connect tries once more through a new one: the device may be there
    // again under a new session while the old one is not yet known to be dead.
    for (bool retried = false;; retried = true) {
        bool reused = false;
        bool gone = false;
        std::exception_ptr failed;
        try {
            OutgoingChoice choice = co_await outgoingSession(target);
            sessionId = std::move(choice.sessionId);
            reused = choice.reused;
            co_await waitReadyHere(sessionId);
            const auto found = sessions_.find(sessionId);
            if (found == sessions_.end()) throw NetworkPeerError::closed("network_lost");
            peerInfo = found->second.peerInfo;
            // The client went away while it waited: the session stays for the others.
            if (connection->isClosed()) {
                gone = true;
            } else {
                const std::shared_ptr<NetworkPeerProtocol> peer = found->second.peer;
                opened = co_await peer->openStream(open);
            }
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
            failed = std::current_exception();
        }
        if (gone) co_return false;
        if (!failed) break;
        json answer = failureFor(failed);
        const SessionVerdict verdict = verdictOn(failed);
        bool again = !retried && reused && verdict != SessionVerdict::stands && !connection->isClosed() && account_ &&
                     !cloudRefusal(cloud_);
        // A session still carrying other streams is not given up for one stream that went unanswered there:
        // the peer's own checks end it if the device is really gone.
        if (again && verdict == SessionVerdict::inDoubt) {
            const bool carrying = co_await carriesStreams(sessionId);
            again = !carrying;
        }
        if (again) {
            std::string reason = answer["error"].get<std::string>();
            if (!isReason(reason)) reason = "network_lost";
            co_await abandon(sessionId, std::move(reason));
            continue;
        }
        co_await reply(connection, std::move(answer));
        co_return false;
    }

    NetworkPath path = opened.path;
    if (const auto found = sessions_.find(sessionId); found != sessions_.end()) {
        found->second.streamsOpened += 1;
        if (found->second.path) path = *found->second.path;
    }
    json answer = {{"ok", true},
                   {"path", std::string(wireText(path))},
                   {"sessionId", sessionId},
                   {"target", {{"deviceId", peerInfo.deviceId}, {"name", peerInfo.name ? json(*peerInfo.name) : json(nullptr)}}}};
    const std::shared_ptr<NetworkStream> stream = opened.stream;
    const bool written = co_await replied(connection, std::move(answer));
    if (!written) {
        std::string reason = "source_closed";
        co_await stream->fail(std::move(reason));
        co_return false;
    }
    co_return co_await bridge(std::move(connection), stream, std::move(sessionId));
}

asio::awaitable<NetworkAgentCore::OutgoingChoice> NetworkAgentCore::outgoingSession(std::string deviceId) {
    // A session that cannot carry a new stream is not taken again: it ends, and a new one through the cloud
    // replaces it, as the device may have come back under a new session. One that has had the connect's own
    // wait to become ready and is not (no offer came, or no connection) never will be for this caller either.
    if (const auto known = outgoing_.find(deviceId); known != outgoing_.end()) {
        if (const auto session = sessions_.find(known->second); session != sessions_.end()) {
            const std::string id = known->second;
            const core::Duration wait = std::chrono::milliseconds(timing_.connectWaitMs);
            const bool late = !session->second.ready && clock_.uptime() - session->second.begun >= wait;
            const std::shared_ptr<NetworkPeerProtocol> peer = session->second.peer;
            bool usable = false;
            if (!late) usable = co_await peer->usable();
            // Looked up again: the session may have ended, or been replaced, while the peer answered.
            const auto still = outgoing_.find(deviceId);
            const bool current = still != outgoing_.end() && still->second == id && sessions_.contains(id);
            if (usable && current) co_return OutgoingChoice{id, true};
            if (!usable) {
                std::string reason = late ? "connect_timeout" : "network_lost";
                co_await abandon(id, std::move(reason));
            }
        }
    }
    auto waiter = std::make_shared<core::Promise<std::string>>();
    if (const auto running = creating_.find(deviceId); running != creating_.end()) {
        running->second->waiters.push_back(waiter);
    } else {
        // A child of the core, not of this request: a client that goes away leaves the creation to the others.
        // The waiter is in before the task starts, as it may finish before spawn returns.
        auto creation = std::make_shared<Creation>();
        creation->waiters.push_back(waiter);
        creating_.emplace(deviceId, creation);
        work_.spawn([weak = weak_from_this(), deviceId, creation] { return runCreation(weak, deviceId, creation); });
    }
    std::string created = co_await waiter->get();
    co_return OutgoingChoice{std::move(created), false};
}

asio::awaitable<bool> NetworkAgentCore::carriesStreams(std::string sessionId) {
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) co_return false;
    const std::shared_ptr<NetworkPeerProtocol> peer = found->second.peer;
    const std::size_t streams = co_await peer->streamCount();
    co_return streams > 0;
}

asio::awaitable<void> NetworkAgentCore::abandon(std::string sessionId, std::string reason) {
    const auto found = sessions_.find(sessionId);
    if (found == sessions_.end()) co_return;
    const std::shared_ptr<NetworkPeerProtocol> peer = found->second.peer;
    co_await endHere(sessionId, reason, true);
    co_await peer->close(std::move(reason));
}

asio::awaitable<void> NetworkAgentCore::runCreation(std::weak_ptr<NetworkAgentCore> weak, std::string deviceId,
                                                    std::shared_ptr<Creation> creation) {
    auto action = [deviceId, creation](NetworkAgentCore& self) -> asio::awaitable<void> {
        std::string sessionId;
        std::exception_ptr failed;
        try {
            sessionId = co_await self.createOutgoing(deviceId);
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
            failed = std::current_exception();
        }
        if (const auto found = self.creating_.find(deviceId); found != self.creating_.end() && found->second == creation) {
            self.creating_.erase(found);
        }
        for (const auto& waiter : std::exchange(creation->waiters, {})) {
            if (failed) {
                waiter->setError(failed);
            } else {
                waiter->setValue(sessionId);
            }
        }
    };
    co_await runOnCore(std::move(weak), std::move(action));
}

asio::awaitable<std::string> NetworkAgentCore::createOutgoing(std::string deviceId) {
    if (!account_ || !control_) throw NetworkCloudError::refused("cloud_offline");
    const NetworkAgentAccount account = *account_;
    const std::shared_ptr<NetworkControlClientProtocol> control = control_;
    const NetworkSessionGrant grant = co_await control->createSession(deviceId);

    std::optional<NetworkPinVerdict> verdict;
    try {
        auto check = [pins = pins_, accountId = account.accountId, target = grant.target.deviceId, keyId = grant.target.keyId] {
            return pins->check(accountId, target, keyId);
        };
        verdict = co_await core::blockingCall(blocking_, std::move(check));
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
    if (!verdict) {
        // A pins file that cannot be used accepts no key at all.
        queue({Outbound::CloseSession{grant.sessionId, "peer_key_changed"}});
        throw NetworkPeerError::refused("peer_key_changed");
    }
    if (std::holds_alternative<NetworkPinVerdict::Changed>(verdict->value)) {
        writeLog("refused reason=peer_key_changed role=target");
        json line = {{"event", "peer_key_changed"},
                     {"keyId", grant.target.keyId},
                     {"peer", {{"deviceId", grant.target.deviceId}, {"name", grant.target.name.value_or("")}}},
                     {"role", "target"}};
        co_await writeIndicator(std::move(line));
        queue({Outbound::CloseSession{grant.sessionId, "peer_key_changed"}});
        throw NetworkPeerError::refused("peer_key_changed");
    }

    if (const auto older = outgoing_.find(deviceId); older != outgoing_.end() && older->second != grant.sessionId) {
        std::string oldId = older->second;
        std::string reason = "replaced";
        co_await endHere(std::move(oldId), std::move(reason), false);
    }
    outgoing_[deviceId] = grant.sessionId;
    co_await startSessionHere(grant.sessionId, NetworkRole::source, grant.target, grant.iceServers);
    co_return grant.sessionId;
}

// ---- accept ------------------------------------------------------------------------------------------

asio::awaitable<bool> NetworkAgentCore::accept(json request, Connection connection) {
    // Taken out first: whatever happens next, it cannot be accepted twice.
    const std::string* streamId = textAt(request, "streamId");
    const auto found = streamId ? pendingAccepts_.find(*streamId) : pendingAccepts_.end();
    if (found == pendingAccepts_.end()) {
        json answer = failure("unknown_stream");
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    const PendingAccept pending = std::move(found->second);
    pendingAccepts_.erase(found);
    const std::shared_ptr<NetworkStream> stream = pending.stream;

    if (!leaseValid() || !sessions_.contains(pending.sessionId)) {
        std::string reason = "access_off";
        co_await stream->refuse(std::move(reason));
        json answer = failure("access_off");
        co_await reply(connection, std::move(answer));
        co_return false;
    }
    bool confirmed = true;
    try {
        co_await stream->accept(pending.path);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
        confirmed = false;
    }
    bool written = false;
    if (confirmed) {
        json answer = {{"ok", true}};
        written = co_await replied(connection, std::move(answer));
    }
    if (!written) {
        std::string reason = "service_unavailable";
        co_await stream->fail(std::move(reason));
        co_return false;
    }
    co_return co_await bridge(std::move(connection), stream, pending.sessionId);
}

// The bridge holds the core weakly and its pumps are the runtime's, not the core's: a released core stops the
// counting, not the carrying.
asio::awaitable<bool> NetworkAgentCore::bridge(Connection connection, std::shared_ptr<NetworkStream> stream,
                                               std::string sessionId) {
    const std::shared_ptr<NetworkStreamPumps> pumps = streamPumps_.lock();
    if (!pumps) {
        // The runtime is ending: nothing would carry the bytes.
        connection->close();
        std::string reason = "stream_closed";
        co_await stream->fail(std::move(reason));
        co_return false;
    }
    const std::weak_ptr<NetworkAgentCore> weak = weak_from_this();
    auto sent = [weak, sessionId](std::int64_t length) { return count(weak, sessionId, &Session::bytesSent, length); };
    auto received = [weak, sessionId](std::int64_t length) {
        return count(weak, sessionId, &Session::bytesReceived, length);
    };
    NetworkStreamBridge::start(*pumps, std::move(connection), std::move(stream), std::move(sent), std::move(received));
    co_return true;
}

asio::awaitable<void> NetworkAgentCore::count(std::weak_ptr<NetworkAgentCore> weak, std::string sessionId,
                                              std::int64_t Session::*counter, std::int64_t amount) {
    auto add = [sessionId = std::move(sessionId), counter, amount](NetworkAgentCore& core) -> asio::awaitable<void> {
        if (const auto found = core.sessions_.find(sessionId); found != core.sessions_.end())
            found->second.*counter += amount;
        co_return;
    };
    co_await runOnCore(std::move(weak), std::move(add));
}

}  // namespace lumorra::network
