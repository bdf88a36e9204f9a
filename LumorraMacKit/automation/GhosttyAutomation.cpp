/*
 * Carries out one ghostty-ctl command: a permission preflight, a Return key press, or a script
 * read from the input descriptor. A script that addresses Ghostty goes through GuardedRun, which
 * obtains an admission, checks the Apple Events permission and executes the script in process
 * under a watchdog; other scripts go to the osascript tool. Both ways give a Ran, either a Failure
 * or the script's text. run() returns 0 on success, 1 when the command failed and 2 when the call
 * itself was refused.
 */
#include "LumorraMacKit/automation/GhosttyAutomation.h"

#include "LumorraMacKit/automation/GhosttyAutomationPolicy.h"
#include "LumorraMacKit/automation/GhosttyScriptExecution.h"

#include "LumorraCore/process/Process.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraPlatform/app/SystemAppleEvents.h"
#include "LumorraPlatform/app/SystemScriptComponent.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

namespace lumorra::mackit {

namespace {

using Admission = host::GhosttyAutomationAdmission;
using Outcome = Admission::Outcome;
using Seconds = std::chrono::duration<double>;

// run() prints only the description and returns 1; the code stays inside the process and does not
// become the exit status.
struct Failure {
    std::int64_t code = 1;
    std::string description;
};
using Ran = std::variant<Failure, std::string>;

// The one answer for several refusals: not a ctl process, no target list, a refused admission, or
// a liveness probe that did not come back cleanly.
const Failure unavailable{75, "terminal_automation_unavailable"};

// Ends the process unless cancelled first; it only ever does that.
class Watchdog {
public:
    // The predicate keeps a spurious wakeup from counting as a cancel or an expiry. The expire
    // function runs on this thread, so it works even while the guarded thread is blocked in a
    // script.
    Watchdog(std::chrono::steady_clock::duration after, std::function<void()> expire)
        : thread_([this, after, expire = std::move(expire)] {
              std::unique_lock lock(mutex_);
              if (!cancelled_.wait_for(lock, after, [this] { return cancel_; })) expire();
          }) {}
    // Cancels and then joins, so expire can no longer start once the destructor has returned. The
    // flag is set under the mutex so that the waiting thread cannot miss it.
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            cancel_ = true;
        }
        cancelled_.notify_all();
        thread_.join();
    }
    // The thread holds this object's address, so the object must stay where it was built.
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cancelled_;
    bool cancel_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

// Runs one awaitable to its end on a context of its own.
template <class T>
T finishHere(core::asio::io_context& context, core::asio::awaitable<T> work) {
    std::optional<T> value;
    std::exception_ptr failure;
    // The handler writes to locals by reference; they stay alive because run() below returns only
    // after the coroutine has ended.
    core::asio::co_spawn(context, std::move(work), [&](std::exception_ptr error, T result) {
        failure = error;
        if (!error) value.emplace(std::move(result));
    });
    // A context that has run out of work stays stopped. GuardedRun uses one context for both
    // rounds, so without the restart the second run() would return at once and leave the value
    // empty.
    context.restart();
    context.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
}

// Bytes that are not valid UTF-8 give an empty string, which callers cannot tell from empty input.
std::string text(std::span<const std::uint8_t> bytes) {
    if (!core::isValidUtf8(bytes)) return {};
    return {bytes.begin(), bytes.end()};
}

// A read error ends the loop just as end of file does, and the bytes gathered so far are returned.
std::string readAll(int fd) {
    std::string bytes;
    char buffer[65'536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// Goes on after a short write with the rest of the bytes. An error drops what is left, and the
// caller is not told.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// The system script tool, for scripts that do not address Ghostty.
Ran runOsascript(const GhosttyAutomation::Services& services, std::optional<std::string> language,
                 std::string_view script) {
    core::ProcessSpec spec;
    spec.executable = services.osascript;
    if (language) spec.arguments = {"-l", *language};
    // The script travels through standard input, so it needs no quoting and does not appear among
    // the tool's arguments.
    spec.standardInput.assign(script.begin(), script.end());
    core::asio::io_context context;
    const auto result = finishHere(context, core::runProcess(std::move(spec)));
    if (!result.launchError.empty()) return Failure{result.status, result.launchError};
    if (result.status == 0) return text(result.standardOutput);
    const std::string error = text(result.standardError);
    // text() is empty both for no error output and for invalid bytes, so validity is tested apart:
    // empty output stays an empty description, invalid output gets the fixed one.
    const bool valid = core::isValidUtf8(result.standardError);
    return Failure{result.status, valid ? error : "osascript failed"};
}

// One run of a script that addresses Ghostty. first_ guards the admission and the liveness probe,
// second_ the script itself, and start_ is the point from which both time budgets count. The
// script is only viewed, so its text must outlive the run.
class GuardedRun {
public:
    GuardedRun(GhosttyAutomation::Services& services, std::string_view script, bool javascript, bool observation)
        : services_(services), script_(script), javascript_(javascript), observation_(observation) {}

    Ran operator()() {
        if (!GhosttyAutomationPolicy::isCtlProcess(services_.arguments)) return unavailable;
        const auto targets = Admission::runningTargets(services_.processes);
        if (!targets) return unavailable;
        start_ = services_.clock->uptime();
        // Started before the first admission, so time spent waiting for the lock or in the probe
        // counts against it.
        first_.emplace(GhosttyAutomation::firstWatchdog, services_.expire);
        const auto directory = observation_ ? services_.observationDirectory : services_.interactiveDirectory;
        core::asio::thread_pool pool(1);
        core::asio::io_context context;
        // Round 0 may ask for a liveness probe first. If Ghostty answers it, round 1 decides
        // again, this time with probes not allowed.
        for (int round = 0; round < 2; ++round) {
            // An observation does not wait for the lock. An interactive run waits for what is left
            // of lockBudget since the start; once a probe has used it all up, the wait is 0 and
            // not negative.
            const double lockWait =
                observation_ ? 0 : std::max(Seconds(GhosttyAutomation::lockBudget - elapsed()).count(), 0.0);
            const bool allowLiveness = round == 0 && !observation_;
            const double now = Seconds(services_.clock->wall().time_since_epoch()).count();
            auto decision = finishHere(context, Admission::decide(*targets, directory, now, lockWait, allowLiveness,
                                                                  pool.get_executor(), *services_.clock));
            if (std::holds_alternative<Admission::Busy>(decision))
                return Failure{75, "terminal_automation_busy"};
            if (std::holds_alternative<Admission::Refused>(decision)) return unavailable;
            if (auto* liveness = std::get_if<Admission::Liveness>(&decision)) {
                // The probe is itself an Apple event, so the permission is checked before it.
                if (auto refused = permitted(*targets, liveness->admission)) return *refused;
                const auto probe = GhosttyScriptExecution::run(services_.scripts, GhosttyScriptExecution::livenessSource,
                                                               true);
                if (probe.outcome == Outcome::responsive && !probe.errorCode) {
                    liveness->admission.finish(Outcome::responsive);
                    continue;
                }
                // A probe that got an answer but ended with an error is recorded as uncertain too;
                // only a probe that sent nothing keeps notSent.
                liveness->admission.finish(probe.outcome == Outcome::notSent ? Outcome::notSent : Outcome::uncertain);
                return unavailable;
            }
            return admitted(*targets, std::get<Admission::Admitted>(decision).admission);
        }
        // Reached only when the second round was answered with a responsive probe as well.
        return unavailable;
    }

private:
    core::Duration elapsed() const { return services_.clock->uptime() - start_; }

    Ran admitted(const std::vector<Admission::Target>& targets, Admission& admission) {
        // The second watchdog gets what the admission left of firstWatchdog, but at least
        // shortestSecondWatchdog, so a slow admission still leaves the script some time. The old
        // one is cancelled first, or it would fire in the middle of the script.
        first_.reset();
        const core::Duration remaining = GhosttyAutomation::firstWatchdog - elapsed();
        second_.emplace(std::max<core::Duration>(remaining, GhosttyAutomation::shortestSecondWatchdog),
                        services_.expire);
        if (auto refused = permitted(targets, admission)) return *refused;
        const auto result = GhosttyScriptExecution::run(services_.scripts, script_, javascript_);
        // The outcome is recorded before the result is looked at, so a script whose output is then
        // refused as too long still counts with what it did to its target.
        admission.finish(result.outcome);
        second_.reset();
        if (!result.errorCode) {
            if (result.output.size() > GhosttyAutomation::outputLimit)
                return Failure{74, "terminal_automation_output_limit"};
            return result.output;
        }
        // A token recognised in the script's error is passed on as it is; otherwise the
        // description carries the number, as in "terminal_automation_failed (-1728)".
        return Failure{*result.errorCode,
                       result.errorToken.value_or("terminal_automation_failed (" + std::to_string(*result.errorCode) + ")")};
    }

    // Nothing was sent when a target's permission is missing.
    std::optional<Failure> permitted(const std::vector<Admission::Target>& targets, Admission& admission) {
        for (const auto& target : targets) {
            const std::int32_t status = services_.events.permissionToAutomate(platform::AppleEventTarget{target.pid});
            if (status == 0) continue;
            // One missing permission refuses the whole run, even if other targets have theirs.
            // Both watchdogs are cancelled because the run ends here; second_ is still empty when
            // this comes from the probe, and resetting it then does nothing.
            admission.finish(Outcome::notSent);
            first_.reset();
            second_.reset();
            return Failure{status, "terminal_automation_permission_unavailable"};
        }
        return std::nullopt;
    }

    GhosttyAutomation::Services& services_;
    std::string_view script_;
    bool javascript_;
    bool observation_;
    core::UptimePoint start_{};
    std::optional<Watchdog> first_;
    std::optional<Watchdog> second_;
};

bool addressesGhostty(std::string_view script, std::string_view kind) {
    return GhosttyAutomationPolicy::addresses(script, kind, "Ghostty");
}

}  // namespace

int GhosttyAutomation::run(Services& services) {
    const auto& arguments = services.arguments;
    const auto flag = std::find(arguments.begin(), arguments.end(), "--ghostty-ctl");
    if (flag == arguments.end()) {
        writeAll(services.error, "ghostty-ctl: missing --ghostty-ctl\n");
        return 2;
    }
    // With nothing after the flag the command is empty and ends below as an unknown command, with
    // status 2.
    const std::string command = std::next(flag) == arguments.end() ? std::string() : *std::next(flag);
    const auto fail = [&services](const Failure& failure) {
        writeAll(services.error, "ghostty-ctl: " + failure.description + "\n");
        return 1;
    };
    // Asks with prompting on. The Apple Events status is reduced to 0 or 1, since it would not fit
    // an exit status.
    if (command == "preflight") return preflight(services, true) == 0 ? 0 : 1;
    // Answered before the input is read, and without an admission, since the event goes to System
    // Events.
    if (command == "key-return") {
        const auto pressed = runOsascript(services, std::nullopt, "tell application \"System Events\" to key code 36");
        if (const auto* failure = std::get_if<Failure>(&pressed)) return fail(*failure);
        return 0;
    }
    if (command != "osascript" && command != "jxa" && command != "observe-jxa") {
        writeAll(services.error, "ghostty-ctl: unknown command " + command + "\n");
        return 2;
    }
    const std::string input = readAll(services.input);
    // Input that is not valid UTF-8 becomes an empty script, which names no application and is
    // refused by the check below.
    const std::string script = core::isValidUtf8(input) ? input : std::string();
    // An observation is written in the same language as jxa, so it is matched and run as such;
    // only the admission treats it differently.
    const std::string kind = command == "observe-jxa" ? "jxa" : command;
    if (!GhosttyAutomationPolicy::allowsHostScript(script, kind)) {
        writeAll(services.error, "ghostty-ctl: script must target Ghostty, Terminal, iTerm, or Codex\n");
        return 2;
    }
    const bool ghostty = addressesGhostty(script, kind);
    Ran ran;
    // Observations are run for Ghostty only. One that addresses just another allowed application
    // ends with 2 and no message.
    if (ghostty)
        ran = GuardedRun(services, script, kind == "jxa", command == "observe-jxa")();
    else if (command == "observe-jxa")
        return 2;
    else
        ran = runOsascript(services, command == "jxa" ? std::optional<std::string>("JavaScript") : std::nullopt, script);
    if (const auto* failure = std::get_if<Failure>(&ran)) return fail(*failure);
    writeAll(services.output, std::get<std::string>(ran));
    return 0;
}

std::int32_t GhosttyAutomation::preflight(Services& services, bool prompt) {
    // On the main thread only a ctl process goes on to ask; calls from other threads skip this
    // test.
    if (services.onMainThread() && !GhosttyAutomationPolicy::isCtlProcess(services.arguments))
        return platform::AppleEvents::notPermitted;
    // The services made by systemServices() report nothing as installed, so with them Terminal
    // alone is asked.
    const auto identifiers = GhosttyAutomationPolicy::preflightBundleIdentifiers(
        services.installed(Admission::ghosttyBundleIdentifier), services.installed("com.googlecode.iterm2"),
        services.installed("com.openai.codex"));
    bool granted = false;
    std::int32_t last = platform::AppleEvents::notPermitted;
    // Every one is asked, so that each gets its prompt.
    for (const auto& identifier : identifiers) {
        last = services.events.askPermissionToAutomate(identifier, prompt);
        granted = granted || last == 0;
    }
    // One grant is enough: statuses 0 and then -1743 give 0, while -1743 and then -1744 give
    // -1744, the last refusal.
    return granted ? 0 : last;
}

namespace {

// Each argument in this file ends with a zero byte. From "a\0\0b\0" the loop takes "a", an empty
// argument and "b", then stops as the position reaches the size. An unreadable file gives an empty
// list, which then does not count as a ctl process.
std::vector<std::string> processArguments() {
    const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const std::string all = readAll(fd);
    ::close(fd);
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < all.size();) {
        const auto end = all.find('\0', at);
        arguments.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return arguments;
}

}  // namespace

// The adapters are static because Services refers to them for as long as the process runs. On
// Linux the thread id equals the process id on the main thread only. The expire function uses
// _exit, which skips exit handlers and destructors that could block behind a hung script.
GhosttyAutomation::Services GhosttyAutomation::systemServices(std::vector<std::string> arguments) {
    static platform::SystemScriptComponent scripts;
    static platform::SystemAppleEvents events;
    static platform::ProcProcessTable processes;
    return Services{
        std::move(arguments),
        scripts,
        events,
        processes,
        // No registry of applications by bundle identifier exists here.
        [](std::string_view) { return false; },
        Admission::interactiveDirectory(),
        Admission::observationDirectory(),
        "/usr/bin/osascript",
        0,
        1,
        2,
        [] { return ::syscall(SYS_gettid) == ::getpid(); },
        [] { ::_exit(watchdogStatus); },
        &core::systemClock(),
    };
}

std::int32_t GhosttyAutomation::preflight(bool prompt) {
    // The arguments are read once, on the first call, and kept for later ones.
    static const std::vector<std::string> arguments = processArguments();
    auto services = systemServices(arguments);
    return preflight(services, prompt);
}

void GhosttyAutomation::runAndExit(std::vector<std::string> arguments) {
    // This process opens no window and takes no activation, so there is no policy to set here.
    auto services = systemServices(std::move(arguments));
    const int status = run(services);
    std::exit(status);
}

}  // namespace lumorra::mackit
