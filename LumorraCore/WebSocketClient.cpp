#include "LumorraCore/WebSocketClient.h"

#include <deque>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "Connector.h"
#include "UrlTarget.h"

namespace lumorra::core {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

using PlainWs = websocket::stream<tcp::socket>;
using SecureWs = websocket::stream<TlsStream>;
using AnyWs = std::variant<PlainWs, SecureWs>;

auto redirect(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

asio::awaitable<bool> callerCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

// Waiters park on a timer that never expires; notify() cancels their waits to wake them all.
class Signal {
public:
    explicit Signal(const asio::any_io_executor& executor) : timer_(executor, asio::steady_timer::time_point::max()) {}
    // Throws operation_aborted when the caller itself was cancelled.
    asio::awaitable<void> wait() {
        error_code ec;
        co_await timer_.async_wait(redirect(ec));
        if (co_await callerCancelled()) throw boost::system::system_error(asio::error::operation_aborted);
    }
    void notify() { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

// One user of a Beast operation kind at a time (Beast allows one write and one ping in flight).
class Turn {
public:
    explicit Turn(const asio::any_io_executor& executor) : freed_(executor) {}
    asio::awaitable<void> acquire() {
        while (busy_) co_await freed_.wait();
        busy_ = true;
    }
    void release() {
        busy_ = false;
        freed_.notify();
    }

private:
    bool busy_ = false;
    Signal freed_;
};

class TurnHeld {
public:
    explicit TurnHeld(Turn& turn) : turn_(turn) {}
    ~TurnHeld() { turn_.release(); }
    TurnHeld(const TurnHeld&) = delete;
    TurnHeld& operator=(const TurnHeld&) = delete;

private:
    Turn& turn_;
};

AnyWs makeStream(tcp::socket socket, asio::ssl::context* tls) {
    if (tls) return AnyWs(std::in_place_type<SecureWs>, std::move(socket), *tls);
    return AnyWs(std::in_place_type<PlainWs>, std::move(socket));
}

}  // namespace

struct WebSocketConnection::Impl : std::enable_shared_from_this<Impl> {
    Impl(const asio::any_io_executor& ex, AnyWs stream, SleepFunction s)
        : executor(ex), ws(std::move(stream)), sleep(std::move(s)), inboxSignal(ex), writes(ex), pings(ex) {}

    template <class F>
    decltype(auto) visit(F&& f) {
        return std::visit(std::forward<F>(f), ws);
    }

    void configure(std::size_t maxMessageBytes, const HttpHeaders& headers) {
        std::weak_ptr<Impl> weak = weak_from_this();
        visit([&](auto& s) {
            s.read_message_max(maxMessageBytes);
            s.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
                for (const auto& [name, value] : headers) req.set(name, value);
            }));
            s.control_callback([weak](websocket::frame_type kind, beast::string_view payload) {
                if (kind != websocket::frame_type::pong) return;
                if (auto self = weak.lock()) self->ponged(std::string(payload));
            });
        });
    }

    void startReader() { asio::co_spawn(executor, readLoop(shared_from_this()), asio::detached); }

    static asio::awaitable<void> readLoop(std::shared_ptr<Impl> self) {
        beast::flat_buffer buffer;
        for (;;) {
            error_code ec;
            co_await self->visit([&](auto& s) { return s.async_read(buffer, redirect(ec)); });
            if (ec) {
                self->end(ec);
                co_return;
            }
            bool text = self->visit([](auto& s) { return s.got_text(); });
            auto data = buffer.data();
            if (text) {
                self->inbox.emplace_back(beast::buffers_to_string(data));
            } else {
                const auto* begin = static_cast<const std::uint8_t*>(data.data());
                self->inbox.emplace_back(std::vector<std::uint8_t>(begin, begin + data.size()));
            }
            buffer.consume(buffer.size());
            self->inboxSignal.notify();
        }
    }

