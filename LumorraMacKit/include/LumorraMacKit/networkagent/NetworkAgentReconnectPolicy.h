#pragma once

#include "LumorraCore/async/Clock.h"

#include <array>
#include <chrono>

namespace lumorra::core {
class Random;
}

namespace lumorra::mackit {

// The cloud socket's back-off: a fixed table, each wait stretched by a fresh factor in [1.0, 1.2] so
// agents that lost the cloud together do not come back together.
struct NetworkAgentReconnectPolicy {
    static constexpr std::array<std::chrono::seconds, 7> schedule = {
        std::chrono::seconds(0), std::chrono::seconds(1),  std::chrono::seconds(2), std::chrono::seconds(4),
        std::chrono::seconds(8), std::chrono::seconds(15), std::chrono::seconds(30)};
    static constexpr double maxFactor = 1.2;

    // Attempt numbers below 0 wait as 0, above 6 as 6.
    static core::Duration delay(int attempt, core::Random& random);
};

}  // namespace lumorra::mackit
