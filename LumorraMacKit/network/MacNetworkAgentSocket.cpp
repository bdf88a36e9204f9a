#include "LumorraMacKit/network/MacNetworkAgentSocket.h"

#include "LumorraCore/async/Call.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumorra::mackit {

namespace asio = core::asio;
using nlohmann::json;

std::string_view MacNetworkAgentSocketError::caseName(Kind kind) noexcept {
    switch (kind) {
    case Kind::unavailable: return "unavailable";
    case Kind::invalidAnswer: return "invalidAnswer";
    }
    return "unavailable";
}

namespace {

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

}  // namespace

MacUnixNetworkAgentSocket::MacUnixNetworkAgentSocket(std::string path, asio::any_io_executor blocking)
    : path_(std::move(path)), blocking_(std::move(blocking)) {}

asio::awaitable<json> MacUnixNetworkAgentSocket::request(json body) {
    std::string line = body.dump();
    line.push_back('\n');
    auto work = [path = path_, line = std::move(line)] { return exchange(path, line); };
    const std::string reply = co_await core::blockingCall(blocking_, std::move(work));
    json parsed = json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw MacNetworkAgentSocketError::invalidAnswer();
    co_return parsed;
}

std::string MacUnixNetworkAgentSocket::exchange(const std::string& path, std::string_view line) {
    const Descriptor socket{dial(path)};
    const timeval timeout{.tv_sec = receiveTimeout.count(), .tv_usec = 0};
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    writeAll(socket.fd, line);
    std::string buffer;
    for (;;) {
        if (const auto end = buffer.find('\n'); end != std::string::npos) return buffer.substr(0, end);
        std::optional<std::string> more = readSome(socket.fd);
        if (!more) {
            if (const auto end = buffer.find('\n'); end != std::string::npos) return buffer.substr(0, end);
            throw MacNetworkAgentSocketError::unavailable();
        }
        buffer += *more;
        // Over the cap even when this read brought the line feed.
        if (buffer.size() > maxReplyBytes) throw MacNetworkAgentSocketError::invalidAnswer();
    }
}

int MacUnixNetworkAgentSocket::dial(const std::string& path) {
    if (path.size() > maxPathBytes) throw MacNetworkAgentSocketError::unavailable();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw MacNetworkAgentSocketError::unavailable();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw MacNetworkAgentSocketError::unavailable();
    }
    return fd;
}

void MacUnixNetworkAgentSocket::writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // A gone agent fails the write instead of signalling the process.
        const ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw MacNetworkAgentSocketError::unavailable();
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::optional<std::string> MacUnixNetworkAgentSocket::readSome(int fd) {
    std::string chunk(readBytes, '\0');
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        chunk.resize(static_cast<std::size_t>(got));
        return chunk;
    }
}

}  // namespace lumorra::mackit
