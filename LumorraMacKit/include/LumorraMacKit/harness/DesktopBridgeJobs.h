#pragma once

#include "LumorraMacKit/harness/LaunchctlPrint.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"
#include "LumorraPlatform/system/SystemLog.h"

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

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

    // The older computer runtime wrapper's text for the runtime root and the home folder.
    static std::string legacyHarnessScript(const std::filesystem::path& root, const std::filesystem::path& home);
};

}  // namespace lumorra::mackit
