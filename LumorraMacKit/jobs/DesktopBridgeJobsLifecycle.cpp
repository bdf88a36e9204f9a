#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/jobs/DesktopQuitError.h"
#include "LumorraMacKit/server/NativeErrorCode.h"

#include "LumorraCore/errors/Error.h"
#include "LumorraCore/process/Process.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"

#include <chrono>
#include <thread>

namespace lumorra::mackit {

namespace {

constexpr core::Duration kBootoutPoll = std::chrono::milliseconds(50);
constexpr core::Duration kBootoutWait = std::chrono::seconds(30);

// "gui/<uid>/<label>": three pieces once empty ones are dropped.
bool isServiceTarget(const std::string& target) {
    int pieces = 0;
    std::size_t begin = 0;
    while (begin <= target.size()) {
        const std::size_t end = std::min(target.find('/', begin), target.size());
        if (end > begin) ++pieces;
        begin = end + 1;
    }
    return pieces == 3;
}

core::ProcessResult launched(const std::vector<std::string>& arguments, std::optional<core::Duration> timeout,
                             const DesktopBridgeJobs::Execution& execution) {
    if (execution.program.empty()) throw core::Error("launchctl_unavailable", "no launch control program");
    core::ProcessSpec spec;
    spec.executable = execution.program.string();
    spec.arguments = arguments;
    // Never the server's own input: that is the UI shell's request stream.
    spec.nullInput = true;
    spec.outputLimit = 0;
    spec.timeout = timeout;
    core::ProcessResult result = core::runProcessBlocking(std::move(spec));
    if (!result.launchError.empty()) throw core::Error("launchctl_unavailable", result.launchError);
    return result;
}

}  // namespace

DesktopBridgeJobs::State& DesktopBridgeJobs::state() {
    static auto* state = new State;
    return *state;
}

std::mutex& DesktopBridgeJobs::shutdownLock() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::mutex& DesktopBridgeJobs::lock() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

bool DesktopBridgeJobs::lifecycleOpen(const platform::EnvironmentLookup& environment) {
    if (!enabled(environment)) return true;
    std::scoped_lock guard(lock());
    return state().migrated && !state().closing;
}

void DesktopBridgeJobs::markInputClosed(const platform::EnvironmentLookup& environment) {
    if (!enabled(environment)) return;
    std::scoped_lock guard(lock());
    state().inputClosed = true;
    state().closing = true;
}

void DesktopBridgeJobs::invalidateQuitRecovery() {
    std::scoped_lock guard(lock());
    ++state().recoveryGeneration;
}

DesktopBridgeJobs::Execution DesktopBridgeJobs::Execution::standard() {
    Execution execution;
    execution.program = platform::PlatformPaths::fromEnvironment().launchControlProgram().value_or(std::filesystem::path());
    execution.clock = &core::defaultClock();
    execution.sleep = [](core::Duration duration) { std::this_thread::sleep_for(duration); };
    return execution;
}

std::int32_t DesktopBridgeJobs::run(const std::vector<std::string>& arguments, std::optional<core::Duration> timeout,
                                    const Execution& execution, const platform::EnvironmentLookup& environment) {
    const bool starts = !arguments.empty() && (arguments[0] == "bootstrap" || arguments[0] == "kickstart");
    if (!starts || !enabled(environment)) return execute(arguments, timeout, execution);
    // Held across the child: a stop for quit cannot begin while a job starts.
    std::scoped_lock guard(lock());
    if (!state().migrated || state().closing)
        throw AgentBridgeServiceError(AgentBridgeServiceError::Case::lifecycleNotOwned);
    return execute(arguments, timeout, execution);
}

std::int32_t DesktopBridgeJobs::execute(const std::vector<std::string>& arguments,
                                        std::optional<core::Duration> timeout, const Execution& execution) {
    if (timeout) return runQuitProcess(arguments, *timeout, execution);
    const std::int32_t status = launched(arguments, std::nullopt, execution).status;
    if (status != 0 || arguments.size() != 2 || arguments[0] != "bootout" || !isServiceTarget(arguments[1]))
        return status;

    // Wait until launchd no longer lists the job.
    core::Clock& clock = execution.clock ? *execution.clock : core::defaultClock();
    const core::UptimePoint started = clock.uptime();
    for (;;) {
        std::int32_t printed = 0;
        try {
            printed = execute({"print", arguments[1]}, std::nullopt, execution);
        } catch (const std::exception&) {
            break;
        }
        if (printed != 0 || clock.uptime() - started >= kBootoutWait) break;
        execution.sleep(kBootoutPoll);
    }
    return status;
}

std::int32_t DesktopBridgeJobs::runQuitProcess(const std::vector<std::string>& arguments, core::Duration timeout,
                                               const Execution& execution) {
    const core::ProcessResult result = launched(arguments, timeout, execution);
    if (result.timedOut) throw DesktopQuitError(DesktopQuitError::Case::launchctlTimedOut);
    return result.status;
}

std::string DesktopBridgeJobs::recordQuitFailure(const std::string& label, const std::string& phase,
                                                 const std::exception_ptr& error, platform::SystemLog& log) {
    const std::string code = NativeErrorCode::failedCode("desktop_job_" + phase, error);
    log.log(platform::SystemLog::Level::error, "desktop-quit", "macOS quit: " + label + " " + code);
    return code;
}

std::string DesktopBridgeJobs::recordQuitFailure(const std::string& label, const std::string& phase,
                                                 const std::exception_ptr& error) {
    return recordQuitFailure(label, phase, error, *platform::SyslogSystemLog::shared());
}

}  // namespace lumorra::mackit
