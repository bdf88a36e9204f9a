/*
 * Serves a small HTTP and WebSocket cloud on a loopback port from one background thread that runs
 * the I/O context. Each accepted connection carries one HTTP request, which is either answered and
 * closed or upgraded to an agent socket that is read until it fails. Sockets, challenges and
 * sessions belong to that thread and need no lock, whereas the device list and everything the test
 * reads back are guarded by a mutex. Calls from the test therefore either take the mutex or post
 * their work to the context.
 */
#include "tests/agents/NetworkCloudStandIn.h"

#include "LumorraCore/testing/AcceptPause.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace lumorra::mackit::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

struct Socket {
    Socket(tcp::socket socket, std::string deviceId) : ws(std::move(socket)), deviceId(std::move(deviceId)) {}
    websocket::stream<tcp::socket> ws;
    std::string deviceId;  // whose token opened it; "" for an unknown one
    std::deque<std::string> queue;  // touched on the server's thread only
    bool writing = false;
    bool open = true;
};

}  // namespace

// The context is declared first so that it is destroyed last, after the acceptor and the sockets
// that use it. The port is set before the thread starts and does not change afterwards, so it is
// read without the lock.
struct NetworkCloudStandIn::State {
    asio::io_context context;
    tcp::acceptor acceptor{context};
    std::uint16_t port = 0;
    std::shared_ptr<Socket> latest;  // server's thread only
    std::vector<std::shared_ptr<Socket>> sockets;  // server's thread only
    std::map<std::string, std::shared_ptr<Socket>> byDevice;  // server's thread only
    std::map<std::string, std::string> challenges;  // challenge id to device id; server's thread only
    struct Session {
        std::string source;
        std::string target;
    };
    std::map<std::string, Session> sessions;  // server's thread only

    // Guards the members from here down to `open`; the thread handle is used only by the
    // constructor and destructor.
    mutable std::mutex mutex;
    std::map<std::string, nlohmann::json> devices;
    std::set<std::string> openDevices;
    mutable std::condition_variable arrived;
    std::vector<std::string> received;
    std::vector<std::string> authorizations;
    std::vector<std::uint16_t> closeCodes;
    bool open = false;
    std::thread thread;
};

namespace {

using State = NetworkCloudStandIn::State;

std::int64_t hourFromNowMs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + 3'600'000;
}

std::optional<nlohmann::json> bodyOf(const http::request<http::string_body>& request) {
    // With exceptions turned off, malformed or empty text gives a discarded value, which is no
    // object and so ends as nullopt too.
    nlohmann::json body = nlohmann::json::parse(request.body(), nullptr, false);
    if (!body.is_object()) return std::nullopt;
    return body;
}

// The device whose token the request carries; "" for none.
std::string bearerDevice(const http::request<http::string_body>& request) {
    const std::string header(request[http::field::authorization]);
    // The token for an empty id is the bare prefix, so "Bearer ln_standin_d1" yields "d1". The id
    // is not looked up here; answer() does that for itself.
    const std::string prefix = "Bearer " + NetworkCloudStandIn::tokenFor("");
    return header.starts_with(prefix) ? header.substr(prefix.size()) : std::string();
}

// Returns a copy, so the caller can use it after the lock is gone. It must not be called with the
// mutex held, since that mutex is not recursive.
std::optional<nlohmann::json> deviceInfo(State* state, const std::string& deviceId) {
    std::scoped_lock lock(state->mutex);
    const auto found = state->devices.find(deviceId);
    if (found == state->devices.end()) return std::nullopt;
    return found->second;
}

void enqueue(State* state, const std::shared_ptr<Socket>& socket, std::string text);

