/*
 * Carries bare notification names between processes of one user through Unix datagram sockets in a
 * shared private folder. Each center binds its socket there when its first observer is added, and
 * a post sends the name to each socket it finds. Observers of the posting center are served
 * directly, without a round trip through its own socket. Received and posted names meet in the
 * same delivery step, which hands the handlers to their executors. Socket files are removed by the
 * center's destructor or by a handler at process exit.
 */
#include "LumorraPlatform/notifications/SystemDistributedNotificationCenter.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <boost/asio/local/datagram_protocol.hpp>
#include <boost/asio/post.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace lumorra::platform {

namespace fs = std::filesystem;
namespace asio = core::asio;
using Datagram = asio::local::datagram_protocol;

struct SystemDistributedNotificationCenter::State {
    struct Observer {
        std::string name;
        asio::any_io_executor executor;
        std::function<void()> handler;
    };
    struct Receiver {
        // On a strand of its own, so the receive handler and the close never run at once.
        explicit Receiver(asio::any_io_executor io) : socket(asio::make_strand(io)) {}
        Datagram::socket socket;
        // The spare byte tells an overlong datagram from a valid one: a datagram is cut to the
        // buffer's size, so only a name above the maximum can fill it completely.
        std::array<char, maximumNameBytes + 1> buffer{};
    };

    fs::path folder;
    asio::any_io_executor io;
    // The folder and the executor are set once at construction. The members below change later,
    // and each change is made under this lock.
    std::mutex mutex;
    std::map<ObserverToken, Observer> observers;
    ObserverToken nextToken = 1;
    std::shared_ptr<Receiver> receiver;
    fs::path socketPath;

    void deliver(std::string_view name) {
        // Handlers are copied under the lock and posted after it is released, which keeps the
        // locked part short. A handler already copied or queued still runs if its observer is
        // removed in the meantime.
        std::vector<std::pair<asio::any_io_executor, std::function<void()>>> due;
        {
            const std::scoped_lock lock(mutex);
            for (const auto& [token, observer] : observers) {
                if (observer.name == name) due.emplace_back(observer.executor, observer.handler);
            }
        }
        for (auto& [executor, handler] : due) asio::post(executor, std::move(handler));
    }

    // One receive at a time; the loop holds the state weakly and ends when the socket closes.
    static void receiveNext(std::weak_ptr<State> weak, std::shared_ptr<Receiver> receiver);
};

namespace {

// Keeps socket names distinct when one process has several centers: process 4711 gets 4711-0.sock,
// then 4711-1.sock.
std::atomic<unsigned> instanceCounter{0};

// The sockets this process has bound and not yet removed. Leaked: exit handlers read it after static
// destructors may have run.
struct BoundSockets {
    std::mutex mutex;
    std::set<std::string> paths;
};

BoundSockets& boundSockets() {
    static auto* sockets = new BoundSockets();
    return *sockets;
}

void rememberSocket(const fs::path& path) {
    // The exit handler is registered with the first socket and only once, however many follow.
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(&SystemDistributedNotificationCenter::removeProcessSockets); });
    BoundSockets& sockets = boundSockets();
    const std::scoped_lock lock(sockets.mutex);
    sockets.paths.insert(path.native());
}

