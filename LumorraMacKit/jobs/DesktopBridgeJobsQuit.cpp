/*
 * Finds which launchd jobs are loaded and belong to the app, tells which engines a quit would
 * interrupt, stops the jobs, and starts them again when a prepared quit fails or is cancelled.
 * shutdown collects the owned jobs, boots them out and polls until launchd drops them; restoreJobs
 * bootstraps them again, and cancelPreparedQuit repeats that for the jobs kept in quitRecovery.
 * The shutdown lock is taken before the state lock and covers quitRecovery, while closing,
 * inputClosed and recoveryGeneration are used under the state lock. A successful prepared stop
 * leaves closing set, so a process that lives on needs cancelPreparedQuit.
 */
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/jobs/LaunchdJobPid.h"
#include "LumorraMacKit/jobs/DesktopQuitError.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraPlatform/system/SyslogSystemLog.h"

#include <boost/asio/this_coro.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace lumorra::mackit {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kComputerHarness = "ai.lumorra.computer-harness";
constexpr std::string_view kHermesBridge = "ai.lumorra.hermes-bridge";
// Caps a single print so that one hung launchctl cannot use up the whole stop: after a lost 750
// ms, a 10 s stop still has 9.25 s for the other labels.
constexpr core::Duration kPrintLimit = 750ms;
constexpr core::Duration kCallLimit = 2s;
constexpr core::Duration kPoll = 100ms;
// Default for a stop whose failure is undone; kFinalLimit is the default when nothing is restored.
// A timeout passed to shutdown replaces either one.
constexpr core::Duration kPreparedLimit = 10s;
constexpr core::Duration kFinalLimit = 6s;
// Added to the old deadline, not to the current time: a prepared stop that gives up after 4 s of
// its 10 s has 12 s for the restore.
constexpr core::Duration kRestoreExtension = 6s;

[[noreturn]] void notOwned() { throw AgentBridgeServiceError(AgentBridgeServiceError::Case::lifecycleNotOwned); }

// launchd's domain for the user's graphical session, gui/501 for user id 501. Bootout appends a
// slash and the label, while bootstrap takes the domain alone.
std::string domain() { return "gui/" + std::to_string(getuid()); }