http::response<http::string_body> answer(State* state, const http::request<http::string_body>& request) {
    // Starts as 404, which stands for a request that no branch below takes, including a POST whose
    // body is not a JSON object.
    http::response<http::string_body> response{http::status::not_found, request.version()};
    const auto reply = [&](http::status status, const nlohmann::json& body) {
        response.result(status);
        response.body() = body.dump();
    };
    const std::string target(request.target());
    const std::optional<nlohmann::json> body = bodyOf(request);
    const std::string caller = bearerDevice(request);
    const bool known = !caller.empty() && deviceInfo(state, caller).has_value();
    if (request.method() == http::verb::post && target == "/api/v1/network/agent/challenge" && body) {
        const std::string deviceId = body->value("deviceId", "");
        // Challenges are not erased, so the size plus one gives a fresh id: "challenge-1", then
        // "challenge-2". Session ids below work the same way.
        const std::string challengeId = "challenge-" + std::to_string(state->challenges.size() + 1);
        state->challenges[challengeId] = deviceId;
        reply(http::status::ok, {{"challengeId", challengeId}, {"challenge", "c2FsdA"}, {"expiresAt", hourFromNowMs()}});
    } else if (request.method() == http::verb::post && target == "/api/v1/network/agent/token" && body) {
        // The token is made for the device that asked for the challenge, not for one named in this
        // request.
        const auto challenge = state->challenges.find(body->value("challengeId", ""));
        if (challenge == state->challenges.end()) {
            reply(http::status::unauthorized, {{"error", "unknown_challenge"}});
        } else {
            reply(http::status::ok, {{"token", NetworkCloudStandIn::tokenFor(challenge->second)}, {"expiresAt", hourFromNowMs()}});
        }
    } else if ((target == "/api/v1/network/devices" || target == "/api/v1/network/sessions") && !known) {
        reply(http::status::unauthorized, {{"error", "unauthorized"}});
    } else if (request.method() == http::verb::get && target == "/api/v1/network/devices") {
        nlohmann::json devices = nlohmann::json::array();
        {
            std::scoped_lock lock(state->mutex);
            for (const auto& [id, device] : state->devices) devices.push_back(device);
        }
        reply(http::status::ok, {{"devices", devices}});
    } else if (request.method() == http::verb::post && target == "/api/v1/network/sessions" && body) {
        const std::string targetId = body->value("targetDeviceId", "");
        const std::optional<nlohmann::json> targetInfo = deviceInfo(state, targetId);
        // A device that names itself as target gets the same answer as one that names an unknown
        // device.
        if (!targetInfo || targetId == caller) {
            reply(http::status::not_found, {{"error", "device_not_found"}});
        } else {
            const std::string sessionId = "session-" + std::to_string(state->sessions.size() + 1);
            state->sessions[sessionId] = State::Session{caller, targetId};
            // Offered before the source hears of it, so the target knows the session before its first signal.
            const nlohmann::json offer{
                {"type", "session_offered"}, {"v", 1}, {"sessionId", sessionId}, {"source", *deviceInfo(state, caller)}};
            // A target without a socket misses the offer, as nothing is kept for later, but the
            // session is still created and the source gets its id.
            if (const auto socket = state->byDevice.find(targetId); socket != state->byDevice.end()) {
                enqueue(state, socket->second, offer.dump());
            }
            reply(http::status::ok, {{"sessionId", sessionId}, {"target", *targetInfo}, {"iceServers", nlohmann::json::array()}});
        }
    }
    response.set(http::field::content_type, "application/json");
    response.keep_alive(false);
    // Sets Content-Length from the body, so it has to come after the last change to it.
    response.prepare_payload();
    return response;
}

