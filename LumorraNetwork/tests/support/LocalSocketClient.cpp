/*
 * Talks over a Unix stream socket to a server that runs on the same thread. A blocking call would
 * stop that server, so the connected descriptor is non-blocking and the waits alternate pump_ with
 * a poll of at most one millisecond. Received bytes gather in buffer_, from which line() cuts and
 * pending() copies, while ended_ records the end of the stream or a failed read.
 */
#include "tests/support/LocalSocketClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace lumorra::network::testing {

namespace {

// The bound holds for one call, not for the whole test.
constexpr auto kBound = std::chrono::seconds(20);

// Waits until the socket can go on, or a millisecond has passed so the server's side can be pumped.
void awaitSocket(int fd, short events) {
    // The result of the poll is not needed: callers try the send or read again and learn the state
    // from that.
    pollfd ready{fd, events, 0};
    ::poll(&ready, 1, 1);
}

}  // namespace

LocalSocketClient::LocalSocketClient(const std::filesystem::path& path, std::function<void()> pump)
    : pump_(std::move(pump)) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is held back, so the path is always
    // zero-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Done while the socket still blocks, so the result is final. A stream connect completes in
    // the listener's backlog, before the server accepts, and so needs no pump.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Stored after every step has passed, so connected() stays false on the early returns.
    fd_ = fd;
}

LocalSocketClient::~LocalSocketClient() {
    if (fd_ >= 0) ::close(fd_);
}

void LocalSocketClient::send(const std::string& bytes) {
    std::size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR) return;
        pump_();
        awaitSocket(fd_, POLLOUT);
    }
}

void LocalSocketClient::finishSending() { ::shutdown(fd_, SHUT_WR); }

bool LocalSocketClient::readSome() {
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    // Zero bytes mean the server ended its side. EAGAIN and EINTR only mean nothing yet; any other
    // error counts as the end.
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) ended_ = true;
    return false;
}

std::optional<std::string> LocalSocketClient::line() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    for (;;) {
        // The buffer is searched before ended_ is looked at, so lines that came before the close
        // are still returned. With "a\nb" and a close, the calls give "a", then nullopt, and "b"
        // stays in the buffer.
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string text = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return text;
        }
        if (ended_ || std::chrono::steady_clock::now() > deadline) return std::nullopt;
        pump_();
        if (!readSome()) awaitSocket(fd_, POLLIN);
    }
}

// Bytes read during the wait go into buffer_, where line() and pending() still find them.
bool LocalSocketClient::closedByServer() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
        pump_();
        if (!readSome()) awaitSocket(fd_, POLLIN);
    }
    return ended_;
}

// Copies the buffer without emptying it, so a second call returns the same bytes again, plus any
// new ones.
std::string LocalSocketClient::pending() {
    pump_();
    while (readSome()) {
    }
    return buffer_;
}

}  // namespace lumorra::network::testing
