#include "LumorraRemoteMac/control/HostAgentControlServer.h"

#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

namespace lumorra::host {

namespace asio = core::asio;
using Bytes = HostAgentControlServer::Bytes;
using Socket = HostAgentConnectionWriter::Socket;
using Acceptor = asio::local::stream_protocol::acceptor;

// The descriptors of the open connections. A listener accepts into the generation it started in:
// closeAll() ends that generation, so a connection accepted while stop() runs is refused, not kept.
class HostAgentControlServer::ConnectionSet {
public:
    std::uint64_t generation() const {
        std::scoped_lock lock(mutex_);
        return generation_;
    }

    bool insert(int fd, std::uint64_t generation) {
        std::scoped_lock lock(mutex_);
        if (generation != generation_ || fds_.size() >= maximumConnections) return false;
        fds_.insert(fd);
        return true;
    }

    void remove(int fd) {
        std::scoped_lock lock(mutex_);
        fds_.erase(fd);
    }

    // Each connection then reads the end of its stream and ends itself.
    void closeAll() {
        std::scoped_lock lock(mutex_);
        ++generation_;
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }

private:
    mutable std::mutex mutex_;
    std::set<int> fds_;
    std::uint64_t generation_ = 0;
};

struct HostAgentControlServer::Shared {
    Shared(asio::any_io_executor pool, std::shared_ptr<const HostAgentPeerVerifier> verifier,
           std::shared_ptr<const Handler> handler, core::Clock& clock)
        : pool(std::move(pool)), verifier(std::move(verifier)), handler(std::move(handler)), clock(clock) {}

