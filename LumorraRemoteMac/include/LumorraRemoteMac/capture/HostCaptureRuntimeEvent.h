#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace lumorra::host {

// What a running capture reports to its session after the start.
struct HostCaptureRuntimeEvent {
    // The stream stopped with a retryable error and a restart is pending; `attempt` counts the
    // consecutive failed attempts from 1.
    struct Interrupted {
        std::string code;
        std::int64_t attempt = 0;
        bool operator==(const Interrupted&) const = default;
    };
    // Capture gave up and its session has been cleared.
    struct Stopped {
        std::string code;
        bool operator==(const Stopped&) const = default;
    };
    // A restarted stream runs again.
    struct Recovered {
        bool operator==(const Recovered&) const = default;
    };

    static constexpr const char* interruptedCode = "remote_host_capture_interrupted";

    std::variant<Interrupted, Stopped, Recovered> value;

    static HostCaptureRuntimeEvent interrupted(std::int64_t attempt) { return {Interrupted{interruptedCode, attempt}}; }
    static HostCaptureRuntimeEvent stopped(std::string code) { return {Stopped{std::move(code)}}; }
    static HostCaptureRuntimeEvent recovered() { return {Recovered{}}; }

    bool operator==(const HostCaptureRuntimeEvent&) const = default;
};

// Receives the events; display capture calls it from its serial executor.
using HostCaptureEventHandler = std::function<void(const HostCaptureRuntimeEvent&)>;

}  // namespace lumorra::host
