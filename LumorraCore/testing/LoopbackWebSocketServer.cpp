#include "LumorraCore/testing/LoopbackWebSocketServer.h"

#include <atomic>
#include <type_traits>
#include <deque>
#include <map>
#include <variant>

#include <boost/asio/append.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "LoopbackSupport.h"
#include "LumorraCore/testing/AcceptPause.h"

namespace lumorra::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Beast answers every ping while it reads; this layer under it swallows the pong frames it writes
// while withholding is on, so a test can play a peer that has gone silent.
template <class Next>
class PongFilter {
public:
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit PongFilter(std::shared_ptr<std::atomic<bool>> withhold, Args&&... args)
        : next_(std::forward<Args>(args)...), withhold_(std::move(withhold)) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }

    template <class Buffers, class Handler>
    void async_read_some(const Buffers& buffers, Handler&& handler) {
        next_.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template <class Buffers, class Handler>
    void async_write_some(const Buffers& buffers, Handler&& handler) {
        constexpr unsigned char kFinalPong = 0x8A;
        unsigned char first = 0;
        asio::buffer_copy(asio::buffer(&first, 1), buffers);
        if (withhold_->load() && first == kFinalPong) {
            asio::post(next_.get_executor(),
                       asio::append(std::forward<Handler>(handler), error_code{}, asio::buffer_size(buffers)));
            return;
        }
        next_.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    Next next_;
    std::shared_ptr<std::atomic<bool>> withhold_;
};

template <class Next, class Handler>
void async_teardown(beast::role_type role, PongFilter<Next>& stream, Handler&& handler) {
    using websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

template <class Next>
void teardown(beast::role_type role, PongFilter<Next>& stream, error_code& ec) {
    using websocket::teardown;
    teardown(role, stream.next_layer(), ec);
}

// Commands from the test to one connection, run on the server's context.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void send(bool text, std::string payload) = 0;
    virtual void close(std::uint16_t code, std::string reason) = 0;
    virtual void ping() = 0;
    virtual void drop() = 0;
    std::shared_ptr<std::atomic<bool>> withhold = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

// One session of the relay: its two sides and what waits for a side not yet connected. Touched on
// the server's context only.
struct RelaySession {
    std::weak_ptr<Connection> side[2];
    std::deque<RecordedFrame> waiting[2];
};

struct LoopbackWebSocketServer::State {
    explicit State(const Options& options)
        : tls(detail::serverTlsContext(options.tls)), echo(options.echo), relay(options.relay) {}

    std::unique_ptr<asio::ssl::context> tls;
    bool echo;
    bool relay;
    std::map<std::string, RelaySession> relaySessions;
    std::optional<tcp::acceptor> acceptor;
    detail::ConnectionRegistry connections;
    std::uint16_t port = 0;

    mutable std::mutex mutex;
    int handshakeStatus = 101;
    std::vector<RecordedRequest> handshakes;
    std::vector<RecordedFrame> frames;
    std::vector<std::uint16_t> closeCodes;
    std::size_t pongs = 0;
    std::weak_ptr<Connection> latest;  // touched on the server's context only
};

namespace {

using State = LoopbackWebSocketServer::State;

// The session and side (0 host, 1 controller) a relay connection names in its target's query.
std::optional<std::pair<std::string, int>> relayParty(const std::string& target) {
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) return std::nullopt;
    const auto params = parsed->params();
    const auto session = params.find("sessionId");
    const auto role = params.find("role");
    if (session == params.end() || role == params.end() || !(*session).has_value || !(*role).has_value)
        return std::nullopt;
    const std::string side = (*role).value;
    if (side != "host" && side != "controller") return std::nullopt;
    return std::make_pair(std::string((*session).value), side == "host" ? 0 : 1);
}

std::optional<std::string> receiptFor(const RecordedFrame& frame) {
    const auto value = nlohmann::json::parse(frame.payload, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    const auto id = value.find("deliveryId");
    if (id == value.end() || !id->is_string()) return std::nullopt;
    nlohmann::json receipt{{"type", "signalDeliveryReceipt"}, {"deliveryId", *id}};
    if (const auto version = value.find("protocolVersion"); version != value.end()) receipt["protocolVersion"] = *version;
    return receipt.dump();
}

template <class Ws>
class ConnectionOf : public Connection, public std::enable_shared_from_this<ConnectionOf<Ws>> {
public:
    template <class... Args>
    explicit ConnectionOf(std::shared_ptr<State> state, Args&&... args)
        : state_(std::move(state)), ws_(withhold, std::forward<Args>(args)...) {}

    Ws& ws() { return ws_; }

    // Commands may come before the opening handshake is done; they wait for it.
    void markOpen() {
        open_ = true;
        startPump();
    }

    void send(bool text, std::string payload) override { enqueue(Message{text, std::move(payload)}); }
    void close(std::uint16_t code, std::string reason) override { enqueue(Close{code, std::move(reason)}); }
    void ping() override { enqueue(Ping{}); }
    void drop() override {
        error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
    }

    asio::awaitable<void> readLoop() {
        beast::flat_buffer buffer;
        for (;;) {
            error_code ec;
            co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == websocket::error::closed) {
                std::scoped_lock lock(state_->mutex);
                state_->closeCodes.push_back(static_cast<std::uint16_t>(ws_.reason().code));
            }
            if (ec) co_return;
            RecordedFrame frame{ws_.got_text(), beast::buffers_to_string(buffer.data())};
            buffer.consume(buffer.size());
            {
                std::scoped_lock lock(state_->mutex);
                state_->frames.push_back(frame);
            }
            if (state_->echo) send(frame.text, frame.payload);
            if (party_) forward(frame);
        }
    }

    // Joins the relay as one side of its session; what waited for this side goes out first.
    void joinRelay(std::pair<std::string, int> party) {
        party_ = std::move(party);
        RelaySession& session = state_->relaySessions[party_->first];
        session.side[party_->second] = this->shared_from_this();
        auto& waiting = session.waiting[party_->second];
        for (RecordedFrame& frame : waiting) send(frame.text, std::move(frame.payload));
        waiting.clear();
    }

private:
    void forward(const RecordedFrame& frame) {
        RelaySession& session = state_->relaySessions[party_->first];
        const int other = 1 - party_->second;
        if (const auto peer = session.side[other].lock()) {
            peer->send(frame.text, frame.payload);
        } else {
            session.waiting[other].push_back(frame);
        }
        if (auto receipt = receiptFor(frame)) send(true, std::move(*receipt));
    }

public:

private:
    struct Message {
        bool text;
        std::string payload;
    };
    struct Close {
        std::uint16_t code;
        std::string reason;
    };
    struct Ping {};
    using Outbound = std::variant<Message, Close, Ping>;

    void enqueue(Outbound item) {
        queue_.push_back(std::move(item));
        startPump();
    }

    void startPump() {
        if (writing_ || !open_ || queue_.empty()) return;
        writing_ = true;
        asio::co_spawn(ws_.get_executor(), pump(this->shared_from_this()), asio::detached);
    }

    static asio::awaitable<void> pump(std::shared_ptr<ConnectionOf> self) {
        while (!self->queue_.empty()) {
            Outbound item = std::move(self->queue_.front());
            self->queue_.pop_front();
            error_code ec;
            if (auto* m = std::get_if<Message>(&item)) {
                self->ws_.text(m->text);
                co_await self->ws_.async_write(asio::buffer(m->payload), asio::redirect_error(asio::use_awaitable, ec));
            } else if (std::holds_alternative<Ping>(item)) {
                co_await self->ws_.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
            } else {
                auto& c = std::get<Close>(item);
                co_await self->ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(c.code), c.reason),
                                               asio::redirect_error(asio::use_awaitable, ec));
            }
            if (ec) break;
        }
        self->queue_.clear();
        self->writing_ = false;
    }

    std::shared_ptr<State> state_;
    Ws ws_;
    std::optional<std::pair<std::string, int>> party_;
    std::deque<Outbound> queue_;
    bool writing_ = false;
    bool open_ = false;
};