    void end(const error_code& ec) {
        if (ended) return;
        ended = true;
        auto reason = visit([](auto& s) { return s.reason(); });
        if (reason.code != websocket::close_code::none) {
            closeCode = static_cast<std::uint16_t>(reason.code);
            closeReason = std::string(reason.reason.data(), reason.reason.size());
        }
        if (closedLocally && ec != websocket::error::message_too_big) {
            endError = std::make_exception_ptr(URLError(URLErrorCode::cancelled, "closed by this side"));
        } else {
            endError = std::make_exception_ptr(transferError(ec, false));
        }
        auto waiting = std::move(pendingPings);
        pendingPings.clear();
        for (auto& [id, callback] : waiting) answerPing(std::move(callback), endError);
        inboxSignal.notify();
    }

    void teardown() {
        error_code ignored;
        visit([&](auto& s) { beast::get_lowest_layer(s).close(ignored); });
    }

    void answerPing(std::function<void(std::exception_ptr)> callback, std::exception_ptr error) {
        asio::post(executor, [callback = std::move(callback), error] { callback(error); });
    }

    // A pong answers its own ping and every earlier one still waiting.
    void ponged(const std::string& payload) {
        std::uint64_t id = 0;
        try {
            id = std::stoull(payload);
        } catch (...) {
            return;  // an unsolicited pong
        }
        auto last = pendingPings.upper_bound(id);
        for (auto it = pendingPings.begin(); it != last; ++it) answerPing(std::move(it->second), nullptr);
        pendingPings.erase(pendingPings.begin(), last);
    }

    static asio::awaitable<void> pingOnce(std::shared_ptr<Impl> self, std::function<void(std::exception_ptr)> onPong) {
        if (self->ended) {
            self->answerPing(std::move(onPong), self->endError);
            co_return;
        }
        co_await self->pings.acquire();
        TurnHeld held(self->pings);
        if (self->ended) {
            self->answerPing(std::move(onPong), self->endError);
            co_return;
        }
        std::uint64_t id = ++self->nextPing;
        self->pendingPings.emplace(id, std::move(onPong));
        error_code ec;
        std::string payload = std::to_string(id);
        co_await self->visit([&](auto& s) { return s.async_ping(websocket::ping_data(payload), redirect(ec)); });
        auto it = self->pendingPings.find(id);
        if (ec && it != self->pendingPings.end()) {
            auto callback = std::move(it->second);
            self->pendingPings.erase(it);
            self->answerPing(std::move(callback),
                             self->ended ? self->endError : std::make_exception_ptr(transferError(ec, false)));
        }
    }

    asio::any_io_executor executor;
    AnyWs ws;
    SleepFunction sleep;

    std::deque<WebSocketMessage> inbox;
    Signal inboxSignal;
    Turn writes;
    Turn pings;
    std::map<std::uint64_t, std::function<void(std::exception_ptr)>> pendingPings;
    std::uint64_t nextPing = 0;

    bool ended = false;
    bool closedLocally = false;
    bool closing = false;
    std::exception_ptr endError;
    std::optional<std::uint16_t> closeCode;
    std::string closeReason;
};

WebSocketConnection::WebSocketConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketConnection::~WebSocketConnection() {
    asio::dispatch(impl_->executor, [impl = impl_] {
        impl->closedLocally = true;
        impl->teardown();
    });
}

asio::awaitable<void> WebSocketConnection::send(WebSocketMessage message) {
    auto self = impl_;
    if (self->ended) std::rethrow_exception(self->endError);
    co_await self->writes.acquire();
    TurnHeld held(self->writes);
    if (self->ended) std::rethrow_exception(self->endError);
    error_code ec;
    bool text = std::holds_alternative<std::string>(message);
    auto payload = text ? asio::buffer(std::get<std::string>(message))
                        : asio::buffer(std::get<std::vector<std::uint8_t>>(message));
    co_await self->visit([&](auto& s) {
        s.text(text);
        return s.async_write(payload, redirect(ec));
    });
    if (!ec) co_return;
    if (isAborted(ec) && co_await callerCancelled()) throw boost::system::system_error(ec);
    if (self->ended) std::rethrow_exception(self->endError);
    throw transferError(ec, false);
}

