/*
 * Sends one HTTP/1.1 request over a fresh connection, to a Unix socket or a loopback TCP port, and
 * decodes the answer. exchange() connects, checks who holds the other end, writes the serialized
 * request and reads until the decoder has enough: the whole body, or just the head when streaming.
 * For a stream, the socket and its decoder then pass to a LineStream, whose next() goes on reading
 * where exchange() stopped. Connect, write and read failures become LumorraAgentTransportError,
 * while cancellation passes through unchanged.
 */
#include "LumorraMacKit/harness/LumorraComputerUnixHTTP.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraMacKit/harness/LumorraAgentTransportError.h"

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace lumorra::mackit {

namespace asio = boost::asio;
using Socket = asio::generic::stream_protocol::socket;

namespace {

// The size test comes first because std::equal takes no end for `b` and would read past a shorter
// one. The characters are compared as unsigned char, since std::tolower is undefined for negative
// values.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The kernel's word on who listens at the other end of a connected Unix socket.
bool listenerIsThisUser(Socket& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // When the kernel gives no credentials the listener counts as someone else's, so exchange()
    // refuses it.
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::geteuid();
}

// One read on the connection; 0 for the end of the stream. A time-out or failure is `failure`.
asio::awaitable<std::size_t> readSome(Socket& socket, std::span<std::uint8_t> into, core::Duration timeout,
                                      core::Clock& clock, const LumorraAgentTransportError& failure) {
    try {
        auto read = socket.async_read_some(asio::buffer(into.data(), into.size()), asio::use_awaitable);
        co_return co_await core::withTimeout(std::move(read), timeout, clock);
    } catch (const boost::system::system_error& e) {
        // The end of the stream is an ordinary result, not a failure: the decoder decides whether
        // the answer may end there.
        if (e.code() == asio::error::eof) co_return 0;
        // Cancellation must leave as it came; turned into `failure`, a cancelled caller would take
        // it for a broken connection.
        if (core::isCancellation(e)) throw;
    } catch (const std::exception& e) {
        if (core::isCancellation(e)) throw;
    }
    throw failure;
}

}  // namespace

// What a stream needs to go on reading after exchange() has returned. The clock is held by
// reference, so it must outlive the stream.
struct LumorraComputerUnixHTTP::LineStream::State {
    State(Socket s, core::Duration t, core::Clock& c) : socket(std::move(s)), decoder(true), timeout(t), clock(c) {}

    Socket socket;
    ComputerUnixHTTPResponseDecoder decoder;
    core::Duration timeout;
    core::Clock& clock;
};

LumorraComputerUnixHTTP::LineStream::LineStream() = default;
LumorraComputerUnixHTTP::LineStream::LineStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
LumorraComputerUnixHTTP::LineStream::~LineStream() = default;
LumorraComputerUnixHTTP::LineStream::LineStream(LineStream&&) noexcept = default;
LumorraComputerUnixHTTP::LineStream& LumorraComputerUnixHTTP::LineStream::operator=(LineStream&&) noexcept = default;

asio::awaitable<std::optional<std::string>> LumorraComputerUnixHTTP::LineStream::next() {
    // No state means a default-constructed or moved-from stream, or one that has ended or failed;
    // all of them answer "no more lines".
    if (!state_) co_return std::nullopt;
    // This second owner keeps the decoder alive until the coroutine ends, so `ready` below stays
    // valid when state_ is reset.
    const std::shared_ptr<State> state = state_;
    std::array<std::uint8_t, 8192> piece{};
    const LumorraAgentTransportError failure = LumorraAgentTransportError::streamFailed();
    try {
        // Lines already decoded are handed out before the socket is read again, including those
        // that arrived in the same read as the head. One read may bring three lines; the next two
        // calls then return without waiting.
        while (state->decoder.lines().empty() && !state->decoder.done()) {
            const std::size_t got = co_await readSome(state->socket, piece, state->timeout, state->clock, failure);
            if (got == 0) state->decoder.finish();
            else state->decoder.feed(std::span<const std::uint8_t>(piece.data(), got));
        }
    } catch (...) {
        // A failure is thrown once: the state is dropped, and a later call returns nullopt.
        state_.reset();
        throw;
    }
    auto& ready = state->decoder.lines();
    if (ready.empty()) {
        state_.reset();
        co_return std::nullopt;
    }
    std::string line = std::move(ready.front());
    ready.pop_front();
    co_return line;
}

std::string ComputerUnixHTTPRequest::url() const {
    std::string text = "http://" + std::string(LumorraComputerUnixHTTP::localHost) + (path.empty() ? "/" : path);
    if (!query.empty()) text += "?" + query;
    return text;
}

// Writes the request as it goes on the wire. A GET of "/v2/runtime" with query "a=1" starts "GET
// /v2/runtime?a=1 HTTP/1.1"; an empty path becomes "/", as in url().
std::string LumorraComputerUnixHTTP::serialize(const ComputerUnixHTTPRequest& request) {
    std::string out = request.method.value_or("GET");
    out += ' ';
    out += request.path.empty() ? "/" : request.path;
    if (!request.query.empty()) out += "?" + request.query;
    out += " HTTP/1.1\r\nHost: ";
    out += localHost;
    out += "\r\n";
    for (const auto& [name, value] : request.headers) {
        // Host and Connection are written here, so the caller's own are dropped to avoid sending
        // them twice. With a body, the same goes for Content-Length, which is counted from the
        // bytes really sent.
        if (sameName(name, "host") || sameName(name, "connection")) continue;
        if (request.body && sameName(name, "content-length")) continue;
        out += name + ": " + value + "\r\n";
    }
    out += "Connection: close\r\n";
    if (request.body) out += "Content-Length: " + std::to_string(request.body->size()) + "\r\n";
    out += "\r\n";
    if (request.body) out.append(request.body->begin(), request.body->end());
    return out;
}

asio::awaitable<LumorraComputerUnixHTTP::Parsed> LumorraComputerUnixHTTP::exchange(
    std::string socketPath, ComputerUnixHTTPRequest request, core::Duration timeout, bool stream, core::Clock& clock) {
    // With no loopback port set, an empty path cannot fall back to TCP and ends as unreachable.
    Endpoint endpoint{.socketPath = std::move(socketPath), .loopbackPort = std::nullopt, .connectionIsOurs = {}};
    co_return co_await exchange(std::move(endpoint), std::move(request), timeout, stream, clock);
}

asio::awaitable<LumorraComputerUnixHTTP::Parsed> LumorraComputerUnixHTTP::exchange(
    Endpoint endpoint, ComputerUnixHTTPRequest request, core::Duration timeout, bool stream, core::Clock& clock) {
    // A caller cancelled beforehand gets the cancellation error before a socket is opened.
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) std::rethrow_exception(core::cancellationError());

    const auto executor = co_await asio::this_coro::executor;
    Socket socket(executor);
    // The Unix socket wins when both are given; TCP is used just for an empty path with a port.
    const bool overTcp = endpoint.socketPath.empty() && endpoint.loopbackPort;
    if (!overTcp && (endpoint.socketPath.empty() || endpoint.socketPath.size() > socketPathLimit)) {
        throw LumorraAgentTransportError::unreachable();
    }
    // TCP has no peer credentials to ask the kernel for, so the caller must bring the check;
    // without one, no connection is tried.
    if (overTcp && !endpoint.connectionIsOurs) throw LumorraAgentTransportError::unreachable();
    try {
        asio::generic::stream_protocol::endpoint target =
            overTcp ? asio::generic::stream_protocol::endpoint(
                          asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), *endpoint.loopbackPort))
                    : asio::generic::stream_protocol::endpoint(asio::local::stream_protocol::endpoint(endpoint.socketPath));
        auto connect = socket.async_connect(target, asio::use_awaitable);
        // The time-out covers one step, not the whole exchange. With 3 seconds, connecting,
        // writing and each read may take up to 3 seconds apiece.
        co_await core::withTimeout(std::move(connect), timeout, clock);
    } catch (const std::exception& e) {
        if (core::isCancellation(e)) throw;
        throw LumorraAgentTransportError::unreachable();
    }
    // The other end, before the request (and its token) goes out.
    if (overTcp ? !endpoint.connectionIsOurs(socket.native_handle()) : !listenerIsThisUser(socket)) {
        throw LumorraAgentTransportError::unreachable();
    }

    // The write refers to these bytes without copying them, so they have to live in the coroutine
    // frame until it completes.
    const std::string bytes = serialize(request);
    try {
        auto write = asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
        co_await core::withTimeout(std::move(write), timeout, clock);
    } catch (const std::exception& e) {
        if (core::isCancellation(e)) throw;
        throw LumorraAgentTransportError::streamFailed();
    }

    // The state owns the socket in both modes. Without streaming it is released when this function
    // returns, which closes the connection.
    auto state = std::make_shared<LineStream::State>(std::move(socket), timeout, clock);
    ComputerUnixHTTPResponseDecoder collected(false);
    // A stream must use the state's own decoder: a read that completes the head may also hold the
    // first lines, and these would be lost to next() in a separate one.
    ComputerUnixHTTPResponseDecoder& decoder = stream ? state->decoder : collected;
    std::array<std::uint8_t, 8192> piece{};
    while (stream ? !decoder.headDone() : !decoder.done()) {
        // Until the whole head is in, a broken connection means the runtime was not reached.
        const LumorraAgentTransportError failure = decoder.headDone() ? LumorraAgentTransportError::streamFailed()
                                                                      : LumorraAgentTransportError::unreachable();
        const std::size_t got = co_await readSome(state->socket, piece, timeout, clock, failure);
        if (got == 0) decoder.finish();
        else decoder.feed(std::span<const std::uint8_t>(piece.data(), got));
    }
    Parsed parsed;
    parsed.response = decoder.head();
    parsed.response.url = request.url();
    if (stream) {
        parsed.lines = LineStream(std::move(state));
    } else {
        parsed.body = collected.takeBody();
    }
    co_return parsed;
}

}  // namespace lumorra::mackit
