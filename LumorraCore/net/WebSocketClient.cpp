#include "LumorraCore/net/WebSocketClient.h"

#include "LumorraCore/async/Cancellation.h"

#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Timeout.h"
#include "net/Connector.h"
#include "net/UrlTarget.h"

namespace lumorra::core {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

using PlainWs = websocket::stream<tcp::socket>;
using SecureWs = websocket::stream<TlsStream>;
using AnyWs = std::variant<PlainWs, SecureWs>;
using PongHandler = std::function<void(std::exception_ptr)>;

auto redirect(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// One user at a time of a Beast operation kind (Beast allows one write and one ping in flight).
// Waiters park on a timer that never expires; release() cancels their waits to wake them.
class Turn {
public:
    explicit Turn(const Strand& strand) : freed_(strand, asio::steady_timer::time_point::max()) {}

    asio::awaitable<void> acquire() {
        while (busy_) {
            error_code ec;
            co_await freed_.async_wait(redirect(ec));
            if (co_await core::isCancelled()) throw boost::system::system_error(asio::error::operation_aborted);
        }
        busy_ = true;
    }
    void release() {
        busy_ = false;
        freed_.cancel();
    }

private:
    bool busy_ = false;
    asio::steady_timer freed_;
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

// Everything below runs on `strand`, except the getters, which read the end state under `mutex`.
struct WebSocketConnection::Impl : std::enable_shared_from_this<Impl> {
    Impl(Strand s, AnyWs stream, Clock& c) : strand(std::move(s)), ws(std::move(stream)), clock(c), writes(strand), pings(strand) {}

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
                self->inbox.send(beast::buffers_to_string(data));
            } else {
                const auto* begin = static_cast<const std::uint8_t*>(data.data());
                self->inbox.send(std::vector<std::uint8_t>(begin, begin + data.size()));
            }
            buffer.consume(buffer.size());
        }
    }

    void end(const error_code& ec) {
        if (ended) return;
        auto reason = visit([](auto& s) { return s.reason(); });
        {
            std::scoped_lock lock(mutex);
            ended = true;
            if (reason.code != websocket::close_code::none) {
                closeCode = static_cast<std::uint16_t>(reason.code);
                closeReason = std::string(reason.reason.data(), reason.reason.size());
            }
        }
        if (closedLocally && ec != websocket::error::message_too_big) {
            endError = std::make_exception_ptr(URLError(URLErrorCode::cancelled, "closed by this side"));
        } else {
            endError = std::make_exception_ptr(transferError(ec, false));
        }
        auto waiting = std::move(pendingPings);
        pendingPings.clear();
        for (auto& [id, handler] : waiting) answer(std::move(handler), endError);
        inbox.close(endError);
    }

    void teardown() {
        closedLocally = true;
        error_code ignored;
        visit([&](auto& s) { beast::get_lowest_layer(s).close(ignored); });
    }

    void answer(PongHandler handler, std::exception_ptr error) {
        asio::post(strand, [handler = std::move(handler), error] { handler(error); });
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
        for (auto it = pendingPings.begin(); it != last; ++it) answer(std::move(it->second), nullptr);
        pendingPings.erase(pendingPings.begin(), last);
    }

    static asio::awaitable<void> send(std::shared_ptr<Impl> self, WebSocketMessage message) {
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
        if (isAborted(ec) && co_await core::isCancelled()) throw boost::system::system_error(ec);
        if (self->ended) std::rethrow_exception(self->endError);
        throw transferError(ec, false);
    }

    // The handler is answered exactly once, also when the ping is cancelled with its connection.
    static asio::awaitable<void> ping(std::shared_ptr<Impl> self, PongHandler handler) {
        std::uint64_t id = 0;
        try {
            if (self->ended) std::rethrow_exception(self->endError);
            co_await self->pings.acquire();
            TurnHeld held(self->pings);
            if (self->ended) std::rethrow_exception(self->endError);
            id = ++self->nextPing;
            self->pendingPings.emplace(id, std::move(handler));
            error_code ec;
            std::string payload = std::to_string(id);
            co_await self->visit([&](auto& s) { return s.async_ping(websocket::ping_data(payload), redirect(ec)); });
            if (ec) throw transferError(ec, false);
        } catch (...) {
            auto error = self->ended ? self->endError : std::current_exception();
            if (id == 0) {
                self->answer(std::move(handler), error);
            } else if (auto it = self->pendingPings.find(id); it != self->pendingPings.end()) {
                auto waiting = std::move(it->second);
                self->pendingPings.erase(it);
                self->answer(std::move(waiting), error);
            }
        }
    }