void removeSocket(const fs::path& path) {
    BoundSockets& sockets = boundSockets();
    {
        const std::scoped_lock lock(sockets.mutex);
        sockets.paths.erase(path.native());
    }
    // Errors are ignored because the file may already be gone, for instance removed by another
    // process's post.
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool fillAddress(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The terminating zero has to fit too: with a sun_path of 108 bytes, 107 is the longest usable
    // path.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void SystemDistributedNotificationCenter::State::receiveNext(std::weak_ptr<State> weak, std::shared_ptr<Receiver> receiver) {
    // Socket and buffer are taken before `receiver` moves into the handler, which then keeps both
    // alive for the duration of the receive.
    Datagram::socket& socket = receiver->socket;
    auto buffer = asio::buffer(receiver->buffer);
    socket.async_receive(buffer, [weak = std::move(weak), receiver = std::move(receiver)](
                                     const boost::system::error_code& error, std::size_t bytes) mutable {
        // A receive can complete successfully just before the close takes effect, so the open
        // check is needed beside the abort code.
        if (error == asio::error::operation_aborted || !receiver->socket.is_open()) return;
        const auto state = weak.lock();
        if (!state) return;
        // A name that filled the whole buffer was longer than any name a post sends: not ours.
        if (!error && bytes > 0 && bytes <= maximumNameBytes) state->deliver(std::string_view(receiver->buffer.data(), bytes));
        receiveNext(std::move(weak), std::move(receiver));
    });
}

SystemDistributedNotificationCenter::SystemDistributedNotificationCenter(const PlatformPaths& paths,
                                                                         asio::any_io_executor io)
    : state_(std::make_shared<State>()) {
    // The effective user id in the name gives each user a separate folder, and so a separate set
    // of listeners.
    state_->folder = paths.temporaryRoot() / ("lumorra-notifications-" + std::to_string(::geteuid()));
    state_->io = std::move(io);
}

SystemDistributedNotificationCenter::~SystemDistributedNotificationCenter() {
    std::shared_ptr<State::Receiver> receiver;
    {
        const std::scoped_lock lock(state_->mutex);
        // Taking the receiver out under the lock and clearing the observers means a datagram still
        // in flight finds nobody to call.
        receiver = std::move(state_->receiver);
        state_->observers.clear();
    }
    if (receiver) {
        // Closed on the socket's strand; the receive handler sees the closed socket and stops.
        asio::post(receiver->socket.get_executor(), [receiver] {
            boost::system::error_code ignored;
            receiver->socket.close(ignored);
        });
        removeSocket(state_->socketPath);
    }
}

void SystemDistributedNotificationCenter::removeProcessSockets() noexcept {
    BoundSockets& sockets = boundSockets();
    const std::scoped_lock lock(sockets.mutex);
    for (const std::string& path : sockets.paths) ::unlink(path.c_str());
    sockets.paths.clear();
}

// `io` takes effect on the first call only; later calls return the existing center and ignore
// their argument.
SystemDistributedNotificationCenter& SystemDistributedNotificationCenter::shared(asio::any_io_executor io) {
    static SystemDistributedNotificationCenter center(PlatformPaths::fromEnvironment(), std::move(io));
    return center;
}

const fs::path& SystemDistributedNotificationCenter::folder() const { return state_->folder; }

void SystemDistributedNotificationCenter::post(std::string_view name) {
    if (name.empty() || name.size() > maximumNameBytes) throw core::Error("notification_name_invalid");
    // Comes before the socket work, so local observers are notified even if the folder or the
    // socket below fails and throws.
    state_->deliver(name);

    core::createPrivateDirectory(state_->folder);
    fs::path own;
    {
        const std::scoped_lock lock(state_->mutex);
        // Empty when this center has never had an observer, in which case no entry is skipped.
        // Otherwise skipping it prevents a second delivery to the local observers.
        own = state_->socketPath;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw core::FileError::fromErrno(errno, state_->folder);
    std::error_code error;
    for (fs::directory_iterator it(state_->folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        if (path.extension() != ".sock" || path == own) continue;
        sockaddr_un address{};
        // An entry whose path doesn't fit a socket address can't be reached and is passed over.
        if (!fillAddress(path, address)) continue;
        if (::sendto(fd, name.data(), name.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
                     sizeof address) < 0 &&
            errno == ECONNREFUSED) {
            // Nobody is bound there any more.
            std::error_code ignored;
            fs::remove(path, ignored);
        }
        // A receiver whose queue is full misses this one; delivery is never waited for.
    }
    ::close(fd);
}

DistributedNotificationCenter::ObserverToken SystemDistributedNotificationCenter::addObserver(
    std::string name, asio::any_io_executor executor, std::function<void()> handler) {
    std::shared_ptr<State::Receiver> started;
    ObserverToken token = 0;
    {
        const std::scoped_lock lock(state_->mutex);
        token = state_->nextToken++;
        state_->observers.emplace(token, State::Observer{std::move(name), std::move(executor), std::move(handler)});
        // The center keeps one socket for all its observers; later ones only join the map.
        if (state_->receiver) return token;

        core::createPrivateDirectory(state_->folder);
        const fs::path path = state_->folder / (std::to_string(::getpid()) + "-" +
                                                std::to_string(instanceCounter.fetch_add(1)) + ".sock");
        sockaddr_un address{};
        if (!fillAddress(path, address)) {
            // A failed setup takes the observer back out, so a call that throws leaves no
            // registration whose token the caller never got.
            state_->observers.erase(token);
            throw core::Error("notification_socket_path_too_long",
                              path.native() + " has " + std::to_string(path.native().size()) + " bytes, a socket path at most " +
                                  std::to_string(sizeof address.sun_path - 1));
        }
        std::error_code ignored;
        fs::remove(path, ignored);  // left by an ended process with this pid
        auto receiver = std::make_shared<State::Receiver>(state_->io);
        boost::system::error_code error;
        receiver->socket.open(Datagram(), error);
        if (!error) receiver->socket.bind(Datagram::endpoint(path.native()), error);
        if (error) {
            state_->observers.erase(token);
            throw core::FileError::fromErrno(error.value(), path);
        }
        state_->receiver = receiver;
        state_->socketPath = path;
        rememberSocket(path);
        started = std::move(receiver);
    }
    // Started once, for the observer that caused the socket to be created, and after the lock is
    // released. Names sent since the bind wait in the socket's queue.
    State::receiveNext(state_, std::move(started));
    return token;
}

// An unknown token is ignored. The socket stays bound even after the last observer has gone and is
// closed only with the center.
void SystemDistributedNotificationCenter::removeObserver(ObserverToken token) {
    const std::scoped_lock lock(state_->mutex);
    state_->observers.erase(token);
}

}  // namespace lumorra::platform
