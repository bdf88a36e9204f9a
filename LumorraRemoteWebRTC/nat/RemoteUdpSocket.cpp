#include "nat/RemoteUdpSocket.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/errors/PosixError.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace lumorra::webrtc {

namespace asio = core::asio;

namespace {

[[noreturn]] void failClosing(int fd, const char* operation) {
    const int error = errno;
    ::close(fd);
    throw core::PosixError(error, operation);
}

struct Destination {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// The first IPv4 result of getaddrinfo, or none.
std::optional<Destination> resolve(const std::string& host, std::uint16_t port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = flags;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &results) != 0) return std::nullopt;
    std::optional<Destination> first;
    if (results != nullptr && results->ai_addr != nullptr && results->ai_addrlen <= sizeof(sockaddr_storage)) {
        first.emplace();
        std::memcpy(&first->address, results->ai_addr, results->ai_addrlen);
        first->length = results->ai_addrlen;
    }
    ::freeaddrinfo(results);
    return first;
}

}  // namespace

std::shared_ptr<RemoteUdpSocket> RemoteUdpSocket::bind(std::uint16_t port, asio::any_io_executor io,
                                                       asio::any_io_executor blocking, core::Clock& clock) {
    // Close-on-exec: the process starts helpers, which must not inherit the socket.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) throw core::PosixError(errno, "socket");

    // Linux hands a port-0 bind that asks for reuse a port another reusing socket of this user already
    // holds, and the two then split its datagrams. So an any-port bind takes a port of its own first and
    // allows sharing only afterwards; a chosen port asks for reuse before binding, to join its holder.
    const auto allowReuse = [fd] {
        const int on = 1;
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    };
    if (port != 0) allowReuse();
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) failClosing(fd, "bind");
    if (port == 0) allowReuse();
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) failClosing(fd, "getsockname");
    const std::uint16_t bound = ntohs(address.sin_port);
    if (bound == 0) {
        ::close(fd);
        throw core::PosixError(EADDRNOTAVAIL, "getsockname");
    }

    try {
        return std::shared_ptr<RemoteUdpSocket>(new RemoteUdpSocket(fd, bound, std::move(io), std::move(blocking), clock));
    } catch (const boost::system::system_error& e) {
        // The watcher could not register the descriptor, so it did not take it.
        ::close(fd);
        throw core::PosixError(e.code().category() == boost::system::system_category() ? e.code().value() : EIO,
                               "register");
    }
}

RemoteUdpSocket::RemoteUdpSocket(int fd, std::uint16_t localPort, asio::any_io_executor io,
                                 asio::any_io_executor blocking, core::Clock& clock)
    : fd_(fd), localPort_(localPort), blocking_(std::move(blocking)), clock_(&clock), watcher_(std::move(io), fd) {}

RemoteUdpSocket::~RemoteUdpSocket() { close(); }

void RemoteUdpSocket::close() noexcept {
    const int fd = std::exchange(fd_, -1);
    if (fd < 0) return;
    try {
        // Ends a pending readiness wait and takes the descriptor back, so that only we close it.
        (void)watcher_.release();
    } catch (...) {
    }
    ::close(fd);
}

asio::awaitable<void> RemoteUdpSocket::send(std::vector<std::uint8_t> payload, std::string host, std::uint16_t port) {
    const auto self = shared_from_this();
    // A name with a NUL in it would be looked up cut short, at the wrong address.
    if (host.find('\0') != std::string::npos) throw core::PosixError(EHOSTUNREACH, "getaddrinfo");
    // A numeric address needs no resolver; a name may wait on it, so that runs on the blocking pool.
    std::optional<Destination> destination = resolve(host, port, AI_NUMERICHOST);
    if (!destination) {
        // Named, not a temporary inside co_await: g++ 12 destroys such a lambda's captures twice.
        auto lookup = [host, port] { return resolve(host, port, 0); };
        destination = co_await core::blockingCall(blocking_, std::move(lookup));
    }
    if (!destination) throw core::PosixError(EHOSTUNREACH, "getaddrinfo");

    errno = 0;
    const ssize_t sent = ::sendto(fd_, payload.data(), payload.size(), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&destination->address), destination->length);
    if (sent < 0 || static_cast<std::size_t>(sent) != payload.size()) throw core::PosixError(errno, "sendto");
}

asio::awaitable<std::optional<RemoteUdpSocket::Datagram>> RemoteUdpSocket::receive(std::int32_t timeoutMs) {
    const auto self = shared_from_this();
    if (timeoutMs == 0) co_return readNow();
    const bool ready = timeoutMs < 0 ? co_await readable() : co_await core::race(readable(), elapsed(timeoutMs));
    if (!ready) co_return std::nullopt;
    co_return readNow();
}

std::optional<RemoteUdpSocket::Datagram> RemoteUdpSocket::readNow() const {
    std::array<std::uint8_t, receiveBufferSize> buffer{};
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t count = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&source), &length);
    // A read error (nothing queued after all, a refusal reported by the peer's host) or an empty datagram.
    if (count < 1) return std::nullopt;
    std::array<char, INET_ADDRSTRLEN> text{};
    const char* host = ::inet_ntop(AF_INET, &source.sin_addr, text.data(), text.size());
    return Datagram{{buffer.begin(), buffer.begin() + count}, host != nullptr ? host : "0.0.0.0", ntohs(source.sin_port)};
}

asio::awaitable<bool> RemoteUdpSocket::readable() {
    boost::system::error_code error;
    co_await watcher_.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, error));
    if (!error) co_return true;
    if (error == asio::error::operation_aborted) {
        // Closed meanwhile: the read that follows finds nothing.
        if (fd_ < 0) co_return true;
        throw boost::system::system_error(error);
    }
    throw core::PosixError(error.category() == boost::system::system_category() ? error.value() : EIO, "wait");
}

asio::awaitable<bool> RemoteUdpSocket::elapsed(std::int32_t timeoutMs) const {
    co_await core::Timer(*clock_).wait(std::chrono::milliseconds(timeoutMs));
    co_return false;
}

}  // namespace lumorra::webrtc
