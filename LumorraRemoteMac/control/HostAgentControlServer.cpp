#include "LumorraRemoteMac/control/HostAgentControlServer.h"

#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"
#include "LumorraRemoteMac/control/HostDiag.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/AcceptBackoff.h"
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
#include <cerrno>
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
           std::shared_ptr<const Handler> handler, core::Clock& clock, std::shared_ptr<HostDiagLog> log,
           AcceptCall accept)
        : pool(std::move(pool)),
          verifier(std::move(verifier)),
          handler(std::move(handler)),
          clock(clock),
          log(log ? std::move(log) : HostDiag::shared()),
          accept(accept ? std::move(accept) : [](int listening) {
              const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
              return fd < 0 ? -errno : fd;
          }) {}

    asio::any_io_executor pool;
    std::shared_ptr<const HostAgentPeerVerifier> verifier;
    std::shared_ptr<const Handler> handler;
    core::Clock& clock;
    std::shared_ptr<HostDiagLog> log;
    AcceptCall accept;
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

// The handlers of one connection that may run at once. The connection takes a place before it reads
// a frame, so while all are taken it reads nothing more and its peer's frames wait in the socket.
class FrameSlots {
public:
    asio::awaitable<void> acquire() {
        std::shared_ptr<core::Promise<std::monostate>> turn;
        {
            std::scoped_lock lock(mutex_);
            if (inFlight_ < HostAgentControlServer::maximumFramesInFlight) {
                ++inFlight_;
                co_return;
            }
            turn = waiter_ = std::make_shared<core::Promise<std::monostate>>();
        }
        co_await turn->get();  // the releasing handler handed its place over
    }

    void release() {
        std::shared_ptr<core::Promise<std::monostate>> turn;
        {
            std::scoped_lock lock(mutex_);
            if (!waiter_) {
                --inFlight_;
                return;
            }
            turn = std::move(waiter_);
        }
        turn->setValue({});
    }

private:
    std::mutex mutex_;
    std::size_t inFlight_ = 0;
    std::shared_ptr<core::Promise<std::monostate>> waiter_;
};

struct SlotRelease {
    std::shared_ptr<FrameSlots> slots;
    ~SlotRelease() {
        if (slots) slots->release();
    }
};

