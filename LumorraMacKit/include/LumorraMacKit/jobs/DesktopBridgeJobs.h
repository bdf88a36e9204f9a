#pragma once

#include "LumorraMacKit/jobs/DesktopBridgeJobsQuitting.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraPlatform/system/SystemLog.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

class BridgeCredentialStoring;
struct BridgeCredentialEngine;

// A loaded app-owned job: its label, the property list it came from and its program arguments.
struct DesktopJob {
    std::string label;
    std::filesystem::path source;
    std::vector<std::string> arguments;

    bool operator==(const DesktopJob&) const = default;
};

// The launchd jobs the app owns while LUMORRA_APP_OWNS_BRIDGES is "1", where their property lists live,
// the process-wide state of their lifecycle with the launchctl entry that every job start goes through, and
// the tests that prove a job is one of the app's own forms before it is stopped, moved or started.
struct DesktopBridgeJobs {
    DesktopBridgeJobs() = delete;

    static constexpr const char* variable = "LUMORRA_APP_OWNS_BRIDGES";
    // The two executables of the app whose exec-agent and network-agent forms count, compared as text.
    static constexpr std::array<std::string_view, 2> knownAppExecutables = {
        "/Applications/Lumorra.app/Contents/MacOS/Lumorra", "/Applications/Lumorra.app/Contents/MacOS/LumorraElectron"};

    using Inspect = std::function<std::optional<LaunchctlPrint>(const std::string& label)>;

    // The variable is exactly "1"; read at every call.
    static bool enabled(const platform::EnvironmentLookup& environment = platform::processEnvironment());

    // The 13 labels in order: the nine bridge jobs (BridgeExecAgent::all), the coordinator, the computer
    // runtime, the Hermes bridge and the network agent.
    static const std::vector<std::string>& labels();

    // "<label>.plist" in <home>/.lumorra/desktop-bridge-jobs while the app owns its jobs, else in
    // <home>/Library/LaunchAgents.
    static std::filesystem::path plist(std::string_view label, const std::filesystem::path& home,
                                       const platform::EnvironmentLookup& environment = platform::processEnvironment());
    // "<label>.plist" in <home>/Library/LaunchAgents, whoever owns the jobs.
    static std::filesystem::path legacyPlist(std::string_view label, const std::filesystem::path& home);

    // The jobs a prepared quit stopped (or could not restore), with the sign-out generation of the stop.
    struct QuitRecovery {
        std::uint64_t generation = 0;
        std::vector<DesktopJob> jobs;

        bool operator==(const QuitRecovery&) const = default;
    };
    struct State {
        // A stop for quit began or input ended: no job may start.
        bool closing = false;
        // The start-up migration ran.
        bool migrated = false;
        // The UI shell closed the server's input; never reset.
        bool inputClosed = false;
        // Raised by every sign-out; a restore of an older generation is abandoned.
        std::uint64_t recoveryGeneration = 0;
        // Read and written only under shutdownLock.
        std::optional<QuitRecovery> quitRecovery;
    };
    // The process's state: its four flags under lock().
    static State& state();
    // Serialises the quit's stop and cancel; always taken before lock(), never after it.
    static std::mutex& shutdownLock();
    static std::mutex& lock();

    // Not enabled, or migrated and not closing.
    static bool lifecycleOpen(const platform::EnvironmentLookup& environment = platform::processEnvironment());
    // When enabled: input closed and closing, for good.
    static void markInputClosed(const platform::EnvironmentLookup& environment = platform::processEnvironment());
    // Raises the recovery generation, enabled or not.
    static void invalidateQuitRecovery();

    // How launchctl runs: the program, the uptime clock and the blocking sleep of the wait after a bootout.
    struct Execution {
        std::filesystem::path program;
        core::Clock* clock = nullptr;
        std::function<void(core::Duration)> sleep;

        // The environment's launch control program (lumorra-launchctl), the default clock, a real sleep.
        static Execution standard();
    };

    // The launchctl entry of every job start: while enabled, "bootstrap" and "kickstart" run under lock()
    // (a stop cannot begin meanwhile) and fail with lifecycleNotOwned before the migration or while
    // closing. Everything else runs without the lock.
    static std::int32_t run(const std::vector<std::string>& arguments, std::optional<core::Duration> timeout,
                            const Execution& execution = Execution::standard(),
                            const platform::EnvironmentLookup& environment = platform::processEnvironment());
    // launchctl with the arguments, its standard streams on the null device. Without a time limit it waits
    // for the exit, and after a successful "bootout gui/<uid>/<label>" until "print" of that target fails or
    // answers non-zero, polling every 0.05 s for at most 30 s; the bootout's status is returned. With one, the
    // child runs as runQuitProcess. A launchctl that cannot start fails.
    static std::int32_t execute(const std::vector<std::string>& arguments, std::optional<core::Duration> timeout,
                                const Execution& execution = Execution::standard());
    // A child that outlives `timeout` is killed (SIGKILL), reaped, and fails with QuitError launchctlTimedOut.
    static std::int32_t runQuitProcess(const std::vector<std::string>& arguments, core::Duration timeout,
                                       const Execution& execution = Execution::standard());
    // Logs "macOS quit: <label> <code>" (category "desktop-quit") with the code
    // "desktop_job_<phase>_failed:<Type>.<case>" (dots of the phase as "_") and returns the code.
    static std::string recordQuitFailure(const std::string& label, const std::string& phase,
                                         const std::exception_ptr& error, platform::SystemLog& log);
    static std::string recordQuitFailure(const std::string& label, const std::string& phase,
                                         const std::exception_ptr& error);

