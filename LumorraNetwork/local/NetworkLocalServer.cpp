#include "LumorraNetwork/local/NetworkLocalServer.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/net/AcceptBackoff.h"
#include "LumorraNetwork/local/NetworkLocalError.h"
#include "LumorraNetwork/local/NetworkLocalPolicy.h"
#include "local/NetworkLocalRequestLine.h"
#include "local/NetworkLocalSocketConnection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumorra::network {

namespace asio = core::asio;
using Acceptor = asio::local::stream_protocol::acceptor;
using Bytes = NetworkLocalConnection::Bytes;

struct NetworkLocalServer::Shared {
    Shared(std::shared_ptr<NetworkLocalHandler> handler, asio::any_io_executor pool,
           std::shared_ptr<const platform::PeerIdentity> peers, core::Clock& clock, uid_t ownUID)
        : handler(std::move(handler)),
          pool(std::move(pool)),
          peers(std::move(peers)),
          clock(clock),
          ownUID(ownUID),
          strand(asio::make_strand(this->pool)),
          serving(strand) {}

    std::shared_ptr<NetworkLocalHandler> handler;
    asio::any_io_executor pool;
    std::shared_ptr<const platform::PeerIdentity> peers;
    core::Clock& clock;
    const uid_t ownUID;
    // The one serial line of the listening socket and every accepted socket: readiness events of all of
    // them run here, so no connection holds a thread of its own.
    const asio::any_io_executor strand;
    std::shared_ptr<Acceptor> acceptor;  // guarded by the server's mutex
    // The request-line readers, which end with the server; connections handed on do not.
    core::TaskGroup serving;
};

