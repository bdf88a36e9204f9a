/*
 * Accepts connections on the listening socket and runs one request and one answer over each. The
 * accept loop waits for readiness, takes a descriptor and hands it to admit, which wraps it in a
 * socket and spawns a coroutine that checks the peer, reads a line, asks the supervisor and writes
 * the reply. The loop and these coroutines share one State through a shared_ptr, so it lives until
 * the last of them ends, even past the server object. The supervisor, acceptor and clock in it are
 * plain references that their owner must keep alive.
 */
#include "LaunchdServer.h"

#include "LaunchSupervisor.h"
#include "LaunchdSocket.h"

#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/net/AcceptBackoff.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace lumorra::launchd {

namespace asio = boost::asio;
using Local = asio::local::stream_protocol;

struct LaunchdServer::State {
    LaunchSupervisor& supervisor;
    Acceptor& acceptor;
    core::Clock& clock;
    AcceptCall accept;
    PeerCall peer;
    // Connections being served now; Place alone changes it, and admit compares it with the cap.
    std::size_t open = 0;
};

namespace {

// Counts a connection from its acceptance to its end.
struct Place {
    // The parameter has been moved from when this body runs, so the count is raised through the
    // member. Copying is deleted because a copy would lower the count twice.
    explicit Place(std::shared_ptr<LaunchdServer::State> state) : state(std::move(state)) { ++this->state->open; }
    ~Place() { --state->open; }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    std::shared_ptr<LaunchdServer::State> state;
};

asio::awaitable<std::string> readRequest(Local::socket& socket) {
    // The buffer's limit is the request's limit: once it is full without a newline the read fails,
    // and the exception ends the connection.
    asio::streambuf buffer(LaunchdServer::maximumRequestBytes);
    co_await asio::async_read_until(socket, buffer, '\n', asio::use_awaitable);
    std::string line(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    // The read may have brought in bytes after the newline; they are dropped, as a connection
    // carries one request.
    line.resize(line.find('\n'));
    co_return line;
}

asio::awaitable<void> writeAnswer(Local::socket& socket, const std::string& answer) {
    co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
}

asio::awaitable<void> serveOne(std::shared_ptr<LaunchdServer::State> state, std::shared_ptr<Local::socket> socket) {
    const Place place(state);
    // An unknown peer is an empty optional, which is unequal to each uid, so it is turned away
    // like another user.
    if (state->peer(socket->native_handle()) != ::getuid()) co_return;
    std::string line;
    try {
        auto reading = readRequest(*socket);
        line = co_await core::withTimeout(std::move(reading), LaunchdServer::requestLimit, state->clock);
    } catch (const std::exception&) {
        co_return;  // closed, too long, or too slow: no answer
    }
    std::optional<std::vector<std::string>> arguments = decodeRequest(line);
    // Stands as the answer when the line does not decode, so the client still gets a status.
    Reply reply{LaunchSupervisor::badRequest, ""};
    // No time limit covers this call: the connection keeps its place for as long as the supervisor
    // takes.
    if (arguments) reply = co_await state->supervisor.handle(std::move(*arguments));
    const std::string answer = encodeReply(reply);
    // The request has been carried out by now, so a client that has gone or does not read loses
    // its answer and changes nothing else.
    try {
        auto writing = writeAnswer(*socket, answer);
        co_await core::withTimeout(std::move(writing), LaunchdServer::requestLimit, state->clock);
    } catch (const std::exception&) {
    }
}

// Serves one accepted descriptor: false when it could not be set up (it is closed then). One over the cap
// is closed at once, unanswered, and counts as handled.
bool admit(const std::shared_ptr<LaunchdServer::State>& state, int fd) {
    std::shared_ptr<Local::socket> socket;
    try {
        // Making the socket can throw before anything owns the descriptor, so it is closed by hand
        // and the exception passed on to the accept loop.
        socket = std::make_shared<Local::socket>(state->acceptor.get_executor());
    } catch (...) {
        ::close(fd);
        throw;
    }
    boost::system::error_code assigned;
    socket->assign(Local(), fd, assigned);
    if (assigned) {
        ::close(fd);
        return false;
    }
    // From here the socket owns the descriptor.
    if (state->open >= LaunchdServer::maximumConnections) return true;
    asio::co_spawn(state->acceptor.get_executor(), serveOne(state, std::move(socket)), asio::detached);
    return true;
}

}  // namespace

LaunchdServer::LaunchdServer(LaunchSupervisor& supervisor, Acceptor& acceptor, core::Clock& clock, AcceptCall accept,
                             PeerCall peer)
    : state_(std::make_shared<State>(State{supervisor, acceptor, clock, std::move(accept), std::move(peer)})) {
    if (!state_->peer) state_->peer = peerUser;
    if (!state_->accept) {
        // The error is returned as a negative number, as the loop expects it; close-on-exec keeps
        // the connection out of the jobs' processes.
        state_->accept = [](int listening) {
            const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            return fd < 0 ? -errno : fd;
        };
    }
}

std::size_t LaunchdServer::connections() const { return state_->open; }

asio::awaitable<void> LaunchdServer::run() {
    const std::shared_ptr<State> state = state_;
    core::AcceptBackoff backoff;
    boost::system::error_code ignored;
    // A connection that went away between the readiness and the accept must not block the loop.
    state->acceptor.native_non_blocking(true, ignored);
    for (;;) {
        // The wait hands its error back as a value, so closing the acceptor ends the loop by a
        // plain return and not by an exception.
        auto [waited] = co_await state->acceptor.async_wait(Acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
        if (!state->acceptor.is_open() || waited == asio::error::operation_aborted) co_return;
        const int fd = state->accept(state->acceptor.native_handle());
        // Nothing is left to serve after these, and they are no shortage, so the loop waits again
        // without touching the back-off.
        if (fd == -EAGAIN || fd == -EWOULDBLOCK || fd == -EINTR || fd == -ECONNABORTED) continue;
        std::string failure;
        if (fd < 0) {
            failure = "cannot accept a connection (" + std::string(std::strerror(-fd)) + ")";
        } else {
            try {
                if (admit(state, fd)) {
                    // Ends a run of failures, so the next one is logged again. A connection closed
                    // for being over the cap counts here too.
                    backoff.succeeded();
                    continue;
                }
                failure = "cannot set up a connection";
            } catch (const std::exception& error) {
                failure = "cannot set up a connection (" + std::string(error.what()) + ")";
            }
        }
        const core::AcceptBackoff::Step step = backoff.failed();
        if (step.startsEpisode) {
            std::cerr << "lumorra-launchd: " << failure << "; retrying with a growing pause" << std::endl;
        }
        // A connection that could not be accepted stays in the queue and keeps the descriptor
        // readable, so without this pause the loop would spin.
        co_await core::pauseAfterAcceptFailure(state->clock, step.wait);
    }
}

}  // namespace lumorra::launchd
