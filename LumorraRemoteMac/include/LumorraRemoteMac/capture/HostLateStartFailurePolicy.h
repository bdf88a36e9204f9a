#pragma once

#include <cstdint>

namespace lumorra::host {

// What to do when a stream's start call fails after its first sample already arrived.
struct HostLateStartFailurePolicy {
    enum class Action {
        recover,             // handle it as an unexpected stop of the stream
        windowListFallback,  // move the session to window-list capture
    };

    // Stream codes that retry or report a permission problem recover; every other failure, and any
    // error outside the stream domain, falls back to the window list.
    static Action action(bool isScreenCaptureDomain, std::int64_t code);
};

}  // namespace lumorra::host
