#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraPlatform/capture/WindowServer.h"
#include "LumorraRemoteMac/identity/AutoUnlockSecretStore.h"
#include "LumorraRemoteMac/unlock/HostLoginWindowUnlocking.h"
#include "LumorraRemoteProtocol/host/RemoteAutoUnlockOutcome.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::host {

// The limits of one session's auto-unlock: attempts that reach the unlocker within a sliding window,
// and a lockout after failures in a row. Integers below 1 count as 1, durations (seconds) below 1 or
// not a number as 1.
struct HostAutoUnlockLimits {
    static constexpr int defaultMaxAttemptsPerWindow = 3;
    static constexpr double defaultWindowDuration = 600;
    static constexpr int defaultMaxConsecutiveFailures = 2;
    static constexpr double defaultLockoutDuration = 600;

    int maxAttemptsPerWindow = defaultMaxAttemptsPerWindow;
    double windowDuration = defaultWindowDuration;
    int maxConsecutiveFailures = defaultMaxConsecutiveFailures;
    double lockoutDuration = defaultLockoutDuration;

    // The limits as the coordinator applies them.
    HostAutoUnlockLimits raised() const;
    bool operator==(const HostAutoUnlockLimits&) const = default;
};

// Unlocks the lock screen with the stored password, one request at a time, rate-limited on wall
// time. Every refusal and failure comes back as an outcome: busy, locked out, window full, screen not
// locked, no or unreadable credential all answer unavailable. Only attempts that reach the unlocker
// count against the window, and only credentialRejected and timedOut count as failures. The password
// read from the store is wiped once the unlocker is done with it and is never logged.
class HostAutoUnlockCoordinator final : private core::Actor {
public:
    // Whether the screen is locked now.
    using IsLocked = std::function<core::asio::awaitable<bool>()>;

    HostAutoUnlockCoordinator(std::shared_ptr<AutoUnlockSecretStore> store,
                              std::shared_ptr<HostLoginWindowUnlocking> unlocker, IsLocked isLocked,
                              core::asio::any_io_executor pool, core::Clock& clock = core::defaultClock(),
                              HostAutoUnlockLimits limits = {});

    // The window server's session dictionary says so ("CGSSessionScreenIsLocked"); read on `blocking`.
    static IsLocked currentScreenIsLocked(std::shared_ptr<platform::WindowServer> windowServer,
                                          core::asio::any_io_executor blocking);

    // Never started, never throws.
    core::asio::awaitable<protocol::RemoteAutoUnlockOutcome> attempt(std::uint64_t requestId,
                                                                      AutoUnlockCredentialContext context);
    // Forgets the attempts of the window, the failures in a row and any lockout.
    core::asio::awaitable<void> resetRateLimit();

    const HostAutoUnlockLimits& limits() const noexcept { return limits_; }
    using core::Actor::strand;

private:
    core::asio::awaitable<protocol::RemoteAutoUnlockOutcome> attemptHere(std::uint64_t requestId,
                                                                          AutoUnlockCredentialContext context);
    core::asio::awaitable<protocol::RemoteAutoUnlockOutcome> unlockHere(const AutoUnlockCredentialContext& context,
                                                                         core::WallPoint started);
    void recordFailure(core::WallPoint at);

    std::shared_ptr<AutoUnlockSecretStore> store_;
    std::shared_ptr<HostLoginWindowUnlocking> unlocker_;
    IsLocked isLocked_;
    core::Clock* clock_;
    HostAutoUnlockLimits limits_;

    std::optional<std::uint64_t> activeRequestId_;
    std::vector<core::WallPoint> recentAttempts_;
    int consecutiveFailures_ = 0;
    // The failure that started the lockout; it runs until lockoutDuration after it.
    std::optional<core::WallPoint> lockoutStart_;
};

}  // namespace lumorra::host