// lstat: a link counts as a file that exists.
bool present(const fs::path& path) {
    // The error_code overload turns a failed lookup into a result instead of an exception.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// A print that throws is one launchctl could not give.
std::optional<LaunchctlPrint> printed(const DesktopBridgeJobs::TimedInspect& inspect, const std::string& label,
                                      core::Duration limit) {
    try {
        return inspect(label, limit);
    } catch (...) {
        return std::nullopt;
    }
}

// The launchctl calls of a stop or restore, each limited by what is left until the deadline.
struct Deadline {
    // Borrowed: the clock has to outlive this value and the callbacks built on it.
    core::Clock& clock;
    // Not const, because shutdown moves it forward for the restore. The callbacks there hold the
    // Deadline by reference and so follow the new limit.
    core::UptimePoint at;

    core::Duration remaining() const { return at - clock.uptime(); }
    // None once the deadline has passed.
    std::optional<LaunchctlPrint> inspect(const DesktopBridgeJobs::TimedInspect& inspect, const std::string& label) const {
        const core::Duration left = remaining();
        if (left <= core::Duration::zero()) return std::nullopt;
        // With 300 ms left the print gets 300 ms rather than 750, which keeps the last call within
        // the deadline.
        return printed(inspect, label, std::min(left, kPrintLimit));
    }
    // deadlineReached once the deadline has passed.
    std::int32_t run(const DesktopBridgeJobs::TimedRun& run, const std::vector<std::string>& arguments) const {
        const core::Duration left = remaining();
        // Thrown rather than returned, since a returned number would read as launchctl's exit
        // status.
        if (left <= core::Duration::zero()) throw DesktopQuitError(DesktopQuitError::Case::deadlineReached);
        return run(arguments, std::min(left, kCallLimit));
    }
    // Sleeps a poll interval, or what is left of it; false when nothing is left.
    bool pause(const std::function<void(core::Duration)>& sleep) const {
        const core::Duration left = remaining();
        if (left <= core::Duration::zero()) return false;
        sleep(std::min(left, kPoll));
        return true;
    }
};

core::Clock& clockOf(const DesktopBridgeJobs::Execution& execution) {
    return execution.clock ? *execution.clock : core::defaultClock();
}

// A bridge engine's signed-out or explicitly-disconnected marker exists for the label's job.
bool engineLeft(const std::string& label, const fs::path& home) {
    const auto& agents = BridgeExecAgent::all();
    const auto agent = std::find_if(agents.begin(), agents.end(), [&](const auto& a) { return a.label == label; });
    // A label without an agent entry has no engine and therefore no markers that could hold its
    // job back.
    if (agent == agents.end()) return false;
    const std::optional<AgentEngine> engine = agentEngineFromRawValue(agent->engine.id);
    if (!engine) return false;
    return present(AgentBridgeBindingPaths::signedOutMarker(home, *engine)) ||
           present(AgentBridgeBindingPaths::disconnectMarker(home, *engine));
}

bool matches(const std::string& label, const std::optional<std::vector<std::string>>& loaded,
             const std::vector<std::string>& owned, const fs::path& home) {
    // A print without readable arguments proves nothing about ownership, so it matches no list.
    if (!loaded) return false;
    // Arguments have to be equal in number, order and text. Only the computer harness may also run
    // its legacy arguments, which no longer equal those in the list.
    return *loaded == owned || (label == kComputerHarness && DesktopBridgeJobs::ownsLegacyHarness(*loaded, home));
}

// The caller holds the shutdown lock, which is what protects quitRecovery; the state lock is not
// taken here. A record from another generation is replaced, not merged.
void keepForCancel(std::uint64_t generation, std::vector<DesktopJob> jobs) {
    std::optional<DesktopBridgeJobs::QuitRecovery>& recovery = DesktopBridgeJobs::state().quitRecovery;
    // An earlier prepared stop of the same generation that was never cancelled still owes its jobs: a
    // second stop, which finds them stopped already, adds its own instead of dropping them.
    if (!recovery || recovery->generation != generation) {
        recovery = DesktopBridgeJobs::QuitRecovery{generation, std::move(jobs)};
        return;
    }
    // Merged by label, with the entry kept first winning: {A} kept and {A, B} new gives {A, B}, so
    // a cancel does not start A twice.
    for (DesktopJob& job : jobs) {
        const auto same = [&job](const DesktopJob& kept) { return kept.label == job.label; };
        if (std::none_of(recovery->jobs.begin(), recovery->jobs.end(), same)) recovery->jobs.push_back(std::move(job));
    }
}

void reopenUnlessInputClosed() {
    std::scoped_lock guard(DesktopBridgeJobs::lock());
    // Once input is closed, closing has to stay set; clearing it would let jobs start again behind
    // a final shutdown.
    if (!DesktopBridgeJobs::state().inputClosed) DesktopBridgeJobs::state().closing = false;
}

// The caller holds the state lock. True means the stop that recorded this generation is out of
// date and its jobs must not be brought back on its behalf.
bool changedSince(std::uint64_t generation) {
    const DesktopBridgeJobs::State& state = DesktopBridgeJobs::state();
    return state.inputClosed || state.recoveryGeneration != generation;
}

}  // namespace

DesktopBridgeJobs::QuitContext DesktopBridgeJobs::QuitContext::standard() {
    return {platform::processEnvironment(), Execution::standard(), platform::SyslogSystemLog::shared()};
}

DesktopBridgeJobs::TimedInspect DesktopBridgeJobs::printWithin() {
    // Failures pass through as exceptions here; printed() is what turns them into a missing print.
    return [](const std::string& label, core::Duration timeout) { return LaunchctlPrint::runBlocking(label, timeout); };
}

DesktopBridgeJobs::TimedRun DesktopBridgeJobs::executeWithin(Execution execution) {
    return [execution = std::move(execution)](const std::vector<std::string>& arguments, core::Duration timeout) {
        return execute(arguments, timeout, execution);
    };
}

