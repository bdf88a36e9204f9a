#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/app/ProcessTable.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumorra::host {

// Decides, across every process of the user, whether an automation of running Ghostty processes may go
// ahead now. Each target has a 128-byte state file that is locked (flock) for the length of one
// automation; an automation that failed or left doubt backs the target off for a growing time, during
// which only liveness probes may be granted. An admission is not shared between threads.
class GhosttyAutomationAdmission {
public:
    // One running process: its id and its start time, so a reused id is a different target.
    struct Target {
        std::int32_t pid = 0;
        std::uint64_t seconds = 0;
        std::uint64_t microseconds = 0;

        // "<pid>-<seconds>-<microseconds>" in decimal: the name of its state file.
        std::string fileName() const;
        bool operator==(const Target&) const = default;
    };

    enum class Outcome {
        responsive,  // the target answered
        uncertain,   // it cannot be told whether the target got or handled it: counts as a failure
        notSent,     // nothing reached the target
    };

    // The content of a state file.
    struct State {
        std::int64_t attempts = 0;  // 0...3
        double retryAt = 0;         // seconds since 1970; no admission before it
        std::optional<std::int64_t> probes{};
        std::optional<std::int64_t> liveFailures{};  // liveness probes since the last responsive outcome
        std::optional<double> liveAt{};              // when the last one was granted

        bool operator==(const State&) const = default;
    };

    // One open, locked state file and what it held before this decision.
    struct Claim {
        std::int32_t fd = -1;
        State prior{};
        // The file's bytes and modification time, so giving the claim back leaves it exactly as it was;
        // no bytes for a file too long to have been read whole (its prior state is written back then).
        std::optional<std::vector<std::uint8_t>> priorBytes{};
        struct ::timespec priorModified {};
    };

    struct Admitted;  // go ahead: the admission holds the locks
    struct Liveness;  // in back-off: only a liveness probe may be sent, under the held locks
    struct Busy {};   // another process holds a lock
    struct Refused {};
    using Decision = std::variant<Admitted, Liveness, Busy, Refused>;

    static constexpr std::string_view ghosttyBundleIdentifier = "com.mitchellh.ghostty";
    // The basename of Ghostty's executable, which finds its processes on Linux.
    static constexpr std::string_view ghosttyExecutableName = "ghostty";
    static constexpr double livenessInterval = 5;
    static constexpr std::int64_t livenessFailureCap = 10;
    static constexpr std::size_t stateFileBytes = 128;
    static constexpr std::size_t maximumListedProcesses = 65'536;

    // ~/.lumorra/ghostty-automation-admission, for scripts.
    static std::filesystem::path interactiveDirectory(
        const platform::PlatformPaths& paths = platform::PlatformPaths::fromEnvironment());
    // Its "observation" folder, for read-only queries: separate state and locks.
    static std::filesystem::path observationDirectory(
        const platform::PlatformPaths& paths = platform::PlatformPaths::fromEnvironment());

    // The target of a process (pid > 0 whose record can be read).
    static std::optional<Target> identity(std::int32_t pid);
    static std::optional<Target> identity(std::int32_t pid, const platform::ProcessTable& table);
    // The targets of this user's Ghostty processes in the order the table lists them; none when there is
    // none or when any of them cannot be identified (never a partial list).
    static std::optional<std::vector<Target>> runningTargets();
    static std::optional<std::vector<Target>> runningTargets(const platform::ProcessTable& table);

    // The whole decision. `now` is the wall time in seconds since 1970; waiting for a lock held elsewhere
    // polls every 50 ms until `lockWait` seconds of `clock`'s wall time have passed. The file work and
    // the polling run on a strand of `blocking`.
    static core::asio::awaitable<Decision> decide(std::vector<Target> targets, std::filesystem::path directory,
                                                  double now, double lockWait, bool allowLiveness,
                                                  core::asio::any_io_executor blocking,
                                                  core::Clock& clock = core::defaultClock());
    // decide with no wait and no liveness probe: the admission when admitted.
    static core::asio::awaitable<std::optional<GhosttyAutomationAdmission>> acquire(
        std::vector<Target> targets, std::filesystem::path directory, double now,
        core::asio::any_io_executor blocking, core::Clock& clock = core::defaultClock());

    GhosttyAutomationAdmission(GhosttyAutomationAdmission&& other) noexcept;
    GhosttyAutomationAdmission& operator=(GhosttyAutomationAdmission&& other) noexcept;
    GhosttyAutomationAdmission(const GhosttyAutomationAdmission&) = delete;
    GhosttyAutomationAdmission& operator=(const GhosttyAutomationAdmission&) = delete;
    // Closes files still claimed without writing: the decision's state stays, as after `uncertain`.
    ~GhosttyAutomationAdmission();

    // Writes each claimed file's state for the outcome, closes it and empties the claims. Call it once
    // per admitted or liveness decision; it blocks on the disk. Write failures are ignored.
    void finish(Outcome outcome);

    const std::vector<Claim>& claims() const { return claims_; }

private:
    GhosttyAutomationAdmission() = default;
    static core::asio::awaitable<Decision> decideHere(std::vector<Target> targets, std::filesystem::path directory,
                                                      double now, double lockWait, bool allowLiveness,
                                                      core::Clock& clock);
    // The file's state with what restores it; none when it cannot be read.
    static std::optional<Claim> readState(int fd);
    static bool writeState(const State& state, int fd);
    static bool restore(const Claim& claim);
    void close() noexcept;

    std::vector<Claim> claims_;
};

struct GhosttyAutomationAdmission::Admitted {
    GhosttyAutomationAdmission admission;
};

struct GhosttyAutomationAdmission::Liveness {
    GhosttyAutomationAdmission admission;
};

}  // namespace lumorra::host
