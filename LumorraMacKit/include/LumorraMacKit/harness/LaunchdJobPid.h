#pragma once

#include <cstdint>
#include <variant>

namespace lumorra::mackit {

// What launchd shows of a job's process.
struct LaunchdJobPid {
    // Loaded and running this process.
    struct Pid {
        std::int32_t value = 0;
        bool operator==(const Pid&) const = default;
    };
    // launchd's state could not be learned.
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };
    // Not loaded, or loaded without a process.
    struct NotRunning {
        bool operator==(const NotRunning&) const = default;
    };

    std::variant<Pid, Unavailable, NotRunning> state;

    static LaunchdJobPid pid(std::int32_t value) { return {Pid{value}}; }
    static LaunchdJobPid unavailable() { return {Unavailable{}}; }
    static LaunchdJobPid notRunning() { return {NotRunning{}}; }

    bool operator==(const LaunchdJobPid&) const = default;
};

}  // namespace lumorra::mackit
