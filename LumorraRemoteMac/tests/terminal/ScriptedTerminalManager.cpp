/*
 * Plays the server end of a framed Unix-socket protocol without a thread of its own. The
 * constructor sets up the listener, accept() takes a connection, and frames then travel both ways
 * as a 4-byte length and a body. received() and clientClosed() both drain the socket into one
 * inbox, so asking whether the client has closed loses no frames. Sending runs the pump, which
 * must let the client read, or a full socket would stay full.
 */
#include "tests/terminal/ScriptedTerminalManager.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lumorra::testing {

std::vector<std::uint8_t> framed(std::string_view json) {
    const auto length = static_cast<std::uint32_t>(json.size());
    // The casts keep the low eight bits of each shift, highest byte first, so 258 bytes of JSON
    // give 0, 0, 1, 2.
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    frame.insert(frame.end(), json.begin(), json.end());
    return frame;
}

ScriptedTerminalManager::ScriptedTerminalManager(std::function<void()> pump, std::string socketName)
    : pump_(std::move(pump)) {
    // A writable array, because mkdtemp() replaces the X characters in place with the name it
    // created.
    char pattern[] = "/tmp/lumorra-tmgr-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    ::chmod(pattern, 0700);
    path_ = (folder_ / socketName).string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal size is refused as well, since the terminator copied below needs the last byte.
    if (path_.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
        throw std::runtime_error("the manager cannot listen");
    }
    ::chmod(path_.c_str(), 0600);
}

ScriptedTerminalManager::~ScriptedTerminalManager() {
    closeConnection();
    if (listener_ >= 0) ::close(listener_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool ScriptedTerminalManager::accept() {
    // A connection already held counts as success, and another client stays on the listener until
    // closeConnection() is called.
    if (connection_ >= 0) return true;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return connection_ >= 0;
}

void ScriptedTerminalManager::send(std::string_view json) {
    const std::vector<std::uint8_t> frame = framed(json);
    sendRaw(frame);
}

void ScriptedTerminalManager::sendRaw(std::span<const std::uint8_t> bytes) {
    // A failure here leaves this function but not the calling test, which goes on to its next
    // statement.
    ASSERT_GE(connection_, 0) << "no connection to send on";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pump_();
        } else {
            return;  // the client is gone; the test reads that elsewhere
        }
    }
    // Runs the client once more after the last byte, so it has had a chance to act on the frame
    // before the test continues.
    pump_();
}

void ScriptedTerminalManager::readAvailable() {
    if (connection_ < 0) return;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::recv(connection_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            inbox_.insert(inbox_.end(), chunk, chunk + n);
            continue;
        }
        // Would-block only means that nothing more is here now. A zero read or another error ends
        // the stream for good, and an interrupted read is tried again below.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) endOfStream_ = true;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

std::vector<std::string> ScriptedTerminalManager::received() {
    readAvailable();
    std::vector<std::string> frames;
    std::size_t offset = 0;
    while (inbox_.size() - offset >= 4) {
        const std::uint32_t length = (std::uint32_t{inbox_[offset]} << 24) | (std::uint32_t{inbox_[offset + 1]} << 16) |
                                     (std::uint32_t{inbox_[offset + 2]} << 8) | std::uint32_t{inbox_[offset + 3]};
        // The subtraction cannot wrap, since the loop condition guarantees four bytes. An
        // incomplete frame stays in the inbox: after one whole frame and 3 further bytes, one
        // frame is returned and the 3 bytes wait for the next call.
        if (inbox_.size() - offset - 4 < length) break;
        frames.emplace_back(inbox_.begin() + static_cast<std::ptrdiff_t>(offset + 4),
                            inbox_.begin() + static_cast<std::ptrdiff_t>(offset + 4 + length));
        offset += 4 + length;
    }
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(offset));
    return frames;
}

bool ScriptedTerminalManager::clientClosed() {
    readAvailable();
    return endOfStream_;
}

void ScriptedTerminalManager::stopReading() {
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RD);
}

void ScriptedTerminalManager::closeConnection() {
    if (connection_ >= 0) ::close(connection_);
    // Makes a repeated close harmless and lets accept() take another client.
    connection_ = -1;
}

}  // namespace lumorra::testing