// Reads the opening request itself, so it can be recorded and refused with a scripted status.
template <class Stream>
asio::awaitable<void> serveWebSocket(std::shared_ptr<State> state, std::shared_ptr<ConnectionOf<Stream>> conn) {
    auto& ws = conn->ws();
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    error_code ec;
    co_await http::async_read(ws.next_layer(), buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    int status;
    {
        std::scoped_lock lock(state->mutex);
        const SSL* ssl = nullptr;
        if constexpr (std::is_same_v<Stream, websocket::stream<PongFilter<beast::ssl_stream<tcp::socket>>>>) {
            ssl = ws.next_layer().next_layer().native_handle();
        }
        state->handshakes.push_back(detail::recordRequest(request, ssl));
        status = state->handshakeStatus;
    }
    if (status != 101) {
        http::response<http::string_body> refusal{static_cast<http::status>(status), 11};
        refusal.keep_alive(false);
        refusal.prepare_payload();
        co_await http::async_write(ws.next_layer(), refusal, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }
    // Latest before the 101 goes out: a client that has opened can script this connection at once.
    state->latest = conn;
    ws.control_callback([state](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::pong) return;
        std::scoped_lock lock(state->mutex);
        ++state->pongs;
    });
    co_await ws.async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    conn->markOpen();
    if (state->relay) {
        if (auto party = relayParty(std::string(request.target()))) conn->joinRelay(std::move(*party));
    }
    co_await conn->readLoop();
}

using PlainWs = websocket::stream<PongFilter<tcp::socket>>;
using TlsWs = websocket::stream<PongFilter<beast::ssl_stream<tcp::socket>>>;

asio::awaitable<void> serveConnection(std::shared_ptr<State> state, tcp::socket socket) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (!state->tls) {
        auto conn = std::make_shared<ConnectionOf<PlainWs>>(state, std::move(socket));
        auto id = state->connections.add([conn] { conn->drop(); });
        co_await serveWebSocket(state, conn);
        state->connections.remove(id);
        co_return;
    }
    auto conn = std::make_shared<ConnectionOf<TlsWs>>(state, std::move(socket), *state->tls);
    auto id = state->connections.add([conn] { conn->drop(); });
    error_code ec;
    co_await conn->ws().next_layer().next_layer().async_handshake(asio::ssl::stream_base::server,
                                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_await serveWebSocket(state, conn);
    state->connections.remove(id);
}

asio::awaitable<void> acceptLoop(std::shared_ptr<State> state) {
    for (;;) {
        error_code ec;
        auto socket = co_await state->acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (!co_await acceptsAgainAfter(ec, state->acceptor->is_open())) co_return;
            continue;
        }
        asio::co_spawn(state->acceptor->get_executor(), serveConnection(state, std::move(socket)), asio::detached);
    }
}

}  // namespace