// Sends the queued texts one after another, because a WebSocket stream allows only one write in
// progress. The shared pointer is taken by value to keep the socket alive while the coroutine is
// suspended.
asio::awaitable<void> drain(std::shared_ptr<Socket> socket) {
    socket->writing = true;
    while (!socket->queue.empty() && socket->open) {
        // Moved into the coroutine's own frame: the buffer must stay valid until the write
        // completes, while enqueue() may change the queue in the meantime.
        const std::string text = std::move(socket->queue.front());
        socket->queue.pop_front();
        error_code ec;
        socket->ws.text(true);
        co_await socket->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    socket->writing = false;
}

// Call on the server's thread only, as it touches the queue without a lock. While a drain is
// writing, the text is just appended and the drain's loop picks it up.
void enqueue(State* state, const std::shared_ptr<Socket>& socket, std::string text) {
    if (!socket->open) return;
    socket->queue.push_back(std::move(text));
    if (!socket->writing) asio::co_spawn(state->context, drain(socket), asio::detached);
}

// A "signal" of a session the stand-in made goes on to the session's other device.
void relay(State* state, const std::shared_ptr<Socket>& from, const std::string& text) {
    const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
    if (!frame.is_object() || frame.value("type", "") != "signal") return;
    const auto session = state->sessions.find(frame.value("sessionId", ""));
    if (session == state->sessions.end()) return;
    // For a session that "a" opened to "b", a frame from "a" goes to the latest socket of "b", and
    // one from "b" goes to that of "a". The text is passed on unchanged.
    const std::string& to = from->deviceId == session->second.source ? session->second.target : session->second.source;
    if (const auto socket = state->byDevice.find(to); socket != state->byDevice.end()) enqueue(state, socket->second, text);
}

asio::awaitable<void> serveSocket(State* state, std::shared_ptr<Socket> socket,
                                  http::request<http::string_body> request) {
    error_code ec;
    // The upgrade request was already read from the connection, so it is handed over here instead
    // of being awaited again.
    co_await socket->ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
        std::scoped_lock lock(state->mutex);
        state->authorizations.emplace_back(request[http::field::authorization]);
        state->open = true;
        if (!socket->deviceId.empty()) state->openDevices.insert(socket->deviceId);
    }
    // No suspension lies between setting `open` and these lines, so a test that sees the socket
    // open and then posts a text finds it registered.
    state->latest = socket;
    state->sockets.push_back(socket);
    // A newer socket of the same device takes over its entry; the older one is still read but no
    // longer addressed by device.
    if (!socket->deviceId.empty()) state->byDevice[socket->deviceId] = socket;
    for (;;) {
        beast::flat_buffer buffer;
        co_await socket->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        std::string text = beast::buffers_to_string(buffer.data());
        // Relayed before it is recorded, since recording moves the text away. Once awaitReceived()
        // returns a signal, its relay has already been queued.
        relay(state, socket, text);
        std::scoped_lock lock(state->mutex);
        state->received.push_back(std::move(text));
        state->arrived.notify_all();
    }
    // Makes enqueue() drop further texts and a running drain stop before its next one.
    socket->open = false;
    std::scoped_lock lock(state->mutex);
    // The entry goes only if it is still this socket: when the device has reconnected, the end of
    // the old socket must not remove the new one.
    if (const auto mine = state->byDevice.find(socket->deviceId); mine != state->byDevice.end() && mine->second == socket) {
        state->byDevice.erase(mine);
        state->openDevices.erase(socket->deviceId);
    }
    // A peer that leaves right after its close frame can reset the connection before our answer goes out:
    // the frame's code still counts.
    if (ec == websocket::error::closed || socket->ws.reason().code != websocket::close_code::none) {
        state->closeCodes.push_back(socket->ws.reason().code);
    }
    // The end of an older socket leaves the flag alone, because it describes the most recent one.
    if (state->latest == socket) state->open = false;
}

asio::awaitable<void> serveConnection(State* state, tcp::socket connection) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    error_code ec;
    co_await http::async_read(connection, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // An upgrade on any other path falls through to answer() and its 404. A socket whose token is
    // not recognised is still accepted, with an empty device id.
    if (websocket::is_upgrade(request) && request.target() == "/api/v1/network/agent") {
        std::string deviceId = bearerDevice(request);
        co_await serveSocket(state, std::make_shared<Socket>(std::move(connection), std::move(deviceId)), std::move(request));
        co_return;
    }
    http::response<http::string_body> response = answer(state, request);
    co_await http::async_write(connection, response, asio::redirect_error(asio::use_awaitable, ec));
    connection.shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> acceptLoop(State* state) {
    for (;;) {
        error_code ec;
        tcp::socket connection = co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!co_await lumorra::testing::acceptsAgainAfter(ec, state->acceptor.is_open())) co_return;
            continue;
        }
        // Each connection gets its own coroutine, so a long-lived agent socket does not hold up
        // the next accept.
        asio::co_spawn(state->context, serveConnection(state, std::move(connection)), asio::detached);
    }
}

}  // namespace

