/*
 * Gives a test a real UDP endpoint on loopback. The constructor binds it and learns its port,
 * which the test hands to the code it exercises; datagrams are then read with receive() or next()
 * and answered with sendTo(), using the sender's port from the datagram.
 */
#pragma once

#include "LumorraCore/testing/Eventually.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc::testing {

// A plain non-blocking datagram socket on a loopback address, standing in for a server or a peer.
class LoopbackDatagramSocket {
public:
    using Bytes = std::vector<std::uint8_t>;
    struct Datagram {
        Bytes bytes;
        std::uint16_t fromPort = 0;
    };

    // Port 0 lets the kernel pick a free one, so tests running side by side do not collide.
    explicit LoopbackDatagramSocket(const char* address = "127.0.0.1", std::uint16_t port = 0)
        : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0)) {
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_port = htons(port);
        EXPECT_EQ(::inet_pton(AF_INET, address, &bound.sin_addr), 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0) << address;
        socklen_t length = sizeof bound;
        // Reads the bound address back, since with port 0 the number is known only after the bind.
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length), 0);
        port_ = ntohs(bound.sin_port);
    }
    ~LoopbackDatagramSocket() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    LoopbackDatagramSocket(const LoopbackDatagramSocket&) = delete;
    LoopbackDatagramSocket& operator=(const LoopbackDatagramSocket&) = delete;

    std::uint16_t port() const { return port_; }

    bool hasDatagram() const {
        // A timeout of 0 makes poll return at once.
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }

    // One datagram queued now, or none.
    std::optional<Datagram> receive() const {
        std::array<std::uint8_t, 1024> buffer{};
        sockaddr_in source{};
        socklen_t length = sizeof source;
        const ssize_t count =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source), &length);
        // An empty queue gives -1 on this non-blocking socket, hence none. A datagram without
        // payload gives 0 and comes back with empty bytes. Anything beyond the 1,024 bytes of the
        // buffer is cut off.
        if (count < 0) return std::nullopt;
        return Datagram{Bytes(buffer.begin(), buffer.begin() + count), ntohs(source.sin_port)};
    }

    // The next datagram, once it has arrived (loopback delivery may lag the send).
    std::optional<Datagram> next() const {
        if (!lumorra::testing::eventually([&] { return hasDatagram(); })) return std::nullopt;
        return receive();
    }

    // To `port` on 127.0.0.1.
    void sendTo(const Bytes& datagram, std::uint16_t port) const {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // ASSERT_EQ returns from the function it stands in, which works here because sendTo()
        // returns void.
        ASSERT_EQ(::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                           sizeof target),
                  static_cast<ssize_t>(datagram.size()));
    }

private:
    int fd_;
    std::uint16_t port_ = 0;
};

}  // namespace lumorra::webrtc::testing
