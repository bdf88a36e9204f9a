#pragma once

#include "LumorraCore/testing/ChildProcess.h"

#include <signal.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::tools {

// The real host as the tool's child. The tool asks it to end with one SIGTERM, from any thread; how it
// ended is told with who ended it: its own exit or a signal, before or after the tool's SIGTERM, or the
// tool's SIGKILL when it did not go in time.
class HostProcess {
public:
    using Clock = std::chrono::steady_clock;

    HostProcess(const std::string& program, const std::vector<std::string>& arguments,
                const lumorra::testing::ChildProcess::Options& options);

    pid_t pid() const { return child_.pid(); }
    // Sends SIGTERM once, unless the host has ended already (it is not reaped before finish()).
    void terminate();
    // Whether it has ended, without reaping it.
    bool ended();
    // Asks it to end if nobody has, waits up to `bound` for that, kills it after; reaps it and returns the
    // line that says how it ended.
    std::string finish(std::chrono::milliseconds bound);
    // Exited with status 0 after the tool's SIGTERM.
    bool endedCleanly() const;
    std::string readErrorToEnd(std::chrono::milliseconds limit) { return child_.readErrorToEnd(limit); }

private:
    // The end, seen without reaping; the caller holds the mutex.
    bool peekLocked();

    mutable std::mutex mutex_;
    lumorra::testing::ChildProcess child_;
    const Clock::time_point started_;
    std::optional<Clock::time_point> askedAt_;  // the tool's SIGTERM
    std::optional<Clock::time_point> endSeenAt_;
    std::optional<siginfo_t> end_;
    bool endedBeforeAsked_ = false;
    bool killed_ = false;  // by the tool's SIGKILL
    bool reaped_ = false;
};

}  // namespace lumorra::tools