    // The program arguments of the property list at `source` when they are a form the app writes for
    // `label`; none when the file is missing, names another label or holds another form. A link, anything
    // but a regular file of at most 65,536 bytes, or bytes that are no property list fail.
    static std::optional<std::vector<std::string>> ownedArguments(std::string_view label,
                                                                  const std::filesystem::path& source,
                                                                  const std::filesystem::path& home);
    // ["/bin/sh", <home>/.lumorra/bin/computer-harness] whose script is exactly the older wrapper the app
    // wrote for one of the installed computer runtime versions. A wrapper that cannot be read fails.
    static bool ownsLegacyHarness(const std::vector<std::string>& arguments, const std::filesystem::path& home);
    // node and the desktop bridge of a runtime version directly inside the service manager's versions
    // folder (links resolved), with at least one more argument.
    static bool ownsRuntimeArguments(const std::vector<std::string>& arguments, const std::filesystem::path& home);
    // Whether the job loaded under `label` runs `arguments` (loaded from `source`, when given): false when
    // it is not loaded; AgentBridgeServiceError lifecycleNotOwned whenever that cannot be proved.
    static bool hasOwnedJob(std::string_view label, const std::vector<std::string>& arguments,
                            const std::filesystem::path& home, const std::optional<std::filesystem::path>& source,
                            const Inspect& inspect);

    // launchctl "print" of a label within a time limit; none when launchctl could not run, outlived the
    // limit or printed other than UTF-8.
    using TimedInspect = std::function<std::optional<LaunchctlPrint>(const std::string& label, core::Duration timeout)>;
    // launchctl with the arguments within a time limit: its exit status. May fail.
    using TimedRun = std::function<std::int32_t(const std::vector<std::string>& arguments, core::Duration timeout)>;
    // launchctl with the arguments, the time limit bound by the caller.
    using Run = std::function<std::int32_t(const std::vector<std::string>& arguments)>;
    using FailureObserver = DesktopBridgeJobsQuitting::FailureObserver;
    using QuitImpact = DesktopBridgeJobsQuitting::QuitImpact;

    // What the quit operations run against: the switch's environment, the uptime clock and blocking sleep
    // of `execution`, and the log of category "desktop-quit".
    struct QuitContext {
        platform::EnvironmentLookup environment;
        Execution execution;
        std::shared_ptr<platform::SystemLog> log;

        // The process's environment, Execution::standard() and the system log.
        static QuitContext standard();
    };
    // LaunchctlPrint::run finished on the calling thread.
    static TimedInspect printWithin();
    // execute with the time limit.
    static TimedRun executeWithin(Execution execution = Execution::standard());

    // A loaded job of ours and the "print" that showed it.
    struct LoadedJob {
        DesktopJob job;
        LaunchctlPrint evidence;

