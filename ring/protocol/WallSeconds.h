#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>

namespace lumorra::ring::detail {

// Seconds since `epochSeconds` (Unix seconds) with fraction. Whole seconds and the fraction are converted
// apart: nanoseconds since 1970 are beyond a double's exact integers, a division of them is not exact.
inline double secondsSince(core::WallPoint time, std::int64_t epochSeconds = 0) {
    const auto since = time.time_since_epoch();
    const auto whole = std::chrono::floor<std::chrono::seconds>(since);
    const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
    return static_cast<double>(whole.count() - epochSeconds) + static_cast<double>(fraction.count()) / 1e9;
}

}  // namespace lumorra::ring::detail
