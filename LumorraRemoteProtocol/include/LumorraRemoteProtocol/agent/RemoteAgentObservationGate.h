#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// When a controller may begin observing a view: once it is ready, its frames keep changing, and that has
// lasted the settling time. Instants are the caller's monotonic time; the gate reads no clock and has no
// locking of its own. The host does not use it; it is the controller's rule.
struct RemoteAgentObservationGate {
    static constexpr std::chrono::seconds settlingTime{3};
    // Frames count as fresh while the frame version changed less than this long ago.
    static constexpr std::chrono::seconds freshnessWindow{2};

    std::optional<core::UptimePoint> readySince = std::nullopt;  // ready with fresh frames since
    std::optional<std::uint64_t> frameVersion = std::nullopt;    // the last frame version seen
    std::optional<core::UptimePoint> lastFrameAt = std::nullopt;  // when that version was first seen

    void reset() noexcept { *this = {}; }

    // Updates the gate on every call, also when it answers false. Not ready or version 0 clears it; a
    // version that stopped changing for the freshness window restarts the settling.
    bool allows(bool ready, std::uint64_t version, core::UptimePoint now) noexcept;

    bool operator==(const RemoteAgentObservationGate&) const = default;
};

}  // namespace lumorra::protocol
