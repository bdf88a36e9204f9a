#pragma once

#include <cstdint>
#include <string_view>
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

    // From launchctl's "print" text of a loaded job: unavailable unless its first line, trimmed of spaces
    // and tabs, is "gui/<uid>/<label> = {"; notRunning without a top-level line "\tpid = "; the pid when
    // there is exactly one such line with 1 to 10 decimal digits that fit 32 bits; unavailable otherwise.
    static LaunchdJobPid fromPrint(std::string_view launchctlPrint, std::uint32_t uid, std::string_view label);

    bool operator==(const LaunchdJobPid&) const = default;
};

}  // namespace lumorra::mackit
