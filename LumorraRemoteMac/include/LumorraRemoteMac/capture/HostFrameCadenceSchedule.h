#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumorra::host {

namespace HostFrameCadencePolicy {
// The slack given to every slot deadline. Our uptime timers fire exactly, so nothing applies it; it
// stays as the one figure a coalescing timer would be given.
inline constexpr std::chrono::microseconds timerLeeway{500};
}  // namespace HostFrameCadencePolicy

// The grid of delivery slots: one every intervalNs, the coming one due at anchorNs + intervalNs. No
// anchor means no slot is scheduled and the next frame offered goes at once.
struct HostFrameCadenceSchedule {
    std::uint64_t intervalNs = 0;
    std::optional<std::uint64_t> anchorNs;

    // 1e9 / clamp(framesPerSecond, 1, 120), integer division.
    static std::uint64_t intervalFor(std::int64_t framesPerSecond) noexcept;
    static HostFrameCadenceSchedule forFramesPerSecond(std::int64_t framesPerSecond) noexcept {
        return {intervalFor(framesPerSecond), std::nullopt};
    }

    bool operator==(const HostFrameCadenceSchedule&) const = default;
};

}  // namespace lumorra::host