namespace {

asio::awaitable<void> replyError(std::shared_ptr<NetworkLocalConnection> connection, std::string code) {
    const nlohmann::json reply = {{"error", std::move(code)}, {"ok", false}};
    try {
        co_await connection->sendLine(reply);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
}

// A connection whose limit cannot be armed (its timer needs a descriptor, and there may be none left) is
// closed: it would otherwise hold its descriptor for as long as its client stays silent.
asio::awaitable<void> watchdog(std::weak_ptr<NetworkLocalConnection> weak, std::shared_ptr<std::atomic<bool>> answered,
                               core::Clock* clock) {
    try {
        co_await core::Timer(*clock, core::TimeBase::continuous).wait(NetworkLocalPolicy::requestLimit);
    } catch (const std::exception& error) {
        if (core::isCancellation(error)) throw;
    }
    if (*answered) co_return;
    if (const auto connection = weak.lock()) connection->close();
}

}  // namespace

asio::awaitable<void> serveRequestLine(std::shared_ptr<NetworkLocalHandler> handler,
                                       std::shared_ptr<NetworkLocalConnection> connection, core::Clock& clock) {
    const std::string tooLarge = "request_too_large";
    const std::string invalid = "invalid_request";
    auto answered = std::make_shared<std::atomic<bool>>(false);
    core::TaskGroup timer(co_await asio::this_coro::executor);
    timer.spawn([weak = std::weak_ptr<NetworkLocalConnection>(connection), answered, clock = &clock] {
        return watchdog(weak, answered, clock);
    });
    Bytes buffer;
    for (;;) {
        std::optional<Bytes> chunk;
        try {
            chunk = co_await connection->readChunk();
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
        }
        if (!chunk) {
            connection->close();
            co_return;
        }
        buffer.insert(buffer.end(), chunk->begin(), chunk->end());
        const auto newline = std::find(buffer.begin(), buffer.end(), std::uint8_t('\n'));
        if (newline == buffer.end()) {
            if (buffer.size() <= NetworkLocalPolicy::maxRequestBytes) continue;
            *answered = true;
            co_await replyError(connection, tooLarge);
            connection->close();
            co_return;
        }
        *answered = true;
        // The line is complete: the limit no longer runs, the handler's own time included.
        timer.cancel();
        const auto lineBytes = static_cast<std::size_t>(newline - buffer.begin());
        if (lineBytes > NetworkLocalPolicy::maxRequestBytes) {
            co_await replyError(connection, tooLarge);
            connection->close();
            co_return;
        }
        // A client may send its first stream bytes with the request: they stay for the next read.
        connection->pushBack(Bytes(newline + 1, buffer.end()));
        std::optional<nlohmann::json> request =
            core::parseStrictJsonObject(std::span<const std::uint8_t>(buffer.data(), lineBytes));
        if (!request) {
            co_await replyError(connection, invalid);
            connection->close();
            co_return;
        }
        bool keep = false;
        try {
            keep = co_await handler->handle(std::move(*request), connection);
        } catch (const std::exception& error) {
            if (core::isCancellation(error)) throw;
        }
        if (!keep) connection->close();
        co_return;
    }
}

namespace {

// One admitted connection; the server's shared part stays alive while it is served.
asio::awaitable<void> serve(std::shared_ptr<NetworkLocalServer::Shared> shared,
                            std::shared_ptr<NetworkLocalConnection> connection) {
    std::shared_ptr<NetworkLocalHandler> handler = shared->handler;
    co_await serveRequestLine(std::move(handler), std::move(connection), shared->clock);
}

// Hands one accepted socket to its reader; a socket refused or not set up is closed with it.
void admit(const std::shared_ptr<NetworkLocalServer::Shared>& shared, asio::local::stream_protocol::socket accepted) {
    const int fd = accepted.native_handle();
    const std::optional<platform::PeerProcess> peer = shared->peers->ofSocket(fd);
    if (!peer || !NetworkLocalPolicy::accepts(peer->uid, shared->ownUID)) return;  // another user's: nothing written
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    accepted.non_blocking(true);
    std::shared_ptr<NetworkLocalConnection> connection =
        NetworkLocalSocketConnection::make(std::move(accepted), peer->uid, shared->clock);
    shared->serving.spawn([shared, connection] { return serve(shared, connection); });
}

// Ends only when the acceptor closes. A failed accept (out of descriptors: the connection stays queued and
// the socket readable) or a failed set-up pauses before the next try instead of spinning or giving up.
asio::awaitable<void> acceptConnections(std::shared_ptr<NetworkLocalServer::Shared> shared,
                                        std::shared_ptr<Acceptor> acceptor) {
    for (;;) {
        auto [error, accepted] = co_await acceptor->async_accept(shared->strand, asio::as_tuple(asio::use_awaitable));
        if (!acceptor->is_open()) co_return;
        if (!error) {
            try {
                admit(shared, std::move(accepted));
                continue;
            } catch (const std::exception& failure) {
                if (core::isCancellation(failure)) throw;
            }
        }
        co_await core::pauseAfterAcceptFailure(shared->clock, NetworkLocalPolicy::acceptRetryPause);
    }
}

}  // namespace

NetworkLocalServer::NetworkLocalServer(std::filesystem::path path, std::shared_ptr<NetworkLocalHandler> handler,
                                       asio::any_io_executor pool, std::shared_ptr<const platform::PeerIdentity> peers,
                                       core::Clock& clock, uid_t ownUID)
    : path_(std::move(path)),
      shared_(std::make_shared<Shared>(std::move(handler), std::move(pool), std::move(peers), clock, ownUID)) {}

NetworkLocalServer::~NetworkLocalServer() { stop(); }

void NetworkLocalServer::start() {
    std::scoped_lock lock(mutex_);
    if (listening_) return;
    const std::filesystem::path folder = path_.parent_path();
    core::createPrivateDirectory(folder, {.createParents = true, .resetMode = false});
    if (::chmod(folder.c_str(), 0700) != 0) throw NetworkLocalError::socket(errno);
    const std::string& text = path_.native();
    if (text.size() > NetworkLocalPolicy::maxPathBytes) throw NetworkLocalError::pathTooLong();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    ::unlink(text.c_str());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw NetworkLocalError::socket(errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::chmod(text.c_str(), 0600) != 0 ||
        ::listen(fd, NetworkLocalPolicy::backlog) != 0) {
        const int failure = errno;
        ::close(fd);
        throw NetworkLocalError::socket(failure);
    }
    const asio::any_io_executor strand = shared_->strand;
    std::shared_ptr<Acceptor> acceptor;
    try {
        acceptor = std::make_shared<Acceptor>(strand, asio::local::stream_protocol(), fd);
    } catch (const boost::system::system_error& error) {
        ::close(fd);
        throw NetworkLocalError::socket(error.code().value());
    }
    shared_->acceptor = acceptor;
    listening_ = true;
    asio::co_spawn(strand, acceptConnections(shared_, acceptor), asio::detached);
}

void NetworkLocalServer::stop() {
    std::scoped_lock lock(mutex_);
    if (!listening_) return;
    listening_ = false;
    // Closed on its own strand, where the accept loop uses it.
    std::shared_ptr<Acceptor> acceptor = std::exchange(shared_->acceptor, nullptr);
    asio::post(acceptor->get_executor(), [acceptor] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    });
    ::unlink(path_.c_str());
}

}  // namespace lumorra::network
