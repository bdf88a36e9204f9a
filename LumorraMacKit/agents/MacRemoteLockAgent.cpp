#include "LumorraMacKit/agents/MacRemoteLockAgent.h"

#include "agents/MacRemoteAgentProcess.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/runtime/MacRuntime.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace lumorra::mackit {

namespace asio = core::asio;
namespace fs = std::filesystem;

namespace {

// A whole file, relative to `directory` (AT_FDCWD: to the working folder); /proc files report no size,
// so it reads until the end. The probe opens a few files per process, so this stays on plain calls.
std::optional<std::string> readAt(int directory, const char* path) {
    const int fd = ::openat(directory, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    std::array<char, 4096> chunk;
    bool failed = false;
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) failed = true;
        if (count <= 0) break;
        bytes.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    if (failed) return std::nullopt;
    return bytes;
}

std::vector<std::string> splitArguments(const std::string& bytes) {
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        arguments.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return arguments;
}

std::optional<std::int64_t> processId(std::string_view name) {
    std::int64_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (name.empty() || error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return pid;
}

// The real user of a process: the first number of the "Uid:" line of its status.
std::optional<uid_t> realUser(int root, const std::string& pid) {
    const auto status = readAt(root, (pid + "/status").c_str());
    if (!status) return std::nullopt;
    const auto at = status->starts_with("Uid:") ? 0 : status->find("\nUid:");
    if (at == std::string::npos) return std::nullopt;
    const char* cursor = status->data() + at + (at == 0 ? 4 : 5);
    const char* const end = status->data() + status->size();
    while (cursor < end && (*cursor == '\t' || *cursor == ' ')) ++cursor;
    uid_t user = 0;
    const auto [stop, error] = std::from_chars(cursor, end, user);
    if (error != std::errc() || stop == cursor) return std::nullopt;
    return user;
}

// The short name is at most 16 bytes and a newline, so one read tells; a longer name is not the app's.
bool namedLikeTheApp(int root, const std::string& pid) {
    const int fd = ::openat(root, (pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    std::array<char, 64> name;
    ssize_t count = 0;
    do {
        count = ::read(fd, name.data(), name.size());
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    if (count <= 0) return false;
    std::string_view read(name.data(), static_cast<std::size_t>(count));
    if (read.ends_with('\n')) read.remove_suffix(1);
    return read == MacRemoteLockAgent::appExecutableName;
}

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

class RuntimeHosting final : public MacRemoteLockAgent::Hosting {
public:
    RuntimeHosting(std::shared_ptr<MacRuntime> runtime, std::shared_ptr<MacAppModel> model)
        : runtime_(std::move(runtime)), model_(std::move(model)) {}
    asio::awaitable<void> becomeLockHost() override { co_await runtime_->becomeLockHost(model_); }
    void stopPresence() override { runtime_->stopPresence(); }
    void stopAvailability(std::string sessionCloseCode, bool endingAgentControl) override {
        runtime_->stopAvailability(std::move(sessionCloseCode), endingAgentControl);
    }

private:
    std::shared_ptr<MacRuntime> runtime_;
    std::shared_ptr<MacAppModel> model_;
};

asio::awaitable<void> watchForTheApp(MacRemoteAgentProcess::Built built) {
    std::shared_ptr<MacRemoteLockAgent::Hosting> hosting = std::make_shared<RuntimeHosting>(built.runtime, built.model);
    const std::shared_ptr<const platform::PlatformPaths> paths = built.paths;
    const std::int64_t self = ::getpid();
    MacRemoteLockAgent::Probe probe = [paths, self] { return MacRemoteLockAgent::guiIsRunning(self, *paths); };
    co_await MacRemoteLockAgent::watch(std::move(hosting), std::move(probe), core::systemClock(), built.diag);
}

constexpr MacRemoteAgentProcess::Mode lockMode{"remote-lock-agent", "remote-lock-agent start", false, &watchForTheApp};

}  // namespace

std::vector<std::string> MacRemoteLockAgent::commandLine(std::int64_t pid, const fs::path& proc) {
    if (pid <= 0) return {};
    const auto bytes = readAt(AT_FDCWD, (proc / std::to_string(pid) / "cmdline").c_str());
    if (!bytes) return {};
    return splitArguments(*bytes);
}

bool MacRemoteLockAgent::guiIsRunning(std::int64_t currentPid, const platform::PlatformPaths& paths) {
    const uid_t self = ::getuid();
    DIR* const table = ::opendir(paths.processRoot().c_str());
    if (table == nullptr) return false;
    const int root = ::dirfd(table);
    bool running = false;
    while (!running) {
        const dirent* entry = ::readdir(table);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        const auto pid = processId(name);
        if (!pid || *pid <= 0 || *pid == currentPid) continue;
        if (!namedLikeTheApp(root, name)) continue;
        // Another user's process, or one whose user cannot be told, is not this user's app.
        if (realUser(root, name) != self) continue;
        const auto bytes = readAt(root, (name + "/cmdline").c_str());
        const std::vector<std::string> arguments = bytes ? splitArguments(*bytes) : std::vector<std::string>{};
        // Unreadable arguments: it may be the app, so the agent stands back.
        running = arguments.empty() || !protocol::RemoteLockAgentPolicy::isAgentProcess(arguments);
    }
    ::closedir(table);
    return running;
}

asio::awaitable<void> MacRemoteLockAgent::watch(std::shared_ptr<Hosting> hosting, Probe probe, core::Clock& clock,
                                                std::shared_ptr<host::HostDiagLog> diag) {
    // The state follows the task's slot, so one read serves every test below.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (cancelled(state)) co_return;
    bool running = probe();
    if (!running) co_await hosting->becomeLockHost();
    for (;;) {
        try {
            co_await core::sleep(clock, probeInterval, core::TimeBase::continuous);
        } catch (...) {
            // A failed or cancelled sleep: the test below decides.
        }
        if (cancelled(state)) co_return;
        const bool now = probe();
        if (now && !running) {
            hosting->stopPresence();
            hosting->stopAvailability("host_terminated", true);
            diag->log(yieldLine);
        } else if (!now && running) {
            co_await hosting->becomeLockHost();
        }
        running = now;
    }
}

const std::shared_ptr<MacRuntime>& MacRemoteLockAgent::runtime() { return MacRemoteAgentProcess::runtime(); }

int MacRemoteLockAgent::main(const platform::EnvironmentLookup& environment, std::ostream& errors) {
    return MacRemoteAgentProcess::main(lockMode, environment, errors);
}

void MacRemoteLockAgent::run() { MacRemoteAgentProcess::run(lockMode); }

}  // namespace lumorra::mackit