asio::awaitable<WebSocketMessage> WebSocketConnection::receive() {
    auto self = impl_;
    for (;;) {
        if (!self->inbox.empty()) {
            WebSocketMessage message = std::move(self->inbox.front());
            self->inbox.pop_front();
            co_return message;
        }
        if (self->ended) std::rethrow_exception(self->endError);
        co_await self->inboxSignal.wait();
    }
}

asio::awaitable<void> WebSocketConnection::close(std::uint16_t code, std::string reason,
                                                 std::chrono::nanoseconds timeout) {
    auto self = impl_;
    if (self->ended || self->closing) co_return;
    self->closing = true;
    self->closedLocally = true;
    auto handshake = [](std::shared_ptr<Impl> self, std::uint16_t code, std::string reason) -> asio::awaitable<void> {
        error_code ec;
        websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
        co_await self->visit([&](auto& s) { return s.async_close(why, redirect(ec)); });
    };
    bool finished = false;
    try {
        finished = co_await completesWithin(handshake(self, code, std::move(reason)), timeout, self->sleep);
    } catch (...) {
        self->teardown();
        throw;
    }
    if (!finished) self->teardown();
}

void WebSocketConnection::ping(std::function<void(std::exception_ptr)> onPong) {
    asio::co_spawn(impl_->executor, Impl::pingOnce(impl_, std::move(onPong)), asio::detached);
}

std::optional<std::uint16_t> WebSocketConnection::remoteCloseCode() const {
    return impl_->ended ? impl_->closeCode : std::nullopt;
}

std::string WebSocketConnection::remoteCloseReason() const { return impl_->closeReason; }

bool WebSocketConnection::isOpen() const { return !impl_->ended; }

struct WebSocketClient::Shared {
    explicit Shared(Options o) : options(std::move(o)), connector(options.network) {}

    struct Progress {
        bool started = false;
        std::shared_ptr<WebSocketConnection::Impl> impl;
    };

    asio::awaitable<void> open(WebSocketRequest request, UrlTarget target, Progress& progress) {
        auto executor = co_await asio::this_coro::executor;
        auto socket = co_await connector.connect(target.host, target.port);
        progress.impl = std::make_shared<WebSocketConnection::Impl>(
            executor, makeStream(std::move(socket), target.secure ? &connector.tlsContext() : nullptr),
            options.network.sleep);
        auto& impl = *progress.impl;
        if (target.secure) co_await connector.handshake(std::get<SecureWs>(impl.ws).next_layer(), target.host);
        impl.configure(request.maxMessageBytes.value_or(options.maxMessageBytes), request.headers);

        websocket::response_type response;
        error_code ec;
        progress.started = true;
        co_await impl.visit(
            [&](auto& s) { return s.async_handshake(response, target.hostHeader, target.target, redirect(ec)); });
        if (isAborted(ec)) throw boost::system::system_error(ec);
        int status = static_cast<int>(response.result_int());
        if (ec == websocket::error::upgrade_declined || (status != 0 && status != 101)) {
            throw URLError(URLErrorCode::badServerResponse, "opening handshake answered " + std::to_string(status),
                           false, status);
        }
        if (ec) throw transferError(ec, false);
    }

    Options options;
    Connector connector;
};

WebSocketClient::WebSocketClient(Options options) : shared_(std::make_shared<Shared>(std::move(options))) {}

WebSocketClient::~WebSocketClient() = default;

asio::awaitable<std::unique_ptr<WebSocketConnection>> WebSocketClient::connect(WebSocketRequest request) {
    auto shared = shared_;
    UrlTarget target = parseUrlTarget(request.url, {"ws", "wss"});
    auto timeout = request.timeout.value_or(shared->options.timeout);
    Shared::Progress progress;
    bool finished = false;
    try {
        finished = co_await completesWithin(shared->open(std::move(request), std::move(target), progress), timeout,
                                            shared->options.network.sleep);
    } catch (...) {
        if (progress.impl) progress.impl->teardown();
        throw;
    }
    if (!finished) {
        if (progress.impl) progress.impl->teardown();
        throw URLError(URLErrorCode::timedOut, "the connection did not open in time", !progress.started);
    }
    progress.impl->startReader();
    co_return std::make_unique<WebSocketConnection>(std::move(progress.impl));
}

}  // namespace lumorra::core
