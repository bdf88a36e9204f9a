#include "LumorraRemoteProtocol/signalling/RemoteSignalRecoveryPolicy.h"

#include "LumorraCore/crypto/Random.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lumorra::protocol {

namespace {

constexpr std::array<double, 7> kBackoffSeconds{0, 1, 2, 4, 8, 15, 30};

constexpr std::array<std::string_view, 10> kTerminalCodes{
    "remote_session_closed",    "remote_session_expired",        "remote_session_not_found",
    "remote_session_state_conflict", "remote_host_revoked",      "remote_host_not_found",
    "remote_session_forbidden", "remote_host_session_forbidden", "session_taken_over",
    "device_revoked",
};

constexpr std::array<std::string_view, 10> kRecoverableReasons{
    "peer_unreachable_timeout", "webrtc_peer_disconnected_timeout", "webrtc_control_channel_closed",
    "webrtc_peer_closed",       "webrtc_peer_failed",               "network_interrupted",
    "signal_channel_closed",    "session_heartbeat_expired",        "authorization_expired",
    "host_restarting",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& texts, std::string_view text) noexcept {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

std::chrono::milliseconds RemoteSignalRecoveryPolicy::delay(std::int64_t attempt, double jitterUnit) noexcept {
    const double base = kBackoffSeconds[static_cast<std::size_t>(std::clamp<std::int64_t>(attempt, 0, 6))];
    const double factor = std::isfinite(jitterUnit) && jitterUnit >= 0 ? 1 + 0.25 * std::min(jitterUnit, 1.0) : 1.0;
    const double seconds = std::min(base * factor, static_cast<double>(maximumDelay.count()));
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

std::chrono::milliseconds RemoteSignalRecoveryPolicy::delay(std::int64_t attempt, core::Random& random) {
    return delay(attempt, random.uniform());
}

bool RemoteSignalRecoveryPolicy::isTerminal(std::string_view code) noexcept { return contains(kTerminalCodes, code); }

bool RemoteSignalRecoveryPolicy::isRecoverableEndReason(std::optional<std::string_view> reason) noexcept {
    return reason && contains(kRecoverableReasons, *reason);
}

bool RemoteSignalRecoveryPolicy::shouldRebuildClosedSession(std::string_view state,
                                                            std::optional<std::string_view> closeReason) noexcept {
    return (state == "closed" || state == "expired") && isRecoverableEndReason(closeReason);
}

std::string RemoteSignalRecoveryPolicy::announcedEndReason(std::string_view reason, bool controllerSupportsHostRestart) {
    if (reason == hostRestartingReason && !controllerSupportsHostRestart) return "webrtc_peer_closed";
    return std::string(reason);
}

}  // namespace lumorra::protocol
