#include "LumorraMacKit/network/MacNetworkAgentSocket.h"

#include "LumorraCore/async/Call.h"
#include "LumorraPlatform/app/SystemPeerIdentity.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Closes the descriptor on every way out but release().
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

}  // namespace

MacUnixNetworkAgentSocket::MacUnixNetworkAgentSocket(std::string path, asio::any_io_executor blocking,
                                                     std::shared_ptr<const platform::PeerIdentity> peers)
    : path_(std::move(path)),
      blocking_(std::move(blocking)),
      peers_(peers ? std::move(peers) : std::make_shared<const platform::SystemPeerIdentity>()) {}

const platform::PeerIdentity& MacUnixNetworkAgentSocket::systemPeers() {
    static const platform::SystemPeerIdentity peers;
    return peers;
}

asio::awaitable<json> MacUnixNetworkAgentSocket::request(json body) {
    std::string line = body.dump();
    line.push_back('\n');
    auto work = [path = path_, line = std::move(line), peers = peers_] { return exchange(path, line, *peers); };
    const std::string reply = co_await core::blockingCall(blocking_, std::move(work));
    json parsed = json::parse(reply, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) throw MacNetworkAgentSocketError::invalidAnswer();
    co_return parsed;
}

uid_t MacUnixNetworkAgentSocket::thisUser() { return ::geteuid(); }

std::string MacUnixNetworkAgentSocket::exchange(const std::string& path, std::string_view line,
                                                const platform::PeerIdentity& peers, uid_t self) {
    const Descriptor socket{dial(path, peers, self)};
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

int MacUnixNetworkAgentSocket::dial(const std::string& path, const platform::PeerIdentity& peers, uid_t self) {
    // A zero byte would have the system calls look at a shorter path than the one checked.
    if (path.size() > maxPathBytes || path.find('\0') != std::string::npos) {
        throw MacNetworkAgentSocketError::unavailable();
    }
    // The folder as it is (no link followed): only this user can have put a listener in it.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct ::stat folderStatus {};
    if (::lstat(folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode) || folderStatus.st_uid != self ||
        (folderStatus.st_mode & 07777) != 0700) {
        throw MacNetworkAgentSocketError::unavailable();
    }
    Descriptor socket{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (socket.fd < 0) throw MacNetworkAgentSocketError::unavailable();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw MacNetworkAgentSocketError::unavailable();
    }
    // The listener itself, before the request goes out.
    const std::optional<platform::PeerProcess> listener = peers.ofSocket(socket.fd);
    if (!listener || listener->uid != self) throw MacNetworkAgentSocketError::unavailable();
    return socket.release();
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