        bool operator==(const LoadedJob&) const = default;
    };
    // Whether a job of ours is loaded under `label`, and from which property list (the app's, or the legacy
    // one it was loaded from): none when nothing of ours can be loaded or the job is not loaded.
    // lifecycleNotOwned when launchctl gives no answer, or a job that is not ours runs under the label
    // while one of our property lists names it.
    static std::optional<LoadedJob> loadedJobForQuit(const std::string& label, const std::filesystem::path& home,
                                                     const Inspect& inspect,
                                                     const platform::EnvironmentLookup& environment =
                                                         platform::processEnvironment());
    enum class Running { yes, no, unknown };
    // Whether our job of `label` has a process, each print limited to 0.75 s. Never fails.
    static Running isRunning(const std::string& label, const std::filesystem::path& home, const TimedInspect& inspect,
                             const platform::EnvironmentLookup& environment = platform::processEnvironment());
    // Which agents a quit would interrupt: the nine bridges and Hermes, checked at once, each check on
    // `blocking`; engines in the order the checks finished, complete when each gave an answer. Nothing,
    // not complete, unless the app owns its jobs and their lifecycle is open. Never fails.
    static core::asio::awaitable<QuitImpact> quitImpact(std::filesystem::path home, TimedInspect inspect,
                                                        core::asio::any_io_executor blocking,
                                                        platform::EnvironmentLookup environment);
    // The stop for quit. Prepared (restoreOnFailure): only tries both locks (busy: onFailure("services",
    // "busy"), false), stops at its first stop failure and then restores what it stopped; on success the
    // stopped jobs are kept for cancelPreparedQuit, beside those an earlier prepared stop of the same
    // generation still owes. Final: waits for both locks and goes on past failures.
    // No time limit: 10 s prepared, 6 s final. True when every job of ours stopped; true at once when the
    // app does not own its jobs. `run` must not take lock() (restores call it while holding it).
    static bool shutdown(const std::filesystem::path& home, bool restoreOnFailure,
                         std::optional<core::Duration> timeout, const TimedInspect& inspect, const TimedRun& run,
                         const FailureObserver& onFailure, const QuitContext& context = QuitContext::standard());
    // Bootstraps the stopped jobs again, last to first, each under lock() through `run`; the jobs that
    // could not be, in the order met. Abandoned (nothing returned) once input closed or a sign-out
    // raised the generation. A job whose property list changed or went away, or whose engine was signed
    // out or disconnected meanwhile, is dropped.
    static std::vector<DesktopJob> restoreJobs(const std::vector<DesktopJob>& jobs, const std::filesystem::path& home,
                                               std::uint64_t generation, const Inspect& inspect, const Run& run);
    // Brings back the jobs of the last prepared stop, retrying until `timeout`, and reopens the lifecycle
    // unless input closed. Never fails.
    static void cancelPreparedQuit(const std::filesystem::path& home, core::Duration timeout,
                                   const TimedInspect& inspect, const TimedRun& run,
                                   const QuitContext& context = QuitContext::standard());

    // Start-up: bringing the app-owned property lists into place and starting the jobs that no supervisor
    // runs. All do nothing unless the app owns its jobs.

    // launchctl's "print" of a label within `timeout`; none when launchctl could not run or answer.
    static Inspect printFor(core::Duration timeout);
    // execute without a time limit (so a bootout waits until the job is gone).
    static Run executeUntimed(Execution execution = Execution::standard());
    // The gated entry, run, without a time limit: job starts are refused before the migration and while
    // closing.
    static Run runUntimed(Execution execution = Execution::standard(),
                          platform::EnvironmentLookup environment = platform::processEnvironment());

    // Once at start, before any request: moves the app's own property lists of every label (plain and
    // parked) out of ~/Library/LaunchAgents into the app-owned folder, booting out the bridge jobs and the
    // coordinator that ran from them first. A list that is not the app's own stays where it is. Every
    // label is tried; migrated is set even when one failed, then the first failure is thrown.
    static void migrate(const std::filesystem::path& home, const Inspect& inspect = printFor(std::chrono::seconds(5)),
                        const Run& run = executeUntimed(),
                        const platform::EnvironmentLookup& environment = platform::processEnvironment());
    // Stops the job loaded under `label` when it runs `arguments`: false when it was not loaded, true once
    // launchd no longer lists it. lifecycleNotOwned when it runs anything else, launchctlFailed(<bootout
    // status>) when it is still listed.
    static bool bootout(const std::string& label, const std::vector<std::string>& arguments,
                        const std::filesystem::path& home, const Inspect& inspect, const Run& run);
    // Bootstraps the app's own, unloaded jobs of the six engines without a supervisor whose owner is
    // `account` and which are neither signed out nor disconnected. An engine that cannot be checked or
    // started does not stop the others; lifecycleNotOwned at the end when any could not.
    static void startIndependent(const std::filesystem::path& home, const std::string& account,
                                 BridgeCredentialStoring& credentials,
                                 const Inspect& inspect = printFor(std::chrono::seconds(5)),
                                 const Run& start = runUntimed(),
                                 const platform::EnvironmentLookup& environment = platform::processEnvironment());
    // Whose engine job it is: the configuration's "accountIdentifier", else for grok the token's owner.
    static std::optional<std::string> independentOwner(const BridgeCredentialEngine& engine,
                                                       const std::optional<nlohmann::json>& config,
                                                       const std::string& token);
    // Bootstraps the Hermes bridge again, from the app-owned list or else the legacy one, when its
    // configuration names a verified subdomain and it is not loaded. Quietly nothing while the lifecycle
    // is not open or there is nothing of ours to start; a failed start fails.
    static void resumeHermes(const std::set<std::string>& verifiedSubdomains, const std::filesystem::path& home,
                             const Inspect& inspect = printFor(std::chrono::seconds(5)),
                             const Run& start = runUntimed(),
                             const platform::EnvironmentLookup& environment = platform::processEnvironment());

    // The older computer runtime wrapper's text for the runtime root and the home folder.
    static std::string legacyHarnessScript(const std::filesystem::path& root, const std::filesystem::path& home);
};

}  // namespace lumorra::mackit