asio::awaitable<void> handleFrame(std::shared_ptr<const HostAgentControlServer::Handler> handler, Bytes body,
                                  std::shared_ptr<HostAgentConnectionWriter> writer, std::shared_ptr<FrameSlots> slots) {
    const SlotRelease place{std::move(slots)};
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

// What reading a frame gave: the end of the stream, a frame that breaks the rules, or a body.
struct FrameRead {
    enum class Kind { ended, bad, frame } kind;
    Bytes body;
};

// The rest of a frame whose first header byte has arrived.
asio::awaitable<FrameRead> readFrameAfter(Socket& socket, std::uint8_t first) {
    std::optional<Bytes> rest = co_await readExactly(socket, 3);
    if (!rest) co_return FrameRead{FrameRead::Kind::ended, {}};
    const Bytes header{first, (*rest)[0], (*rest)[1], (*rest)[2]};
    std::uint32_t length = 0;
    try {
        length = protocol::AgentControlFrameLength::decodeLength(header);
    } catch (...) {
        co_return FrameRead{FrameRead::Kind::bad, {}};
    }
    std::optional<Bytes> body = co_await readExactly(socket, length);
    if (!body) co_return FrameRead{FrameRead::Kind::ended, {}};
    if (!isJsonObject(*body)) co_return FrameRead{FrameRead::Kind::bad, {}};
    co_return FrameRead{FrameRead::Kind::frame, std::move(*body)};
}

asio::awaitable<FrameRead> readFrame(Socket& socket) {
    std::optional<Bytes> first = co_await readExactly(socket, 1);
    if (!first) co_return FrameRead{FrameRead::Kind::ended, {}};
    co_return co_await readFrameAfter(socket, first->front());
}

// The next frame. The first must be whole within the frame limit of the connection's start; every later
// one within the limit of its first byte, which may itself be long in coming (a session or a
// subscription keeps its connection open and quiet). A frame that misses its limit ends the connection.
asio::awaitable<FrameRead> nextFrame(Socket& socket, bool first, core::Clock& clock) {
    try {
        if (first) {
            auto whole = readFrame(socket);
            co_return co_await core::withTimeout(std::move(whole), HostAgentControlServer::frameLimit, clock);
        }
        std::optional<Bytes> start = co_await readExactly(socket, 1);
        if (!start) co_return FrameRead{FrameRead::Kind::ended, {}};
        auto rest = readFrameAfter(socket, start->front());
        co_return co_await core::withTimeout(std::move(rest), HostAgentControlServer::frameLimit, clock);
    } catch (const std::exception& error) {
        // Past its limit, or the limit could not be armed (its timer takes a descriptor, and there may be none
        // left): the connection ends either way, so that its place in the set and its descriptor come back.
        if (core::isCancellation(error)) throw;
    }
    co_return FrameRead{FrameRead::Kind::ended, {}};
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
        const auto slots = std::make_shared<FrameSlots>();
        for (bool first = true;; first = false) {
            co_await slots->acquire();
            FrameRead read = co_await nextFrame(*socket, first, shared->clock);
            if (read.kind != FrameRead::Kind::frame) {
                slots->release();
                if (read.kind == FrameRead::Kind::bad) farewell = HostAgentControlServer::badFrame();
                break;
            }
            asio::co_spawn(asio::make_strand(shared->pool),
                           handleFrame(shared->handler, std::move(read.body), writer, slots), asio::detached);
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

// Serves one accepted descriptor: false when it could not be set up (it is closed then). A connection
// refused over the cap or after stop() is closed too, but counts as handled.
static bool admit(const std::shared_ptr<HostAgentControlServer::Shared>& shared, int fd, std::uint64_t generation) {
    const asio::any_io_executor strand = asio::make_strand(shared->pool);
    std::shared_ptr<Socket> socket;
    try {
        socket = std::make_shared<Socket>(strand);
    } catch (...) {
        ::close(fd);
        throw;
    }
    boost::system::error_code assigned;
    socket->assign(asio::local::stream_protocol(), fd, assigned);
    if (assigned) {
        ::close(fd);
        return false;
    }
    // From here the socket owns the descriptor and closes it when it goes.
    // A refused connection is closed before any byte or peer check.
    if (!shared->connections.insert(socket->native_handle(), generation)) return true;
    try {
        auto writer = std::make_shared<HostAgentConnectionWriter>(socket, shared->clock);
        asio::co_spawn(strand, serveConnection(shared, socket, writer), asio::detached);
    } catch (...) {
        shared->connections.remove(socket->native_handle());
        throw;
    }
    return true;
}

// On the listener's strand until its acceptor closes. A failed accept (out of descriptors or memory: the
// listener stays readable, so an immediate retry would spin) or a failed set-up of one connection pauses
// before the next try; nothing but the acceptor's close ends the loop.
static asio::awaitable<void> acceptConnections(std::shared_ptr<HostAgentControlServer::Shared> shared,
                                               std::shared_ptr<Acceptor> acceptor, std::uint64_t generation) {
    core::AcceptBackoff backoff;
    boost::system::error_code ignored;
    // A connection that went away between the readiness and the accept must not block the loop.
    acceptor->native_non_blocking(true, ignored);
    for (;;) {
        auto [waited] = co_await acceptor->async_wait(Acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
        if (!acceptor->is_open() || waited == asio::error::operation_aborted) co_return;
        const int fd = shared->accept(acceptor->native_handle());
        if (fd == -EAGAIN || fd == -EWOULDBLOCK || fd == -EINTR || fd == -ECONNABORTED) continue;
        std::string failure;
        if (fd < 0) {
            failure = "agent control accept failed: " + std::string(std::strerror(-fd));
        } else {
            try {
                if (admit(shared, fd, generation)) {
                    backoff.succeeded();
                    continue;
                }
                failure = "agent control connection set-up failed";
            } catch (const std::exception& error) {
                failure = "agent control connection set-up failed: " + std::string(error.what());
            }
        }
        const core::AcceptBackoff::Step step = backoff.failed();
        if (step.startsEpisode) shared->log->log(failure + "; retrying with a growing pause");
        co_await core::pauseAfterAcceptFailure(shared->clock, step.wait);
    }
}

HostAgentControlServer::HostAgentControlServer(asio::any_io_executor pool, std::filesystem::path path,
                                               std::shared_ptr<const HostAgentPeerVerifier> verifier, Handler handler,
                                               core::Clock& clock, core::FileSystem& fs,
                                               std::shared_ptr<HostDiagLog> log, AcceptCall accept)
    : path_(std::move(path)),
      fs_(fs),
      shared_(std::make_shared<Shared>(std::move(pool), std::move(verifier),
                                       std::make_shared<const Handler>(std::move(handler)), clock, std::move(log),
                                       std::move(accept))) {}

HostAgentControlServer::HostAgentControlServer(asio::any_io_executor pool, std::filesystem::path path,
                                               std::shared_ptr<const HostAgentPeerVerifier> verifier,
                                               BodyHandler handler, core::Clock& clock, core::FileSystem& fs,
                                               std::shared_ptr<HostDiagLog> log, AcceptCall accept)
    : HostAgentControlServer(
          std::move(pool), std::move(path), std::move(verifier),
          Handler([body = std::make_shared<const BodyHandler>(std::move(handler))](
                      Bytes frame, std::shared_ptr<HostAgentConnectionWriter>) { return answerBody(body, std::move(frame)); }),
          clock, fs, std::move(log), std::move(accept)) {}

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
