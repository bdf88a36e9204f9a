#include "LumorraCore/testing/LoopbackHttpServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <type_traits>

#include <unistd.h>

#include "LoopbackSupport.h"
#include "LumorraCore/testing/AcceptPause.h"

namespace lumorra::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

struct LoopbackHttpServer::State : std::enable_shared_from_this<State> {
    explicit State(const Options& options)
        : tls(detail::serverTlsContext(options.tls)), unixPath(options.unixSocketPath) {}

    std::unique_ptr<asio::ssl::context> tls;
    std::string unixPath;
    std::optional<tcp::acceptor> acceptor;
    std::optional<local::acceptor> unixAcceptor;
    detail::ConnectionRegistry connections;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    Responder responder;
    std::vector<RecordedRequest> requests;

    ScriptedResponse answerFor(const RecordedRequest& request) {
        Responder r;
        {
            std::scoped_lock lock(mutex);
            requests.push_back(request);
            r = responder;
        }
        return r ? r(request) : ScriptedResponse{};
    }
};

namespace {

using State = LoopbackHttpServer::State;

// Reads until the peer leaves (or the server closes the connection).
template <class Stream>
asio::awaitable<void> waitForPeerToLeave(Stream& stream) {
    char sink[4096];
    for (;;) {
        error_code ec;
        co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

template <class Stream>
asio::awaitable<void> serve(std::shared_ptr<State> state, Stream& stream, const SSL* ssl) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(256u << 20);
        error_code ec;
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        auto request = parser.release();
        ScriptedResponse script = state->answerFor(detail::recordRequest(request, ssl));

        if (script.delay.count() > 0) {
            asio::steady_timer timer(stream.get_executor(), script.delay);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (script.kind == ScriptedResponse::Kind::drop) co_return;
        if (script.kind == ScriptedResponse::Kind::hold) {
            co_await waitForPeerToLeave(stream);
            co_return;
        }

        if (script.announcedLength) {
            http::response<http::empty_body> head{static_cast<http::status>(script.status), 11};
            for (const auto& [name, value] : script.headers) head.insert(name, value);
            head.content_length(*script.announcedLength);
            http::response_serializer<http::empty_body> serializer(head);
            co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
            co_await asio::async_write(stream, asio::buffer(script.body), asio::redirect_error(asio::use_awaitable, ec));
            co_await waitForPeerToLeave(stream);
            co_return;
        }

        http::response<http::string_body> response{static_cast<http::status>(script.status), 11};
        for (const auto& [name, value] : script.headers) response.insert(name, value);
        response.body() = script.body;
        response.keep_alive(request.keep_alive());
        if (script.chunked) {
            response.chunked(true);
        } else {
            response.prepare_payload();
        }
        co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !request.keep_alive()) co_return;
    }
}

template <class Socket>
asio::awaitable<void> serveConnection(std::shared_ptr<State> state, Socket socket) {
    auto id = state->connections.add([&socket] {
        error_code ignored;
        socket.close(ignored);
    });
    if constexpr (std::is_same_v<Socket, tcp::socket>) {
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);  // small TLS records must not wait for acks
        if (state->tls) {
            beast::ssl_stream<tcp::socket&> stream(socket, *state->tls);
            error_code ec;
            co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
            if (!ec) co_await serve(state, stream, stream.native_handle());
            state->connections.remove(id);
            co_return;
        }
    }
    co_await serve(state, socket, nullptr);
    state->connections.remove(id);
}

template <class Acceptor>
asio::awaitable<void> acceptLoop(std::shared_ptr<State> state, Acceptor& acceptor) {
    for (;;) {
        error_code ec;
        auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!co_await acceptsAgainAfter(ec, acceptor.is_open())) co_return;
            continue;
        }
        asio::co_spawn(acceptor.get_executor(), serveConnection(state, std::move(socket)), asio::detached);
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() : LoopbackHttpServer(Options{}) {}

LoopbackHttpServer::LoopbackHttpServer(Options options)
    : runner_(std::make_unique<detail::LoopbackContext>(options.context)), state_(std::make_shared<State>(options)) {
    auto& context = runner_->context();
    if (!state_->unixPath.empty()) {
        ::unlink(state_->unixPath.c_str());
        state_->unixAcceptor.emplace(context, local::endpoint(state_->unixPath));
        asio::co_spawn(context, acceptLoop(state_, *state_->unixAcceptor), asio::detached);
    } else {
        state_->acceptor.emplace(detail::listenOnLoopback(context));
        state_->port = state_->acceptor->local_endpoint().port();
        asio::co_spawn(context, acceptLoop(state_, *state_->acceptor), asio::detached);
    }
    runner_->start();
}

LoopbackHttpServer::~LoopbackHttpServer() {
    auto state = state_;
    runner_->run([state] {
        error_code ignored;
        if (state->acceptor) state->acceptor->close(ignored);
        if (state->unixAcceptor) state->unixAcceptor->close(ignored);
        state->connections.closeAll();
    });
    if (!state->unixPath.empty()) ::unlink(state->unixPath.c_str());
}

void LoopbackHttpServer::setResponder(Responder responder) {
    std::scoped_lock lock(state_->mutex);
    state_->responder = std::move(responder);
}

void LoopbackHttpServer::setResponse(ScriptedResponse response) {
    setResponder([response](const RecordedRequest&) { return response; });
}

std::uint16_t LoopbackHttpServer::port() const { return state_->port; }

std::string LoopbackHttpServer::url(std::string_view path) const { return url("127.0.0.1", path); }

std::string LoopbackHttpServer::url(const std::string& host, std::string_view path) const {
    return detail::loopbackUrl(state_->tls ? "https" : "http", host, state_->port, path);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::scoped_lock lock(state_->mutex);
    return state_->requests;
}

std::size_t LoopbackHttpServer::connectionCount() const { return state_->connections.opened(); }

std::uint16_t LoopbackHttpServer::refusingPort() {
    asio::io_context context;
    auto acceptor = detail::listenOnLoopback(context);
    return acceptor.local_endpoint().port();  // closed again when the acceptor goes
}

}  // namespace lumorra::testing