    asio::any_io_executor pool;
    std::shared_ptr<const HostAgentPeerVerifier> verifier;
    std::shared_ptr<const Handler> handler;
    core::Clock& clock;
    ConnectionSet connections;
};

struct HostAgentControlServer::Listener {
    std::shared_ptr<Acceptor> acceptor;
};

namespace {

constexpr std::size_t scratchBytes = 65536;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Exactly `count` bytes, at most 64 KiB per read into storage reserved at the full length; none when
// the stream ends or fails first.
asio::awaitable<std::optional<Bytes>> readExactly(Socket& socket, std::size_t count) {
    Bytes result;
    result.reserve(count);
    Bytes scratch(std::min(count, scratchBytes));
    while (result.size() < count) {
        const std::size_t want = std::min(count - result.size(), scratch.size());
        auto [error, read] =
            co_await socket.async_read_some(asio::buffer(scratch.data(), want), asio::as_tuple(asio::use_awaitable));
        if (error || read == 0) co_return std::nullopt;
        result.insert(result.end(), scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(read));
    }
    co_return result;
}

bool isJsonObject(const Bytes& body) {
    try {
        return core::parseStrictJson(std::span<const std::uint8_t>(body)).is_object();
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> handleFrame(std::shared_ptr<const HostAgentControlServer::Handler> handler, Bytes body,
                                  std::shared_ptr<HostAgentConnectionWriter> writer) {
    std::optional<Bytes> reply;
    try {
        auto handled = (*handler)(std::move(body), writer);
        reply = co_await std::move(handled);
    } catch (...) {
        // a handler that fails answers nothing
    }
    if (!reply) co_return;
    auto sent = writer->send(std::move(*reply));
    co_await std::move(sent);
}

asio::awaitable<std::optional<Bytes>> answerBody(std::shared_ptr<const HostAgentControlServer::BodyHandler> handler,
                                                 Bytes body) {
    auto handled = (*handler)(std::move(body));
    co_return co_await std::move(handled);
}

}  // namespace

// On the connection's strand: the peer check, then frames until the stream ends or a frame is bad.
// The writer closes before the descriptor leaves the set and is closed, so no late reply reaches a
// descriptor number that has been reused meanwhile.
static asio::awaitable<void> serveConnection(std::shared_ptr<HostAgentControlServer::Shared> shared,
                                             std::shared_ptr<Socket> socket,
                                             std::shared_ptr<HostAgentConnectionWriter> writer) {
    const int fd = socket->native_handle();
    std::optional<Bytes> farewell;
    const HostAgentPeerVerdict verdict = shared->verifier->verify(fd);
    if (std::holds_alternative<HostAgentPeerRejected>(verdict)) {
        farewell = HostAgentControlServer::peerRejected();
    } else {
        for (;;) {
            std::optional<Bytes> header = co_await readExactly(*socket, 4);
            if (!header) break;
            std::uint32_t length = 0;
            try {
                length = protocol::AgentControlFrameLength::decodeLength(*header);
            } catch (...) {
                farewell = HostAgentControlServer::badFrame();
                break;
            }
            std::optional<Bytes> body = co_await readExactly(*socket, length);
            if (!body) break;
            if (!isJsonObject(*body)) {
                farewell = HostAgentControlServer::badFrame();
                break;
            }
            asio::co_spawn(asio::make_strand(shared->pool), handleFrame(shared->handler, std::move(*body), writer),
                           asio::detached);
        }
    }
    if (farewell) {
        auto sent = writer->send(std::move(*farewell));
        co_await std::move(sent);
    }
    writer->close();
    shared->connections.remove(fd);
    boost::system::error_code ignored;
    socket->close(ignored);
}

// On the listener's strand until its acceptor closes.
static asio::awaitable<void> acceptConnections(std::shared_ptr<HostAgentControlServer::Shared> shared,
                                               std::shared_ptr<Acceptor> acceptor, std::uint64_t generation) {
    for (;;) {
        const asio::any_io_executor strand = asio::make_strand(shared->pool);
        auto [error, accepted] = co_await acceptor->async_accept(strand, asio::as_tuple(asio::use_awaitable));
        if (!acceptor->is_open()) co_return;
        if (error) continue;
        auto socket = std::make_shared<Socket>(std::move(accepted));
        // A refused connection is closed before any byte or peer check.
        if (!shared->connections.insert(socket->native_handle(), generation)) {
            boost::system::error_code ignored;
            socket->close(ignored);
            continue;
        }
        auto writer = std::make_shared<HostAgentConnectionWriter>(socket, shared->clock);
        asio::co_spawn(strand, serveConnection(shared, socket, writer), asio::detached);
    }
}

HostAgentControlServer::HostAgentControlServer(asio::any_io_executor pool, std::filesystem::path path,
                                               std::shared_ptr<const HostAgentPeerVerifier> verifier, Handler handler,
                                               core::Clock& clock, core::FileSystem& fs)
    : path_(std::move(path)),
      fs_(fs),
      shared_(std::make_shared<Shared>(std::move(pool), std::move(verifier),
                                       std::make_shared<const Handler>(std::move(handler)), clock)) {}

HostAgentControlServer::HostAgentControlServer(asio::any_io_executor pool, std::filesystem::path path,
                                               std::shared_ptr<const HostAgentPeerVerifier> verifier,
                                               BodyHandler handler, core::Clock& clock, core::FileSystem& fs)
    : HostAgentControlServer(
          std::move(pool), std::move(path), std::move(verifier),
          Handler([body = std::make_shared<const BodyHandler>(std::move(handler))](
                      Bytes frame, std::shared_ptr<HostAgentConnectionWriter>) { return answerBody(body, std::move(frame)); }),
          clock, fs) {}

HostAgentControlServer::~HostAgentControlServer() = default;

const Bytes& HostAgentControlServer::badFrame() {
    static const Bytes reply = bytesOf(R"({"ok":false,"error":"bad_frame"})");
    return reply;
}

const Bytes& HostAgentControlServer::peerRejected() {
    static const Bytes reply = bytesOf(R"({"ok":false,"error":"peer_rejected"})");
    return reply;
}

namespace {

// The socket's folder must be this user's: another user could put their own socket in its place, and
// agents hand that socket their one-time tokens.
void preparePrivateDirectory(const std::filesystem::path& directory, core::FileSystem& fs) {
    try {
        core::createPrivateDirectory(directory, {.createParents = true, .resetMode = true}, fs);
    } catch (const core::FileError& error) {
        switch (error.kind()) {
        case core::FileError::Kind::isLink:
        case core::FileError::Kind::notDirectory:
        case core::FileError::Kind::ownedByOther:
            throw HostAgentControlServerError(HostAgentControlServerError::socketDirectoryCode);
        default:
            throw;
        }
    }
}

// A bound, listening socket of mode 0600 at `path`.
int listenAt(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw HostAgentControlServerError(HostAgentControlServerError::socketCode);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const bool listening = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           ::chmod(path.c_str(), 0600) == 0 && ::listen(fd, HostAgentControlServer::backlog) == 0;
    if (!listening) {
        ::close(fd);
        ::unlink(path.c_str());
        throw HostAgentControlServerError(HostAgentControlServerError::bindCode);
    }
    return fd;
}

}  // namespace

void HostAgentControlServer::start() {
    std::scoped_lock lock(mutex_);
    if (listenFD_ >= 0) return;
    if (!HostAgentPeerPolicy::fittingSocketPath(path_)) {
        throw HostAgentControlServerError(HostAgentControlServerError::socketPathTooLongCode);
    }
    preparePrivateDirectory(path_.parent_path(), fs_);
    fs_.unlink(path_);
    const int fd = listenAt(path_);

    const asio::any_io_executor strand = asio::make_strand(shared_->pool);
    std::shared_ptr<Acceptor> acceptor;
    try {
        acceptor = std::make_shared<Acceptor>(strand, asio::local::stream_protocol(), fd);
    } catch (...) {
        ::close(fd);
        fs_.unlink(path_);
        throw HostAgentControlServerError(HostAgentControlServerError::bindCode);
    }
    listenFD_ = fd;
    listener_ = std::make_shared<Listener>(Listener{acceptor});
    asio::co_spawn(strand, acceptConnections(shared_, acceptor, shared_->connections.generation()), asio::detached);
}

void HostAgentControlServer::stop() {
    std::scoped_lock lock(mutex_);
    if (listener_) {
        // Closed on its own strand, where the accept loop uses it.
        std::shared_ptr<Acceptor> acceptor = std::move(listener_->acceptor);
        asio::post(acceptor->get_executor(), [acceptor] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        });
        listener_.reset();
    }
    listenFD_ = -1;
    shared_->connections.closeAll();
    fs_.unlink(path_);
}

}  // namespace lumorra::host