// Has three outcomes: a job that is ours with the print that proves it, nothing when there is no
// job of ours to stop, or an exception when ownership cannot be settled. Callers must not read the
// exception as "not loaded".
std::optional<DesktopBridgeJobs::LoadedJob> DesktopBridgeJobs::loadedJobForQuit(
    const std::string& label, const fs::path& home, const Inspect& inspect,
    const platform::EnvironmentLookup& environment) {
    const fs::path current = plist(label, home, environment);
    const fs::path legacy = legacyPlist(label, home);
    const auto ownedCurrent = ownedArguments(label, current, home);
    const auto ownedLegacy = ownedArguments(label, legacy, home);
    const bool currentExists = present(current);
    // With no list in the app's folder and no owned legacy list there is nothing to claim, so
    // launchctl is not even asked. A current list that exists but is not ours still goes on to the
    // print.
    if (!currentExists && !ownedLegacy) return std::nullopt;

    const std::optional<LaunchctlPrint> print = inspect(label);
    // No print and an odd status both leave the question open and throw; only 113, launchd not
    // listing the label, counts as nothing to stop.
    if (!print) notOwned();
    if (print->status == 113) return std::nullopt;
    if (print->status != 0) notOwned();
    const auto loaded = LaunchdProgramArguments::loaded(print->output);

    // The loaded job's source is not compared: the app's own list is where it is meant to come from.
    if (ownedCurrent && matches(label, loaded, *ownedCurrent, home))
        return LoadedJob{{label, current, *ownedCurrent}, *print};
    if (ownedLegacy) {
        // For the legacy list, source and arguments have to agree. Our arguments from another
        // source, or our source with other arguments, are a conflict and throw; if neither fits,
        // the legacy list says nothing about the loaded job.
        const bool fromLegacy = print->sourcePlist() == std::optional<std::string>(legacy.string());
        if (matches(label, loaded, *ownedLegacy, home)) {
            if (!fromLegacy) notOwned();
            return LoadedJob{{label, legacy, *ownedLegacy}, *print};
        }
        if (fromLegacy) notOwned();
    }
    // Our label runs arguments that are not ours while our own list names it.
    if (currentExists) notOwned();
    // Reached only when the legacy list alone is ours and the loaded job neither came from it nor
    // runs its arguments: the label is in use by a job that is not ours, which is left running.
    return std::nullopt;
}

// Ownership comes first and the process id second, both from the same print, so the two cannot
// describe different moments. A job that is loaded without a process answers no.
DesktopBridgeJobs::Running DesktopBridgeJobs::isRunning(const std::string& label, const fs::path& home,
                                                        const TimedInspect& inspect,
                                                        const platform::EnvironmentLookup& environment) {
    std::optional<LoadedJob> loaded;
    try {
        loaded = loadedJobForQuit(label, home, [&](const std::string& name) { return printed(inspect, name, kPrintLimit); },
                                  environment);
    } catch (...) {
        // Doubt about ownership becomes unknown, not no, so that quitImpact can mark its answer
        // incomplete.
        return Running::unknown;
    }
    if (!loaded || loaded->evidence.status == 113) return Running::no;
    if (loaded->evidence.status != 0) return Running::unknown;
    const LaunchdJobPid state = LaunchdJobPid::fromPrint(loaded->evidence.output, getuid(), label);
    if (std::holds_alternative<LaunchdJobPid::Pid>(state.state)) return Running::yes;
    if (std::holds_alternative<LaunchdJobPid::NotRunning>(state.state)) return Running::no;
    return Running::unknown;
}

