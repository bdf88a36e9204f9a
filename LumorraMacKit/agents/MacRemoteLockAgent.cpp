#include "LumorraMacKit/agents/MacRemoteLockAgent.h"

#include "agents/MacRemoteAgentProcess.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/runtime/MacRuntime.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"
#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace lumorra::mackit {

namespace asio = core::asio;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::optional<std::int64_t> processId(const std::string& name) {
    std::int64_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (name.empty() || error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return pid;
}

// The real user of a process: the first number of the "Uid:" line of its status.
std::optional<uid_t> realUser(const fs::path& folder) {
    const auto status = readWhole(folder / "status");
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

bool namedLikeTheApp(const fs::path& folder) {
    auto comm = readWhole(folder / "comm");
    if (!comm) return false;
    if (comm->ends_with('\n')) comm->pop_back();
    return *comm == MacRemoteLockAgent::appExecutableName;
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

constexpr MacRemoteAgentProcess::Mode lockMode{"remote-lock-agent start", false, &watchForTheApp};

}  // namespace

std::vector<std::string> MacRemoteLockAgent::commandLine(std::int64_t pid, const fs::path& proc) {
    if (pid <= 0) return {};
    const auto bytes = readWhole(proc / std::to_string(pid) / "cmdline");
    if (!bytes) return {};
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes->size()) {
        std::size_t end = bytes->find('\0', start);
        if (end == std::string::npos) end = bytes->size();
        arguments.emplace_back(*bytes, start, end - start);
        start = end + 1;
    }
    return arguments;
}

bool MacRemoteLockAgent::guiIsRunning(std::int64_t currentPid, const platform::PlatformPaths& paths) {
    const uid_t self = ::getuid();
    std::error_code error;
    for (fs::directory_iterator entry(paths.processRoot(), error), end; !error && entry != end; entry.increment(error)) {
        const auto pid = processId(entry->path().filename().string());
        if (!pid || *pid <= 0 || *pid == currentPid) continue;
        if (!namedLikeTheApp(entry->path())) continue;
        // Another user's process, or one whose user cannot be told, is not this user's app.
        if (realUser(entry->path()) != self) continue;
        const std::vector<std::string> arguments = commandLine(*pid, paths.processRoot());
        // Unreadable arguments: it may be the app, so the agent stands back.
        if (arguments.empty()) return true;
        if (protocol::RemoteLockAgentPolicy::isAgentProcess(arguments)) continue;
        return true;
    }
    return false;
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
