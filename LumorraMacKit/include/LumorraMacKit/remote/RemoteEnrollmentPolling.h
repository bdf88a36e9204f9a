#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>

namespace lumorra::mackit {

// The timing both enrolment flows poll an attempt with.
struct RemoteEnrollmentPolling {
    RemoteEnrollmentPolling() = delete;

    static constexpr std::chrono::seconds window{20};

    // The end of the polling: `window` after `now`, never past the attempt's expiry (milliseconds since
    // 1970, clamped to what the clock can hold).
    static core::WallPoint deadline(core::WallPoint now, core::Duration window, std::int64_t expiresAtMilliseconds);
    // The wait before each poll: the attempt's whole seconds, never negative.
    static core::Duration interval(std::int64_t seconds);
    // Throws the cancellation error when the awaiting task has been cancelled.
    static core::asio::awaitable<void> throwIfCancelled();
};

}  // namespace lumorra::mackit
