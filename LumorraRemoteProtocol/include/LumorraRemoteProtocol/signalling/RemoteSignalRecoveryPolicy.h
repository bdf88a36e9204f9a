#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::core {
class Random;
}

namespace lumorra::protocol {

// Signalling reconnect back-off and the end codes that finish or allow reconnecting a session.
struct RemoteSignalRecoveryPolicy {
    RemoteSignalRecoveryPolicy() = delete;

    static constexpr std::string_view hostRestartingReason = "host_restarting";
    static constexpr std::string_view hostRestartCapability = "session.host-restart.v1";
    static constexpr std::chrono::seconds maximumDelay{30};

    // The back-off table (0, 1, 2, 4, 8, 15, 30 s at attempt 0 ... 6, the attempt clamped to that range)
    // times 1 + 0.25 × min(j, 1), capped at 30 s and truncated to whole milliseconds. A negative or
    // non-finite j gives the factor 1.
    static std::chrono::milliseconds delay(std::int64_t attempt, double jitterUnit) noexcept;
    // The same with j drawn uniformly from `random`.
    static std::chrono::milliseconds delay(std::int64_t attempt, core::Random& random);

    // The ten end codes that finish a session for good.
    static bool isTerminal(std::string_view code) noexcept;
    // The ten end reasons that allow reconnecting; none is not recoverable.
    static bool isRecoverableEndReason(std::optional<std::string_view> reason) noexcept;
    // Only a "closed" or "expired" session with a recoverable reason is rebuilt.
    static bool shouldRebuildClosedSession(std::string_view state, std::optional<std::string_view> closeReason) noexcept;
    // "host_restarting" becomes "webrtc_peer_closed" for a controller that does not support host restart.
    static std::string announcedEndReason(std::string_view reason, bool controllerSupportsHostRestart);
};

}  // namespace lumorra::protocol
