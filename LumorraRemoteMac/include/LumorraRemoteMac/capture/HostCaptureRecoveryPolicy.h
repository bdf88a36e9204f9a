#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace lumorra::host {

// Retry a stopped stream after a delay, or give up with a capture failure code.
struct HostCaptureRecoveryDecision {
    struct Retry {
        std::int64_t delayMilliseconds = 0;
        bool operator==(const Retry&) const = default;
    };
    struct Fail {
        std::string code;
        bool operator==(const Fail&) const = default;
    };

    std::variant<Retry, Fail> value;

    static HostCaptureRecoveryDecision retry(std::int64_t delayMilliseconds) { return {Retry{delayMilliseconds}}; }
    static HostCaptureRecoveryDecision fail(std::string code) { return {Fail{std::move(code)}}; }

    bool operator==(const HostCaptureRecoveryDecision&) const = default;
};

struct HostCaptureRecoveryPolicy {
    // `errorCode` is a stream error code (0 for an error of another domain); `failedAttempt` counts
    // from 1. The three transient codes retry after 250, 1000 and 3000 ms on attempts 1 to 3, and are
    // exhausted on any other attempt; the permission codes and every other code fail at once.
    static HostCaptureRecoveryDecision decision(std::int64_t errorCode, std::int64_t failedAttempt);
};

}  // namespace lumorra::host
