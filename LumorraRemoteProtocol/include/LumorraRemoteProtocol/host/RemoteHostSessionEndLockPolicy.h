#pragma once

#include <array>
#include <string_view>
#include <variant>

namespace lumorra::protocol {

// Whether to lock the screen when a controlled session has ended.
struct RemoteHostSessionEndLockDecision {
    struct LockAfterGrace {  // lock once this many seconds have passed (zero: at once)
        double seconds = 0;
        bool operator==(const LockAfterGrace&) const = default;
    };
    struct Skip {
        bool operator==(const Skip&) const = default;
    };

    std::variant<LockAfterGrace, Skip> value;

    static RemoteHostSessionEndLockDecision lockAfterGrace(double seconds) { return {LockAfterGrace{seconds}}; }
    static RemoteHostSessionEndLockDecision skip() { return {Skip{}}; }

    bool operator==(const RemoteHostSessionEndLockDecision&) const = default;
};

struct RemoteHostSessionEndLockPolicy {
    RemoteHostSessionEndLockPolicy() = delete;

    // Boolean user default.
    static constexpr std::string_view defaultsKey = "lumorra.remoteHost.lockOnSessionEnd";
    static constexpr bool defaultEnabled = false;
    static constexpr double controllerCloseGrace = 15;  // seconds
    static constexpr double recoveryGrace = 60;         // seconds
    // Close codes of session ends brought about on the host itself.
    static constexpr std::array<std::string_view, 8> localEndCodes{
        "host_terminated",      "host_restarting",        "host_disconnected",        "host_credential_revoked",
        "remote_access_paused", "remote_access_disabled", "remote_access_signed_out", "cancelled",
    };

    // Exact, case-sensitive membership of `localEndCodes`.
    static bool isLocalEndCode(std::string_view closeCode) noexcept;

    // Skips unless the setting is on, this is not the lock agent and the session was controlled; then
    // a local end locks at once, a controller's close after `controllerCloseGrace` and any other end
    // after `recoveryGrace` (a new session claimed meanwhile cancels it).
    static RemoteHostSessionEndLockDecision decision(bool enabled, bool isLockAgent, bool wasControlled,
                                                     std::string_view closeCode);
};

}  // namespace lumorra::protocol
