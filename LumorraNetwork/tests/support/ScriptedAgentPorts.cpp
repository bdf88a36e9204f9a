/*
 * Answers what the agent core asks of its surroundings with values the test has set, and records
 * the requests. ScriptedAgentPorts hands out one shared control client and makes a new
 * ScriptedPeer per makePeer() call, passing on the failure, event or stream answer prepared for
 * it. RecordingConnection plays a local client: reads and stalled writes wait on promises, which
 * deliver() and finishSending() fulfil for the reader and close() for both.
 */
#include "tests/support/ScriptedAgentPorts.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraNetwork/cloud/NetworkCloudError.h"
#include "LumorraNetwork/local/NetworkLocalError.h"

#include <sstream>

namespace lumorra::network::testing {

namespace asio = core::asio;

// The event is reported and awaited before the failure is thrown, so with both set the core
// handles the event while start() is still running.
asio::awaitable<void> ScriptedPeer::start() {
    calls.push_back("start");
    if (startEvent) {
        // A copy is moved on, so startEvent still holds its value for the test.
        NetworkPeerEvent event = *startEvent;
        co_await ports.event(std::move(event));
    }
    if (startFailure) std::rethrow_exception(startFailure);
}

asio::awaitable<void> ScriptedPeer::receive(protocol::RemoteSignalMessage message) {
    calls.push_back("receive");
    received.push_back(std::move(message));
    co_return;
}

asio::awaitable<NetworkOpenedStream> ScriptedPeer::openStream(NetworkStreamOpen open) {
    calls.push_back("openStream");
    opens.push_back(open);
    // The call and its arguments are already recorded, so a refused open shows up in calls and
    // opens too.
    if (!onOpenStream) throw NetworkPeerError::notReady();
    // The copy lives in the coroutine frame, so replacing onOpenStream during the wait does not
    // destroy the callable that is running.
    const auto answer = onOpenStream;
    co_return co_await answer(std::move(open));
}

asio::awaitable<void> ScriptedPeer::networkChanged() {
    calls.push_back("networkChanged");
    co_return;
}

asio::awaitable<void> ScriptedPeer::close(std::string reason) {
    calls.push_back("close(" + reason + ")");
    // Set before onClose is awaited, so usable() already answers false while a test holds the
    // close open.
    linkUsable = false;
    if (onClose) co_await onClose();
}

asio::awaitable<std::optional<NetworkPath>> ScriptedPeer::path() { co_return std::nullopt; }
asio::awaitable<std::size_t> ScriptedPeer::streamCount() { co_return streams; }
asio::awaitable<bool> ScriptedPeer::usable() { co_return linkUsable; }

asio::awaitable<std::string> ScriptedControlClient::token() {
    throw NetworkCloudError::transport();
    // Not reached, but a co_return makes the function a coroutine: the error then comes out when
    // the caller awaits, not at the call. The same holds for directory() and agentSocketRequest().
    co_return std::string();
}
asio::awaitable<std::vector<NetworkPeerInfo>> ScriptedControlClient::directory() {
    throw NetworkCloudError::transport();
    co_return std::vector<NetworkPeerInfo>{};
}
asio::awaitable<NetworkSessionGrant> ScriptedControlClient::createSession(std::string target) {
    sessionRequests.push_back(std::move(target));
    // The request is recorded before this wait, so a test can see it pending. The local copy keeps
    // the gate alive if the test clears grantGate meanwhile.
    if (const auto gate = grantGate) co_await gate->get();
    // Looked at after the gate, so a test may still add the grant while the request waits.
    if (grants.empty()) throw NetworkCloudError::transport();
    const auto next = std::move(grants.front());
    // Removed before it is called, so an answer that throws is used up as well.
    grants.pop_front();
    co_return next();
}
asio::awaitable<std::vector<protocol::RemoteICEServer>> ScriptedControlClient::relay(std::string sessionId) {
    relayRequests.push_back(std::move(sessionId));
    co_return relays;
}
asio::awaitable<core::WebSocketRequest> ScriptedControlClient::agentSocketRequest() {
    throw NetworkCloudError::transport();
    co_return core::WebSocketRequest{};
}

asio::awaitable<std::shared_ptr<NetworkControlClientProtocol>> ScriptedAgentPorts::control(NetworkAgentAccount account) {
    controlRequests.push_back(std::move(account));
    if (controlFails) throw core::Error("control_failed");
    // The same client serves each account, so its grants and recorded requests are shared between
    // them.
    co_return client;
}

asio::awaitable<std::shared_ptr<NetworkPeerProtocol>> ScriptedAgentPorts::makePeer(NetworkPeerConfig config,
                                                                                    NetworkPeerPorts ports) {
    auto peer = std::make_shared<ScriptedPeer>(std::move(config), std::move(ports));
    // exchange clears the prepared values, so they apply to one peer: the next one starts without
    // a failure or event unless the test sets them again.
    peer->startFailure = std::exchange(nextStartFailure, nullptr);
    peer->startEvent = std::exchange(nextStartEvent, std::nullopt);
    // Copied when the peer is made; a later change of openStream reaches later peers only.
    peer->onOpenStream = openStream;
    // Keeps the peer alive after the core lets go of it, so a test can still read its calls.
    peers.push_back(peer);
    co_return peer;
}

asio::awaitable<void> ScriptedAgentPorts::launchIndicatorApp() {
    ++launches;
    if (onLaunch) onLaunch();
    co_return;
}

std::shared_ptr<ScriptedPeer> ScriptedAgentPorts::peer(const std::string& sessionId) const {
    // Searched from the newest, so a session id used twice gives the later peer.
    for (auto it = peers.rbegin(); it != peers.rend(); ++it) {
        if ((*it)->config.sessionId == sessionId) return *it;
    }
    return nullptr;
}

asio::awaitable<std::optional<NetworkLocalConnection::Bytes>> RecordingConnection::readChunk() {
    // A wake-up only says that something changed, so the state is checked again. Bytes go before
    // the end: after deliver("ab") and finishSending() the reads give "ab", then nullopt.
    for (;;) {
        if (!pushedBack.empty()) co_return std::exchange(pushedBack, {});
        if (closed || sendingFinished) co_return std::nullopt;
        // There is one slot for a waiting reader, so one read may wait at a time.
        reader_ = std::make_shared<core::Promise<std::monostate>>();
        const auto waiting = reader_;
        co_await waiting->get();
    }
}

void RecordingConnection::deliver(Bytes data) {
    pushedBack.insert(pushedBack.end(), data.begin(), data.end());
    // Emptying the slot before the wake-up keeps a later deliver() or close() from fulfilling the
    // same promise twice.
    if (const auto reader = std::exchange(reader_, nullptr)) reader->setValue({});
}

void RecordingConnection::finishSending() {
    sendingFinished = true;
    if (const auto reader = std::exchange(reader_, nullptr)) reader->setValue({});
}

void RecordingConnection::close() {
    closed = true;
    if (const auto reader = std::exchange(reader_, nullptr)) reader->setValue({});
    // The list is taken out of stalled_ first. Each woken write then throws closed, and its bytes
    // never reach written.
    for (const auto& writer : std::exchange(stalled_, {})) writer->setValue({});
}

// Goes in front of what is waiting, to be read again first: "ab" pushed back before "cd" reads as
// "abcd".
void RecordingConnection::pushBack(Bytes data) { pushedBack.insert(pushedBack.begin(), data.begin(), data.end()); }

asio::awaitable<void> RecordingConnection::write(Bytes data) {
    if (closed) throw NetworkLocalError::closed();
    if (failWrites) throw NetworkLocalError::writeStalled();
    if (stallWrites) {
        const auto waiting = std::make_shared<core::Promise<std::monostate>>();
        stalled_.push_back(waiting);
        co_await waiting->get();
        throw NetworkLocalError::closed();
    }
    written.append(data.begin(), data.end());
    co_return;
}

asio::awaitable<void> RecordingConnection::finishWriting() {
    writingFinished = true;
    co_return;
}

std::vector<nlohmann::json> RecordingConnection::lines() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(written);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<std::string> RecordingConnection::events() const {
    std::vector<std::string> out;
    // An entry without an "event" gives an empty string, so positions stay in step with lines().
    for (const auto& line : lines()) out.push_back(line.value("event", ""));
    return out;
}

}  // namespace lumorra::network::testing
