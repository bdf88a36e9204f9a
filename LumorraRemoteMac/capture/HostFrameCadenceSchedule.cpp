/*
 * Converts a frame rate to a slot length in whole nanoseconds, clamping the rate to 1 through 120
 * first: 0 gives 1'000'000'000 and 240 gives 8'333'333.
 */
#include "LumorraRemoteMac/capture/HostFrameCadenceSchedule.h"

#include <algorithm>

namespace lumorra::host {

std::uint64_t HostFrameCadenceSchedule::intervalFor(std::int64_t framesPerSecond) noexcept {
    const auto fps = static_cast<std::uint64_t>(std::clamp<std::int64_t>(framesPerSecond, 1, 120));
    return 1'000'000'000ULL / fps;
}

}  // namespace lumorra::host
