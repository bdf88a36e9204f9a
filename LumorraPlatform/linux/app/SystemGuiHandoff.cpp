#include "LumorraPlatform/app/SystemGuiHandoff.h"

#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/process/DetachedProcess.h"
#include "LumorraPlatform/app/GuiHandoffError.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

namespace lumorra::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds writeLimit{1000};

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool isProcessEntry(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Socket connectTo(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) throw core::PosixError(ENAMETOOLONG, "connect");
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) throw core::PosixError(errno, "socket");
    // A listener whose backlog is full answers EAGAIN here rather than letting us wait.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw core::PosixError(errno, "connect");
    }
    // The path was checked before the connect; the listener itself must be ours too.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        throw core::PosixError(errno, "getsockopt");
    }
    if (peer.uid != ::geteuid()) throw GuiHandoffError(GuiHandoffErrorKind::foreignOwner, "listener");
    return socket;
}

void writeLine(int fd, const std::string& line) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + writeLimit;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) throw core::PosixError(errno, "send");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw GuiHandoffError(GuiHandoffErrorKind::timedOut);
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            throw core::PosixError(errno, "poll");
        }
    }
}

std::string eventLine(const nlohmann::json& event) {
    std::string line = core::writeCanonicalJson(event, {core::JsonSlash::unescaped});
    line.push_back('\n');
    return line;
}

}  // namespace

SystemGuiHandoff::SystemGuiHandoff(core::asio::any_io_executor main, std::optional<fs::path> socket, PathStat pathStat)
    : main_(std::move(main)), socket_(std::move(socket)), pathStat_(std::move(pathStat)) {
    if (!pathStat_) {
        pathStat_ = [](const std::string& path, struct stat& into) { return ::lstat(path.c_str(), &into); };
    }
}

std::optional<fs::path> SystemGuiHandoff::defaultSocket(const EnvironmentLookup& environment) {
    const auto folder = environment("XDG_RUNTIME_DIR");
    if (!folder || folder->empty() || folder->front() != '/') return std::nullopt;
    return fs::path(*folder) / ("lumorra-gui-" + std::to_string(::geteuid()) + ".sock");
}

std::vector<std::int64_t> SystemGuiHandoff::runningInstances(const fs::path& executable) const {
    std::error_code error;
    const std::string wanted = fs::weakly_canonical(executable, error).string();
    if (error) return {};
    const SystemRunningApplications applications;
    std::vector<std::int64_t> found;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!isProcessEntry(name)) continue;
        struct stat facts {};
        if (::stat(entry->path().c_str(), &facts) != 0 || facts.st_uid != ::geteuid()) continue;
        const std::int64_t pid = std::stoll(name);
        if (applications.bundleIdentifier(pid) == wanted) found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

void SystemGuiHandoff::launch(const fs::path& executable, LaunchCompletion completion) {
    LaunchOutcome outcome;
    try {
        outcome.pid = core::spawnDetached(executable.string());
    } catch (...) {
        outcome.error = std::current_exception();
    }
    core::asio::post(main_, [completion = std::move(completion), outcome = std::move(outcome)] { completion(outcome); });
}

void SystemGuiHandoff::deliver(std::int64_t, const std::vector<std::string>& urls) {
    if (!socket_) throw GuiHandoffError(GuiHandoffErrorKind::noRuntimeFolder);
    struct stat facts {};
    if (pathStat_(socket_->string(), facts) != 0) throw core::PosixError(errno, "stat");
    if (!S_ISSOCK(facts.st_mode)) throw GuiHandoffError(GuiHandoffErrorKind::notSocket, socket_->string());
    if (facts.st_uid != ::geteuid()) throw GuiHandoffError(GuiHandoffErrorKind::foreignOwner, socket_->string());

    const Socket socket = connectTo(*socket_);
    writeLine(socket.get(), eventLine({{"event", "reopen"}}));
    for (const auto& url : urls) writeLine(socket.get(), eventLine({{"event", "openURL"}, {"url", url}}));
}

}  // namespace lumorra::platform