// The parameters are taken by value because a coroutine can be suspended while the caller's own
// arguments go away.
core::asio::awaitable<DesktopBridgeJobs::QuitImpact> DesktopBridgeJobs::quitImpact(
    fs::path home, TimedInspect inspect, core::asio::any_io_executor blocking, platform::EnvironmentLookup environment) {
    if (!enabled(environment)) co_return QuitImpact{};
    bool open = false;
    {
        std::scoped_lock guard(lock());
        // Before the migration, or with a stop under way, no job is checked and the default impact
        // is returned.
        open = state().migrated && !state().closing;
    }
    if (!open) co_return QuitImpact{};

    // The coordinator, the computer runtime and the network agent interrupt no agent.
    std::vector<std::pair<std::string, std::string>> checks;
    for (const BridgeExecAgent& agent : BridgeExecAgent::all()) checks.emplace_back(agent.engine.id, agent.label);
    checks.emplace_back("hermes", std::string(kHermesBridge));

    // Shared with the children, which finish on this coroutine's executor one at a time.
    auto impact = std::make_shared<QuitImpact>(QuitImpact{{}, true});
    const core::asio::any_io_executor here = co_await core::asio::this_coro::executor;
    core::TaskGroup group(here);
    for (const auto& entry : checks) {
        const std::string name = entry.first;
        const std::string label = entry.second;
        group.spawn([impact, name, label, home, inspect, blocking, environment]() -> core::asio::awaitable<void> {
            auto check = [label, home, inspect, environment] { return isRunning(label, home, inspect, environment); };
            Running running = Running::unknown;
            try {
                // The print blocks its thread, so it runs on the blocking executor while this
                // coroutine waits; the result is then used back on the coroutine's own executor.
                running = co_await core::blockingCall(blocking, std::move(check));
            } catch (...) {
                // Cancellation must reach the group; swallowed here, it would look like an engine
                // in an unknown state.
                if (core::isCancellation(std::current_exception())) throw;
                // Any other failure leaves the state unknown, as below.
            }
            // Names are added as the checks finish, so their order may differ from that of checks.
            if (running == Running::yes) impact->engines.push_back(name);
            if (running == Running::unknown) impact->complete = false;
        });
    }
    // The impact may be read only after the join, when no child can still write to it.
    co_await group.join();
    co_return *impact;
}

