#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// The one IPv4 datagram socket of NAT traversal: bound to a port of 0.0.0.0, it sends whole datagrams
// to a dotted address or a name and waits a bounded time for one datagram. It knows nothing of the
// payloads. Failures are core::PosixError; only a failed bind closes the descriptor.
//
// Address and port reuse are on. On Linux a second socket binds a UDP port only when the socket already
// holding it also set a reuse option, and incoming datagrams of that port may then reach either one:
// a caller that mirrors a port with a second socket must expect its replies on both.
//
// No lock: each holder uses a socket from one task at a time. Nothing here blocks the caller's
// executor: readiness is awaited on the io_context of `io`, and resolving a name runs on the blocking
// pool (a numeric address is read at once).
class RemoteUdpSocket : public std::enable_shared_from_this<RemoteUdpSocket> {
public:
    struct Datagram {
        std::vector<std::uint8_t> payload;
        std::string host;  // dotted quad
        std::uint16_t port = 0;

        bool operator==(const Datagram&) const = default;
    };

    static constexpr std::size_t receiveBufferSize = 512;

    // Binds a new socket to `port` (0: one the system chooses). Readiness waits run on `io`'s
    // io_context, name lookups on `blocking`, receive time-outs on `clock`.
    static std::shared_ptr<RemoteUdpSocket> bind(std::uint16_t port, core::asio::any_io_executor io,
                                                 core::asio::any_io_executor blocking,
                                                 core::Clock& clock = core::defaultClock());

    RemoteUdpSocket(const RemoteUdpSocket&) = delete;
    RemoteUdpSocket& operator=(const RemoteUdpSocket&) = delete;
    ~RemoteUdpSocket();

    // The port actually bound, in host byte order; never 0.
    std::uint16_t localPort() const noexcept { return localPort_; }
    // The descriptor, -1 once closed.
    int descriptor() const noexcept { return fd_; }

    // Sends `payload` as one datagram; succeeds only when the system took all of it.
    core::asio::awaitable<void> send(std::vector<std::uint8_t> payload, std::string host, std::uint16_t port);

    // One datagram of at most 512 bytes (a longer one is cut), or absent when none arrived within
    // `timeoutMs` or nothing could be read (an empty datagram, a read error). 0 only checks; a
    // negative time-out waits without limit. Fails only when the wait itself fails.
    core::asio::awaitable<std::optional<Datagram>> receive(std::int32_t timeoutMs);

    // Closes the descriptor once; later calls do nothing.
    void close() noexcept;

private:
    RemoteUdpSocket(int fd, std::uint16_t localPort, core::asio::any_io_executor io, core::asio::any_io_executor blocking,
                    core::Clock& clock);

    // One non-blocking recvfrom.
    std::optional<Datagram> readNow() const;
    // True once the descriptor is readable (or was closed meanwhile); a failed wait is a PosixError.
    core::asio::awaitable<bool> readable();
    // False once `timeoutMs` have passed on the clock.
    core::asio::awaitable<bool> elapsed(std::int32_t timeoutMs) const;

    int fd_;
    std::uint16_t localPort_;
    core::asio::any_io_executor blocking_;
    core::Clock* clock_;
    // Watches fd_ for readiness only; it never reads, and it gives the descriptor back before close().
    core::asio::posix::stream_descriptor watcher_;
};

}  // namespace lumorra::webrtc
