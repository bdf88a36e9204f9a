/*
 * Gives tests a client for a Unix-domain control socket and a peer verifier whose verdict the test
 * chooses. The client connects on construction and then works without blocking: writing queues
 * bytes and sends what fits, poll() sends more and gathers what has arrived, and nextFrame() cuts
 * whole frames from the gathered bytes. A test therefore alternates poll() with running the
 * server. The end of the stream is noticed in poll() alone.
 */
#pragma once

#include "LumorraRemoteMac/control/HostAgentPeerVerifier.h"
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::testing {

namespace fs = std::filesystem;
using ControlBytes = std::vector<std::uint8_t>;

// The call count is atomic so it can be read while verify() runs on another thread. The verdict is
// a plain field, so set it before a verification can start.
class ScriptedVerifier final : public host::HostAgentPeerVerifier {
public:
    host::HostAgentPeerVerdict verify(int) const override {
        ++calls;
        return verdict;
    }
    host::HostAgentPeerVerdict verdict = host::HostAgentPeerAccepted{};
    mutable std::atomic<int> calls = 0;
};

// A test-written agent of a control socket: a blocking connect, then non-blocking reads gathered by poll().
class ControlSocketClient {
public:
    explicit ControlSocketClient(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The extra byte is the terminator. The path must fit in sun_path together with it.
        std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
        // Connects while the descriptor still blocks, so the outcome is settled here and
        // connected() needs no later update.
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~ControlSocketClient() { close(); }
    ControlSocketClient(const ControlSocketClient&) = delete;
    ControlSocketClient& operator=(const ControlSocketClient&) = delete;

    bool connected() const { return connected_; }
    // Swapping in -1 makes a second call do nothing, which the destructor relies on after an
    // explicit close().
    void close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

    // Writes what the socket takes now; poll() writes the rest, so the test thread can run the server.
    void write(const ControlBytes& bytes) {
        outbox_.insert(outbox_.end(), bytes.begin(), bytes.end());
        flush();
    }
    // Ends what this side sends; replies can still arrive.
    void finishWriting() { ::shutdown(fd_, SHUT_WR); }
    void sendFrame(std::string_view json) { write(protocol::AgentControlFrameLength::encode(ControlBytes(json.begin(), json.end()))); }

    // Takes in what has arrived.
    void poll() {
        flush();
        std::uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                received_.insert(received_.end(), chunk, chunk + n);
                total_ += static_cast<std::size_t>(n);
            } else {
                // EAGAIN means nothing more has arrived yet. EINTR also just returns, and the next
                // poll() reads on. A zero read or another error marks the end.
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) ended_ = true;
                return;
            }
        }
    }
    bool ended() const { return ended_; }
    std::size_t total() const { return total_; }
    std::optional<std::string> nextFrame() {
        if (received_.size() < 4) return std::nullopt;
        // The length is big-endian and does not count its own four bytes. A prefix of 0, 0, 1, 2
        // means 258, so the frame is whole once 262 bytes are here.
        const std::uint32_t length = (std::uint32_t{received_[0]} << 24) | (std::uint32_t{received_[1]} << 16) |
                                     (std::uint32_t{received_[2]} << 8) | received_[3];
        if (received_.size() < 4 + length) return std::nullopt;
        std::string body(received_.begin() + 4, received_.begin() + 4 + length);
        received_.erase(received_.begin(), received_.begin() + 4 + length);
        return body;
    }

private:
    void flush() {
        while (!outbox_.empty()) {
            const ssize_t n = ::send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
            // Unsent bytes stay in the outbox in order. MSG_NOSIGNAL turns a write to a closed
            // peer into an error here instead of a signal that would end the test process.
            if (n <= 0) return;
            outbox_.erase(outbox_.begin(), outbox_.begin() + n);
        }
    }

    int fd_;
    ControlBytes outbox_;
    bool connected_ = false;
    bool ended_ = false;
    // Counts all bytes read, and taking frames out does not lower it.
    std::size_t total_ = 0;
    ControlBytes received_;
};

}  // namespace lumorra::testing