// With restoreOnFailure this is a prepared stop: all jobs or none, with a restore after a failure.
// Without it the stop is final: it goes on past failures, restores nothing, and returns whether
// every step worked. When jobs are disabled it returns true at once, so the quit is not held up.
bool DesktopBridgeJobs::shutdown(const fs::path& home, bool restoreOnFailure, std::optional<core::Duration> timeout,
                                 const TimedInspect& inspect, const TimedRun& run, const FailureObserver& onFailure,
                                 const QuitContext& context) {
    if (!enabled(context.environment)) return true;
    platform::SystemLog& log = *context.log;
    const auto notify = [&onFailure](const std::string& subject, const std::string& phase) {
        if (onFailure) onFailure(subject, phase);
    };

    std::unique_lock<std::mutex> shutdownGuard(shutdownLock(), std::defer_lock);
    std::uint64_t generation = 0;
    if (!restoreOnFailure) {
        // A final stop waits for both locks. The deadline is computed only after that, so the wait
        // does not eat into the time for stopping jobs.
        shutdownGuard.lock();
        std::scoped_lock guard(lock());
        state().closing = true;
        generation = state().recoveryGeneration;
    } else {
        // A quit request never queues behind another stop, a cancel or a job start.
        if (!shutdownGuard.try_lock()) {
            // Both busy exits come before closing is set, so a refused quit leaves the state as it
            // was.
            log.log(platform::SystemLog::Level::error, "desktop-quit", "macOS quit: job shutdown is already running");
            notify("services", "busy");
            return false;
        }
        std::unique_lock<std::mutex> guard(lock(), std::try_to_lock);
        if (!guard.owns_lock()) {
            shutdownGuard.unlock();
            log.log(platform::SystemLog::Level::error, "desktop-quit", "macOS quit: job installation is still running");
            notify("services", "busy");
            return false;
        }
        // Set before the first inspection, so that code which checks closing starts no job while
        // the list of loaded ones is being made.
        state().closing = true;
        // Remembered for the restore, which gives up as soon as the shared value differs from it.
        generation = state().recoveryGeneration;
    }

    core::Clock& clock = clockOf(context.execution);
    Deadline deadline{clock, clock.uptime() + timeout.value_or(restoreOnFailure ? kPreparedLimit : kFinalLimit)};
    const Inspect inspectBeforeDeadline = [&](const std::string& label) { return deadline.inspect(inspect, label); };
    const Run runBeforeDeadline = [&](const std::vector<std::string>& arguments) { return deadline.run(run, arguments); };

    bool failed = false;
    const auto fail = [&](const std::string& label, const std::string& phase, const std::exception_ptr& error) {
        notify(label, phase);
        recordQuitFailure(label, phase, error, log);
        failed = true;
    };

    std::vector<DesktopJob> loaded;
    for (const std::string& label : labels()) {
        try {
            // A failing label does not end the loop: the observer hears of every label that could
            // not be inspected, and a final stop still handles the rest.
            if (auto job = loadedJobForQuit(label, home, inspectBeforeDeadline, context.environment))
                loaded.push_back(std::move(job->job));
        } catch (...) {
            fail(label, "inspect", std::current_exception());
        }
    }

    // Each booted-out job waits here with its bootout status until a print shows it gone, then
    // moves to stopped. What is left at the deadline has failed.
    std::vector<std::pair<DesktopJob, std::int32_t>> booted;
    std::vector<DesktopJob> stopped;
    // A prepared stop that could not see every job stops none.
    if (!(restoreOnFailure && failed)) {
        for (const DesktopJob& job : loaded) {
            try {
                // Past the deadline the ownership print is not asked for: the stop is late, not foreign.
                if (deadline.remaining() <= core::Duration::zero())
                    throw DesktopQuitError(DesktopQuitError::Case::deadlineReached);
                // An empty source stands for the app's own list; a path is passed only for a job
                // that came from the legacy list.
                std::optional<fs::path> source;
                if (job.source != plist(job.label, home, context.environment)) source = job.source;
                // Asked again right before the bootout, because the label may have changed hands
                // since the first pass; a job that is no longer ours is skipped without counting
                // as a failure.
                if (!hasOwnedJob(job.label, job.arguments, home, source, inspectBeforeDeadline)) continue;
                log.log(platform::SystemLog::Level::info, "desktop-quit", "macOS quit: stopping " + job.label);
                const std::int32_t status = runBeforeDeadline({"bootout", domain() + "/" + job.label});
                // A nonzero status is not yet a failure. If the job is gone at a later print it
                // counts as stopped; otherwise this status goes into the reported error.
                booted.emplace_back(job, status);
            } catch (...) {
                fail(job.label, "stop", std::current_exception());
                // Later jobs stay running: what stopped is restored below.
                if (restoreOnFailure) break;
            }
        }

        // Until launchd no longer lists each booted job, or the deadline.
        for (;;) {
            for (auto it = booted.begin(); it != booted.end();) {
                const auto print = deadline.inspect(inspect, it->first.label);
                // A missing print is no proof of a stop, so the job stays in booted and is looked
                // at again.
                if (print && print->status == 113) {
                    stopped.push_back(std::move(it->first));
                    it = booted.erase(it);
                } else {
                    ++it;
                }
            }
            if (booted.empty()) break;
            if (deadline.pause(context.execution.sleep)) continue;
            for (const auto& [job, status] : booted)
                fail(job.label, "stop", std::make_exception_ptr(AgentBridgeServiceError::launchctlFailed(status)));
            break;
        }
    }

    // A final stop ends here with closing still set, whether or not it failed.
    if (!restoreOnFailure) return !failed;
    if (!failed) {
        // closing stays true: nothing starts until the quit is cancelled or the process ends.
        keepForCancel(generation, std::move(stopped));
        return true;
    }
    deadline.at += kRestoreExtension;
    std::vector<DesktopJob> notRestored = restoreJobs(stopped, home, generation, inspectBeforeDeadline, runBeforeDeadline);
    // A bootout that returned 0 may still take effect: the cancel brings that job back too.
    for (auto& [job, status] : booted) {
        if (status == 0) notRestored.push_back(std::move(job));
    }
    // Recorded before closing is lifted, so a later cancel can still bring back what this restore
    // could not.
    keepForCancel(generation, std::move(notRestored));
    reopenUnlessInputClosed();
    return false;
}