LoopbackWebSocketServer::LoopbackWebSocketServer() : LoopbackWebSocketServer(Options{}) {}

LoopbackWebSocketServer::LoopbackWebSocketServer(Options options)
    : runner_(std::make_unique<detail::LoopbackContext>(options.context)), state_(std::make_shared<State>(options)) {
    state_->acceptor.emplace(detail::listenOnLoopback(runner_->context()));
    state_->port = state_->acceptor->local_endpoint().port();
    asio::co_spawn(runner_->context(), acceptLoop(state_), asio::detached);
    runner_->start();
}

LoopbackWebSocketServer::~LoopbackWebSocketServer() {
    auto state = state_;
    runner_->run([state] {
        error_code ignored;
        state->acceptor->close(ignored);
        state->connections.closeAll();
    });
}

void LoopbackWebSocketServer::setHandshakeStatus(int status) {
    std::scoped_lock lock(state_->mutex);
    state_->handshakeStatus = status;
}

std::uint16_t LoopbackWebSocketServer::port() const { return state_->port; }

std::string LoopbackWebSocketServer::url(std::string_view path) const { return url("127.0.0.1", path); }

std::string LoopbackWebSocketServer::url(const std::string& host, std::string_view path) const {
    return detail::loopbackUrl(state_->tls ? "wss" : "ws", host, state_->port, path);
}

namespace {
template <class F>
void onLatest(detail::LoopbackContext& runner, const std::shared_ptr<State>& state, F f) {
    runner.run([state, f = std::move(f)]() mutable {
        if (auto conn = state->latest.lock()) f(*conn);
    });
}
}  // namespace

void LoopbackWebSocketServer::sendText(std::string text) {
    onLatest(*runner_, state_, [text = std::move(text)](Connection& c) mutable { c.send(true, std::move(text)); });
}

void LoopbackWebSocketServer::sendBinary(std::string bytes) {
    onLatest(*runner_, state_, [bytes = std::move(bytes)](Connection& c) mutable { c.send(false, std::move(bytes)); });
}

void LoopbackWebSocketServer::close(std::uint16_t code, std::string reason) {
    onLatest(*runner_, state_, [code, reason = std::move(reason)](Connection& c) mutable { c.close(code, std::move(reason)); });
}

void LoopbackWebSocketServer::ping() {
    onLatest(*runner_, state_, [](Connection& c) { c.ping(); });
}

std::size_t LoopbackWebSocketServer::pongs() const {
    std::scoped_lock lock(state_->mutex);
    return state_->pongs;
}

void LoopbackWebSocketServer::drop() {
    onLatest(*runner_, state_, [](Connection& c) { c.drop(); });
}

void LoopbackWebSocketServer::withholdPongs(bool withhold) {
    onLatest(*runner_, state_, [withhold](Connection& c) { c.withhold->store(withhold); });
}

std::vector<RecordedRequest> LoopbackWebSocketServer::handshakes() const {
    std::scoped_lock lock(state_->mutex);
    return state_->handshakes;
}

std::vector<RecordedFrame> LoopbackWebSocketServer::frames() const {
    std::scoped_lock lock(state_->mutex);
    return state_->frames;
}

std::vector<std::uint16_t> LoopbackWebSocketServer::closeCodes() const {
    std::scoped_lock lock(state_->mutex);
    return state_->closeCodes;
}

}  // namespace lumorra::testing
