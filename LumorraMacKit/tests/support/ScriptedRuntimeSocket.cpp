/*
 * Serves scripted answers on a Unix socket, one request per connection, from coroutines on the
 * caller's io_context. The constructor binds the path and starts the accept loop, which spawns one
 * serve() per connection; serve() reads a whole request, records it, asks the script for a reply
 * and writes it. The coroutines and the public object share one State through shared_ptr, so they
 * can finish after the object is gone. State has no lock, so the context and the accessors belong
 * on one thread. Nothing is answered until the context runs.
 */
#include "tests/support/ScriptedRuntimeSocket.h"

#include "LumorraCore/testing/AcceptPause.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>

namespace lumorra::testing {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

struct ScriptedRuntimeSocket::State {
    State(asio::io_context& io, std::filesystem::path p, Script s)
        : path(std::move(p)), script(std::move(s)), acceptor(io) {}

    std::filesystem::path path;
    Script script;
    local::acceptor acceptor;
    std::vector<std::string> requests;
    std::size_t connections = 0;
    // Owns the accepted sockets until stop(). Without this a silent reply would close its
    // connection as soon as serve() returned.
    std::vector<std::shared_ptr<local::socket>> open;
};

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char above 127 can be.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

asio::awaitable<void> serve(std::shared_ptr<ScriptedRuntimeSocket::State> state, std::shared_ptr<local::socket> peer) {
    try {
        std::string received;
        char piece[4096];
        std::size_t headEnd;
        // A read may end anywhere, even inside the blank line, so the search runs again over
        // everything received.
        while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
            const std::size_t got = co_await peer->async_read_some(asio::buffer(piece), asio::use_awaitable);
            received.append(piece, got);
        }
        std::size_t length = 0;
        // The head is passed with its closing blank line because header() accepts a line only when
        // it ends in CRLF. A length that is not a number makes stoul throw, which ends the
        // connection before anything is recorded.
        if (const auto value = ScriptedRuntimeSocket::header(received.substr(0, headEnd + 4), "content-length")) {
            length = std::stoul(*value);
        }
        // With the blank line at offset 60 and a Content-Length of 5, reading goes on until 60 + 4
        // + 5 = 69 bytes are there.
        while (received.size() < headEnd + 4 + length) {
            const std::size_t got = co_await peer->async_read_some(asio::buffer(piece), asio::use_awaitable);
            received.append(piece, got);
        }
        state->requests.push_back(received);
        const ScriptedRuntimeSocket::Reply reply = state->script(received);
        if (reply.silent) co_return;
        // A piece size of 4 sends 10 bytes as 4, 4 and 2. The minimum of 1 keeps the step above
        // zero for an empty reply.
        const std::size_t step = reply.pieceSize == 0 ? std::max<std::size_t>(reply.bytes.size(), 1) : reply.pieceSize;
        for (std::size_t at = 0; at < reply.bytes.size(); at += step) {
            const std::size_t n = std::min(step, reply.bytes.size() - at);
            co_await asio::async_write(*peer, asio::buffer(reply.bytes.data() + at, n), asio::use_awaitable);
        }
        boost::system::error_code ignored;
        // Ends the sending side, so the client reads end of stream after the last byte although
        // `open` still holds the socket.
        peer->shutdown(local::socket::shutdown_send, ignored);
    } catch (const std::exception&) {
        // The client went away.
    }
}

asio::awaitable<void> acceptLoop(std::shared_ptr<ScriptedRuntimeSocket::State> state) {
    for (;;) {
        boost::system::error_code error;
        local::socket accepted = co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
        if (error) {
            if (!co_await acceptsAgainAfter(error, state->acceptor.is_open())) co_return;  // stopped
            continue;
        }
        auto peer = std::make_shared<local::socket>(std::move(accepted));
        // Counts accepted connections, including those that never send a full request.
        ++state->connections;
        state->open.push_back(peer);
        asio::co_spawn(state->acceptor.get_executor(), serve(state, peer), asio::detached);
    }
}

}  // namespace

ScriptedRuntimeSocket::ScriptedRuntimeSocket(asio::io_context& io, std::filesystem::path socketPath, Script script)
    : state_(std::make_shared<State>(io, std::move(socketPath), std::move(script))) {
    std::filesystem::create_directories(state_->path.parent_path());
    // Binding to a path that already exists fails, so a socket file left behind has to go first.
    std::filesystem::remove(state_->path);
    const local::endpoint endpoint(state_->path.string());
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    asio::co_spawn(io, acceptLoop(state_), asio::detached);
}

ScriptedRuntimeSocket::~ScriptedRuntimeSocket() { stop(); }

// Closing the acceptor and the peers makes their pending operations fail, which ends the
// coroutines when the context next runs. A second call, such as the destructor's after an explicit
// stop, does nothing more. The recorded requests stay readable.
void ScriptedRuntimeSocket::stop() {
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    for (const auto& peer : state_->open) peer->close(ignored);
    state_->open.clear();
    std::filesystem::remove(state_->path, ignored);
}

std::vector<std::string> ScriptedRuntimeSocket::requests() const { return state_->requests; }
std::size_t ScriptedRuntimeSocket::connections() const { return state_->connections; }
const std::filesystem::path& ScriptedRuntimeSocket::path() const { return state_->path; }

std::string ScriptedRuntimeSocket::answer(int status, const std::string& body, const core::HttpHeaders& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

std::string ScriptedRuntimeSocket::target(const std::string& request) {
    const std::size_t first = request.find(' ');
    // For "GET /health HTTP/1.1" the spaces are at 3 and 11, so the target is the 7 characters
    // from 4.
    const std::size_t second = request.find(' ', first + 1);
    return request.substr(first + 1, second - first - 1);
}

std::optional<std::string> ScriptedRuntimeSocket::header(const std::string& request, std::string_view name) {
    const std::string wanted = lowered(name);
    // `at` points at the CRLF before the line being read, so the request line is skipped. An empty
    // line ends the search, which keeps the body from being read as headers.
    std::size_t at = request.find("\r\n");
    while (at != std::string::npos && at + 2 < request.size()) {
        const std::size_t end = request.find("\r\n", at + 2);
        if (end == std::string::npos || end == at + 2) break;
        const std::string line = request.substr(at + 2, end - at - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && lowered(line.substr(0, colon)) == wanted) {
            std::string value = line.substr(colon + 1);
            // For a value of spaces alone find_first_not_of gives npos, and the erase then leaves
            // an empty string.
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
        at = end;
    }
    return std::nullopt;
}

}  // namespace lumorra::testing
