#pragma once

#include <chrono>
#include <cstdint>

namespace lumorra::protocol {

// The session reconnect schedule.
struct RemoteReconnectSchedule {
    RemoteReconnectSchedule() = delete;

    static constexpr std::int64_t maximumAttempts = 6;
    static constexpr std::chrono::milliseconds readinessPollInterval{100};

    // Whole seconds before attempt `attempt`: 0, 0, 1, 2, 3, then 5 from attempt 5 on.
    static constexpr std::int64_t delaySeconds(std::int64_t attempt) noexcept {
        if (attempt <= 1) return 0;
        if (attempt <= 4) return attempt - 1;
        return 5;
    }
};

}  // namespace lumorra::protocol
