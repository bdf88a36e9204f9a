#include "tests/agents/NetworkCloudStandIn.h"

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
#include <mutex>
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
    explicit Socket(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<tcp::socket> ws;
    std::deque<std::string> queue;  // touched on the server's thread only
    bool writing = false;
    bool open = true;
};

}  // namespace

struct NetworkCloudStandIn::State {
    asio::io_context context;
    tcp::acceptor acceptor{context};
    std::uint16_t port = 0;
    std::shared_ptr<Socket> latest;  // server's thread only
    std::vector<std::shared_ptr<Socket>> sockets;  // server's thread only

    mutable std::mutex mutex;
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

http::response<http::string_body> answer(const http::request<http::string_body>& request) {
    http::response<http::string_body> response{http::status::not_found, request.version()};
    const std::string target(request.target());
    if (request.method() == http::verb::post && target == "/api/v1/network/agent/challenge") {
        response.result(http::status::ok);
        response.body() =
            nlohmann::json{{"challengeId", "challenge-1"}, {"challenge", "c2FsdA"}, {"expiresAt", hourFromNowMs()}}.dump();
    } else if (request.method() == http::verb::post && target == "/api/v1/network/agent/token") {
        response.result(http::status::ok);
        response.body() = nlohmann::json{{"token", NetworkCloudStandIn::token}, {"expiresAt", hourFromNowMs()}}.dump();
    }
    response.set(http::field::content_type, "application/json");
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}

asio::awaitable<void> drain(std::shared_ptr<Socket> socket) {
    socket->writing = true;
    while (!socket->queue.empty() && socket->open) {
        const std::string text = std::move(socket->queue.front());
        socket->queue.pop_front();
        error_code ec;
        socket->ws.text(true);
        co_await socket->ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    socket->writing = false;
}

asio::awaitable<void> serveSocket(State* state, std::shared_ptr<Socket> socket,
                                  http::request<http::string_body> request) {
    error_code ec;
    co_await socket->ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
        std::scoped_lock lock(state->mutex);
        state->authorizations.emplace_back(request[http::field::authorization]);
        state->open = true;
    }
    state->latest = socket;
    state->sockets.push_back(socket);
    for (;;) {
        beast::flat_buffer buffer;
        co_await socket->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        std::scoped_lock lock(state->mutex);
        state->received.push_back(beast::buffers_to_string(buffer.data()));
        state->arrived.notify_all();
    }
    socket->open = false;
    std::scoped_lock lock(state->mutex);
    // A peer that leaves right after its close frame can reset the connection before our answer goes out:
    // the frame's code still counts.
    if (ec == websocket::error::closed || socket->ws.reason().code != websocket::close_code::none) {
        state->closeCodes.push_back(socket->ws.reason().code);
    }
    if (state->latest == socket) state->open = false;
}

asio::awaitable<void> serveConnection(State* state, tcp::socket connection) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    error_code ec;
    co_await http::async_read(connection, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (websocket::is_upgrade(request) && request.target() == "/api/v1/network/agent") {
        co_await serveSocket(state, std::make_shared<Socket>(std::move(connection)), std::move(request));
        co_return;
    }
    http::response<http::string_body> response = answer(request);
    co_await http::async_write(connection, response, asio::redirect_error(asio::use_awaitable, ec));
    connection.shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> acceptLoop(State* state) {
    for (;;) {
        error_code ec;
        tcp::socket connection = co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        asio::co_spawn(state->context, serveConnection(state, std::move(connection)), asio::detached);
    }
}

}  // namespace

NetworkCloudStandIn::NetworkCloudStandIn() : state_(std::make_unique<State>()) {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    state_->port = state_->acceptor.local_endpoint().port();
    asio::co_spawn(state_->context, acceptLoop(state_.get()), asio::detached);
    state_->thread = std::thread([state = state_.get()] { state->context.run(); });
}

NetworkCloudStandIn::~NetworkCloudStandIn() {
    // What is still pending goes with the context; no coroutine runs after stop().
    asio::post(state_->context, [state = state_.get()] {
        error_code ignored;
        state->acceptor.close(ignored);
        for (const auto& socket : state->sockets) socket->ws.next_layer().close(ignored);
        state->context.stop();
    });
    state_->thread.join();
}

std::string NetworkCloudStandIn::base() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void NetworkCloudStandIn::sendText(std::string text) {
    asio::post(state_->context, [state = state_.get(), text = std::move(text)]() mutable {
        const std::shared_ptr<Socket> socket = state->latest;
        if (!socket || !socket->open) return;
        socket->queue.push_back(std::move(text));
        if (!socket->writing) asio::co_spawn(state->context, drain(socket), asio::detached);
    });
}

std::vector<std::string> NetworkCloudStandIn::received() const {
    std::scoped_lock lock(state_->mutex);
    return state_->received;
}

std::optional<std::string> NetworkCloudStandIn::awaitReceived(std::size_t index, std::chrono::milliseconds bound) const {
    std::unique_lock lock(state_->mutex);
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

}  // namespace lumorra::mackit::testing
