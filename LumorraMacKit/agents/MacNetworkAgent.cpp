/*
 * Runs the network agent as a background process with one instance per lock file. run takes the
 * lock first, then opens the log and hands its start, exit and open-failure callbacks to the
 * background application shell. The start callback builds the agent runtime and leaves it in a
 * process-wide slot, where the exit callback finds it to stop it.
 */
#include "LumorraMacKit/agents/MacNetworkAgent.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/files/ExclusiveFileLock.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"
#include "LumorraMacKit/agents/MacBackgroundApplication.h"
#include "LumorraMacKit/agents/MacRemoteHostAgent.h"
#include "LumorraMacKit/agents/MacRemoteLockAgent.h"
#include "LumorraMacKit/networkagent/MacNetworkAgentLog.h"
#include "LumorraMacKit/networkagent/MacNetworkAgentRuntime.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <boost/asio/co_spawn.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

// Empty until the start callback has run, so callers must allow for null.
std::shared_ptr<MacNetworkAgentRuntime>& runtimeSlot() {
    static auto* slot = new std::shared_ptr<MacNetworkAgentRuntime>();  // main thread only; lives with the process
    return *slot;
}

// Takes the agent by value, so the coroutine frame keeps it alive while start is suspended.
asio::awaitable<void> startRuntime(std::shared_ptr<MacNetworkAgentRuntime> agent) { co_await agent->start(); }

}  // namespace

// False means either that no lock was to be had or that the folder or lock file failed; the caller
// cannot tell which.
bool MacNetworkAgent::takeInstanceLock(const MacNetworkAgentPaths& paths) {
    std::unique_ptr<core::ExclusiveFileLock> lock;
    try {
        // Before anything is made in it: a link, a file or another user's folder there is refused, and the agent
        // ends as when its lock cannot be opened.
        core::createPrivateDirectory(paths.directory, {.createParents = true, .resetMode = true, .durable = true});
        lock = core::ExclusiveFileLock::tryTake(paths.lock);
    } catch (const std::exception&) {
        return false;  // the folder or the lock file refused: the exit says nothing either way
    }
    if (!lock) return false;
    // Releasing the unique_ptr skips the destructor, so the lock object stays in place after this
    // function returns.
    lock.release();  // held until the process ends
    return true;
}

// Arguments of the remote host agent's helpers count as well as this agent's own mode argument.
bool MacNetworkAgent::isHelperArguments(std::span<const std::string> arguments) {
    return MacRemoteHostAgent::isHelperArguments(arguments) ||
           std::find(arguments.begin(), arguments.end(), modeArgument) != arguments.end();
}

// A missing or unreadable setting counts as false, so a settings error does not stop the agent
// from starting.
bool MacNetworkAgent::forceRelay(const platform::UserDefaults& defaults) {
    try {
        return defaults.boolean(std::string(forceRelayKey)).value_or(false);
    } catch (...) {
        return false;
    }
}

// Process id 412 with the relay forced gives "start pid=412 force_relay=1"; otherwise the second
// part is left out.
std::string MacNetworkAgent::startLine(std::int64_t pid, bool forceRelay) {
    std::string line = "start pid=" + std::to_string(pid);
    if (forceRelay) line += " force_relay=1";
    return line;
}

const std::shared_ptr<MacNetworkAgentRuntime>& MacNetworkAgent::runtime() { return runtimeSlot(); }

void MacNetworkAgent::run() {
    const platform::PlatformPaths platformPaths = platform::PlatformPaths::fromEnvironment();
    const MacNetworkAgentPaths paths(platformPaths.home());
    // Comes before the log and the runtime, so an instance without the lock leaves with status 0
    // and no log line.
    if (!takeInstanceLock(paths)) ::_exit(0);
    const auto log = std::make_shared<MacNetworkAgentLog>(paths.log);

    // Being static, it can be used by the callbacks below without a capture.
    static core::Runtime runtime;  // the process's one runtime; this frame never returns
    auto start = [log, paths] {
        const bool forceRelay = MacNetworkAgent::forceRelay(*platform::SystemUserDefaults::standard());
        log->write(startLine(::getpid(), forceRelay));
        MacNetworkAgentRuntime::Options options;
        options.pool = runtime.workers();
        options.blocking = runtime.blocking();
        const std::shared_ptr<MacNetworkAgentRuntime> agent =
            MacNetworkAgentRuntime::make(paths, log, forceRelay, std::move(options));
        // Stored before the start coroutine is spawned, so an exit during startup can already stop
        // the agent.
        runtimeSlot() = agent;
        asio::co_spawn(runtime.main(), startRuntime(agent), [](std::exception_ptr) {});
    };
    auto prepareForExit = []() -> asio::awaitable<void> {
        // With no agent built yet there is nothing to stop and the step ends at once.
        if (const std::shared_ptr<MacNetworkAgentRuntime> agent = runtimeSlot()) co_await agent->stop();
    };
    // Judges another process by its command line, so that the open router does not take a helper
    // for the GUI.
    auto isHelper = [](std::int64_t pid) { return isHelperArguments(MacRemoteLockAgent::commandLine(pid)); };
    MacBackgroundApplication::run(runtime, isHelper, start, MacBackgroundApplication::PrepareForExit(prepareForExit),
                                  [log](std::string_view) { log->write("open failed"); });
}

}  // namespace lumorra::mackit