    static asio::awaitable<void> close(std::shared_ptr<Impl> self, std::uint16_t code, std::string reason,
                                       Duration timeout) {
        if (self->ended || self->closing) co_return;
        self->closing = true;
        self->closedLocally = true;
        // Beast's close is never called off: one called off while it waits to read keeps its turn to write,
        // and a send waiting for that turn would wait for good. Tearing the socket down ends it instead, and
        // everything waiting behind it. Only the close's own ending holds the promise: should that ending be
        // dropped unrun (its loop shut down while Beast holds it), the promise goes with it and fails this
        // wait, which would otherwise hold the connection for good.
        auto ended = std::make_unique<Promise<std::monostate>>();
        auto closed = ended->get();
        asio::co_spawn(self->strand, handshakeClose(self, code, std::move(reason)),
                       [ended = std::move(ended)](std::exception_ptr) { ended->setValue({}); });
        bool answered = true;
        try {
            auto closing = withTimeout(std::move(closed), timeout, self->clock);
            co_await std::move(closing);
        } catch (...) {
            answered = false;
        }
        if (answered) co_return;
        self->teardown();  // no answer in time (or cancelled): leave without it
        if (co_await core::isCancelled()) throw boost::system::system_error(asio::error::operation_aborted);
    }

    static asio::awaitable<void> handshakeClose(std::shared_ptr<Impl> self, std::uint16_t code, std::string reason) {
        error_code ec;
        websocket::close_reason why(static_cast<websocket::close_code>(code), reason);
        co_await self->visit([&](auto& s) { return s.async_close(why, redirect(ec)); });
    }

    Strand strand;
    AnyWs ws;
    Clock& clock;

    Mailbox<WebSocketMessage> inbox;
    Turn writes;
    Turn pings;
    std::map<std::uint64_t, PongHandler> pendingPings;
    std::uint64_t nextPing = 0;

    bool closedLocally = false;
    bool closing = false;
    std::exception_ptr endError;

    mutable std::mutex mutex;  // guards the three below, which the getters read from any thread
    bool ended = false;
    std::optional<std::uint16_t> closeCode;
    std::string closeReason;
};

WebSocketConnection::WebSocketConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)), tasks_(impl_->strand) {
    tasks_.spawn([self = impl_] { return Impl::readLoop(self); });
}

WebSocketConnection::~WebSocketConnection() {
    asio::post(impl_->strand, [impl = impl_] { impl->teardown(); });
}

asio::awaitable<void> WebSocketConnection::send(WebSocketMessage message) {
    return call(impl_->strand, [self = impl_, message = std::move(message)]() mutable {
        return Impl::send(self, std::move(message));
    });
}

asio::awaitable<WebSocketMessage> WebSocketConnection::receive() {
    return call(impl_->strand, [self = impl_] { return self->inbox.receive(); });
}

asio::awaitable<void> WebSocketConnection::close(std::uint16_t code, std::string reason, Duration timeout) {
    return call(impl_->strand, [self = impl_, code, reason = std::move(reason), timeout]() mutable {
        return Impl::close(self, code, std::move(reason), timeout);
    });
}

void WebSocketConnection::ping(std::function<void(std::exception_ptr)> onPong) {
    tasks_.spawn([self = impl_, onPong = std::move(onPong)]() mutable { return Impl::ping(self, std::move(onPong)); });
}

std::optional<std::uint16_t> WebSocketConnection::remoteCloseCode() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->ended ? impl_->closeCode : std::nullopt;
}

std::string WebSocketConnection::remoteCloseReason() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->closeReason;
}

bool WebSocketConnection::isOpen() const {
    std::scoped_lock lock(impl_->mutex);
    return !impl_->ended;
}

struct WebSocketClient::Shared {
    explicit Shared(Options o) : options(std::move(o)), connector(options.network) {}

    struct Progress {
        bool started = false;
        std::shared_ptr<WebSocketConnection::Impl> impl;
    };

    // Runs on the new connection's strand.
    static asio::awaitable<std::shared_ptr<WebSocketConnection::Impl>> open(std::shared_ptr<Shared> self,
                                                                           WebSocketRequest request, UrlTarget target,
                                                                           Strand strand) {
        auto timeout = request.timeout.value_or(self->options.timeout);
        Progress progress;
        try {
            auto steps = self->openSteps(std::move(request), std::move(target), strand, progress);
            co_await self->connector.within(std::move(steps), timeout, progress.started,
                                            "the connection did not open in time");
        } catch (...) {
            if (progress.impl) progress.impl->teardown();
            throw;
        }
        co_return std::move(progress.impl);
    }

    asio::awaitable<void> openSteps(WebSocketRequest request, UrlTarget target, Strand strand, Progress& progress) {
        auto socket = co_await connector.connect(target.host, target.port);
        progress.impl = std::make_shared<WebSocketConnection::Impl>(
            strand, makeStream(std::move(socket), target.secure ? &connector.tlsContext() : nullptr),
            connector.clock());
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
    UrlTarget target = parseUrlTarget(request.url, {"ws", "wss"});
    Strand strand = asio::make_strand(co_await asio::this_coro::executor);
    // Built outside the co_await: g++ 12 mishandles class temporaries inside a co_await expression.
    auto opening = call(strand, [shared = shared_, request = std::move(request), target = std::move(target),
                                 strand]() mutable {
        return Shared::open(shared, std::move(request), std::move(target), strand);
    });
    auto impl = co_await std::move(opening);
    co_return std::make_unique<WebSocketConnection>(std::move(impl));
}

}  // namespace lumorra::core
