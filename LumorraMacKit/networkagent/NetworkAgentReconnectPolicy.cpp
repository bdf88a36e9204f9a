/*
 * Turns an attempt number into a wait: the attempt picks an entry of schedule, later ones stay on
 * the last entry, and a random factor from 1 to maxFactor stretches it.
 */
#include "LumorraMacKit/networkagent/NetworkAgentReconnectPolicy.h"

#include "LumorraCore/crypto/Random.h"

#include <algorithm>
#include <cmath>

namespace lumorra::mackit {

core::Duration NetworkAgentReconnectPolicy::delay(int attempt, core::Random& random) {
    const auto index = static_cast<std::size_t>(std::clamp(attempt, 0, static_cast<int>(schedule.size()) - 1));
    // 53 random bits over 2^53 - 1 steps: both ends of the interval can be drawn.
    constexpr double steps = 9007199254740991.0;
    // The shift keeps the top 53 bits, which a double holds exactly.
    const double unit = static_cast<double>(random.uint64() >> 11) / steps;
    const double factor = 1.0 + (maxFactor - 1.0) * unit;
    const std::chrono::duration<double> stretched = schedule[index] * factor;
    return std::chrono::duration_cast<core::Duration>(stretched);
}

}  // namespace lumorra::mackit