NetworkCloudStandIn::NetworkCloudStandIn() : state_(std::make_unique<State>()) {
    // Port 0 lets the system pick a free port, which is read back after binding, so several
    // instances can run side by side.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    state_->port = state_->acceptor.local_endpoint().port();
    // Spawned before the thread starts: run() returns at once when the context has no work, and
    // from then on the pending accept keeps it going.
    asio::co_spawn(state_->context, acceptLoop(state_.get()), asio::detached);
    state_->thread = std::thread([state = state_.get()] { state->context.run(); });
}

NetworkCloudStandIn::~NetworkCloudStandIn() {
    // What is still pending goes with the context; no coroutine runs after stop().
    asio::post(state_->context, [state = state_.get()] {
        error_code ignored;
        state->acceptor.close(ignored);
        // Closes the TCP layer directly, without a WebSocket close handshake, so an agent sees its
        // connection drop.
        for (const auto& socket : state->sockets) socket->ws.next_layer().close(ignored);
        state->context.stop();
    });
    // The thread uses the state through a raw pointer, so it must have ended before the state is
    // destroyed.
    state_->thread.join();
}

// The id has to stay at the end, because bearerDevice() strips the token of an empty id as the
// prefix.
std::string NetworkCloudStandIn::tokenFor(const std::string& deviceId) { return "ln_standin_" + deviceId; }

std::string NetworkCloudStandIn::base() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void NetworkCloudStandIn::addDevice(nlohmann::json device) {
    std::scoped_lock lock(state_->mutex);
    // Read before the device is moved into the map. Adding an id again replaces the earlier entry.
    const std::string deviceId = device.value("deviceId", "");
    state_->devices[deviceId] = std::move(device);
}

void NetworkCloudStandIn::sendText(std::string text) {
    // Returns before anything is sent. The socket is chosen when the posted work runs, and texts
    // posted by one thread keep their order.
    asio::post(state_->context, [state = state_.get(), text = std::move(text)]() mutable {
        if (const std::shared_ptr<Socket> socket = state->latest) enqueue(state, socket, std::move(text));
    });
}

void NetworkCloudStandIn::sendText(const std::string& deviceId, std::string text) {
    asio::post(state_->context, [state = state_.get(), deviceId, text = std::move(text)]() mutable {
        if (const auto socket = state->byDevice.find(deviceId); socket != state->byDevice.end()) {
            enqueue(state, socket->second, std::move(text));
        }
    });
}

std::vector<std::string> NetworkCloudStandIn::received() const {
    std::scoped_lock lock(state_->mutex);
    return state_->received;
}

std::optional<std::string> NetworkCloudStandIn::awaitReceived(std::size_t index, std::chrono::milliseconds bound) const {
    std::unique_lock lock(state_->mutex);
    // The condition is checked before waiting, so a message that has already come returns at once.
    // Index 2 needs three messages; the list only grows, so the index stays valid.
    if (!state_->arrived.wait_for(lock, bound, [&] { return state_->received.size() > index; })) return std::nullopt;
    return state_->received[index];
}

std::vector<std::string> NetworkCloudStandIn::socketAuthorizations() const {
    std::scoped_lock lock(state_->mutex);
    return state_->authorizations;
}

std::vector<std::uint16_t> NetworkCloudStandIn::closeCodes() const {
    std::scoped_lock lock(state_->mutex);
    return state_->closeCodes;
}

bool NetworkCloudStandIn::socketOpen() const {
    std::scoped_lock lock(state_->mutex);
    return state_->open;
}

bool NetworkCloudStandIn::socketOpen(const std::string& deviceId) const {
    std::scoped_lock lock(state_->mutex);
    return state_->openDevices.contains(deviceId);
}

}  // namespace lumorra::mackit::testing