// Returns the jobs worth another try. Jobs that no longer should run are dropped, and the result
// is also empty when the generation changed, so empty does not mean that all were started. It
// takes the state lock itself, so the caller must not hold it.
std::vector<DesktopJob> DesktopBridgeJobs::restoreJobs(const std::vector<DesktopJob>& jobs, const fs::path& home,
                                                       std::uint64_t generation, const Inspect& inspect,
                                                       const Run& run) {
    std::vector<DesktopJob> notRestored;
    // Last stopped, first started: A, B, C come back as C, B, A.
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
        const DesktopJob& job = *it;
        {
            std::scoped_lock guard(lock());
            if (changedSince(generation)) return {};
        }
        std::optional<std::vector<std::string>> current;
        try {
            current = ownedArguments(job.label, job.source, home);
        } catch (...) {
            // A list that cannot be read may be readable in the next round, so the job is kept;
            // only a list that was read and differs drops it.
            notRestored.push_back(job);
            continue;
        }
        // Its property list changed or went away, or its engine was signed out or disconnected: dropped.
        if (current != std::optional<std::vector<std::string>>(job.arguments)) continue;
        if (engineLeft(job.label, home)) continue;

        std::optional<LaunchctlPrint> print;
        try {
            print = inspect(job.label);
        } catch (...) {
            // A print that fails leaves the state unknown: not restored, as below.
        }
        // Loaded again, or its state unknown.
        if (!print || print->status != 113) {
            // A job still listed may be on its way out after its bootout, so it is kept for a
            // later round instead of being taken as restored.
            notRestored.push_back(job);
            continue;
        }

        // Held across the child, as for every job start.
        std::scoped_lock guard(lock());
        // Checked a second time because the lock was free during the print. From here until the
        // start returns it stays held, so the answer cannot change in between.
        if (changedSince(generation)) return {};
        bool restored = false;
        try {
            restored = run({"bootstrap", domain(), job.source.string()}) == 0;
        } catch (...) {
            // A start that fails leaves the job not restored, as below.
        }
        if (!restored) notRestored.push_back(job);
    }
    return notRestored;
}

void DesktopBridgeJobs::cancelPreparedQuit(const fs::path& home, core::Duration timeout, const TimedInspect& inspect,
                                           const TimedRun& run, const QuitContext& context) {
    if (!enabled(context.environment)) return;
    std::scoped_lock shutdownGuard(shutdownLock());
    // Moving from an optional leaves it engaged with a moved-from value, which is why the reset
    // below is needed before the lock is released.
    if (const std::optional<QuitRecovery> recovery = std::move(state().quitRecovery)) {
        core::Clock& clock = clockOf(context.execution);
        const Deadline deadline{clock, clock.uptime() + timeout};
        const Inspect boundInspect = [&](const std::string& label) { return deadline.inspect(inspect, label); };
        const Run boundRun = [&](const std::vector<std::string>& arguments) { return deadline.run(run, arguments); };
        std::vector<DesktopJob> pending = recovery->jobs;
        // The first round runs without a pause. Each later one retries only what the last
        // returned: of three jobs with one started, two are tried again 100 ms later.
        for (;;) {
            std::vector<DesktopJob> notRestored = restoreJobs(pending, home, recovery->generation, boundInspect, boundRun);
            pending = std::move(notRestored);
            if (pending.empty() || !deadline.pause(context.execution.sleep)) break;
        }
        // What is still pending at the deadline is logged and given up; the record is cleared, so
        // another cancel will not retry it.
        for (const DesktopJob& job : pending) {
            recordQuitFailure(job.label, "restore",
                              std::make_exception_ptr(DesktopQuitError(DesktopQuitError::Case::deadlineReached)),
                              *context.log);
        }
        state().quitRecovery.reset();
    }
    // Runs even when nothing was recorded, since a prepared stop that found no jobs has set
    // closing too.
    reopenUnlessInputClosed();
}

}  // namespace lumorra::mackit
