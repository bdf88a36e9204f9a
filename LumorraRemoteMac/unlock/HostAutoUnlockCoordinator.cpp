#include "LumorraRemoteMac/unlock/HostAutoUnlockCoordinator.h"

#include "LumorraCore/async/Call.h"
#include "LumorraCore/crypto/SecretMemory.h"
#include "LumorraRemoteProtocol/host/RemoteLockScreenInputPolicy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

namespace lumorra::host {

namespace {

using Outcome = protocol::RemoteAutoUnlockOutcome;

double secondsBetween(core::WallPoint later, core::WallPoint earlier) {
    return std::chrono::duration<double>(later - earlier).count();
}

double atLeastOneSecond(double seconds) { return std::isnan(seconds) || seconds < 1 ? 1 : seconds; }

// Clears the request being worked on whichever way the attempt ends.
struct ClearOnExit {
    std::optional<std::uint64_t>& active;
    ~ClearOnExit() { active.reset(); }
};

}  // namespace

HostAutoUnlockLimits HostAutoUnlockLimits::raised() const {
    return {std::max(maxAttemptsPerWindow, 1), atLeastOneSecond(windowDuration), std::max(maxConsecutiveFailures, 1),
            atLeastOneSecond(lockoutDuration)};
}

HostAutoUnlockCoordinator::HostAutoUnlockCoordinator(std::shared_ptr<AutoUnlockSecretStore> store,
                                                     std::shared_ptr<HostLoginWindowUnlocking> unlocker,
                                                     IsLocked isLocked, core::asio::any_io_executor pool,
                                                     core::Clock& clock, HostAutoUnlockLimits limits)
    : core::Actor(std::move(pool)),
      store_(std::move(store)),
      unlocker_(std::move(unlocker)),
      isLocked_(std::move(isLocked)),
      clock_(&clock),
      limits_(limits.raised()) {}

HostAutoUnlockCoordinator::IsLocked HostAutoUnlockCoordinator::currentScreenIsLocked(
    std::shared_ptr<platform::WindowServer> windowServer, core::asio::any_io_executor blocking) {
    return [windowServer = std::move(windowServer), blocking = std::move(blocking)]() -> core::asio::awaitable<bool> {
        auto read = [windowServer] {
            return protocol::RemoteLockScreenInputPolicy::isScreenLocked(windowServer->sessionDictionary());
        };
        co_return co_await core::blockingCall(blocking, std::move(read));
    };
}

core::asio::awaitable<Outcome> HostAutoUnlockCoordinator::attempt(std::uint64_t requestId,
                                                                  AutoUnlockCredentialContext context) {
    return onStrand([this, requestId, context = std::move(context)]() { return attemptHere(requestId, context); });
}

core::asio::awaitable<void> HostAutoUnlockCoordinator::resetRateLimit() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        recentAttempts_.clear();
        consecutiveFailures_ = 0;
        lockoutStart_.reset();
        co_return;
    });
}

core::asio::awaitable<Outcome> HostAutoUnlockCoordinator::attemptHere(std::uint64_t requestId,
                                                                      AutoUnlockCredentialContext context) {
    if (activeRequestId_) co_return Outcome::unavailable;
    const core::WallPoint now = clock_->wall();
    if (lockoutStart_ && secondsBetween(now, *lockoutStart_) < limits_.lockoutDuration) co_return Outcome::unavailable;
    std::erase_if(recentAttempts_,
                  [&](core::WallPoint at) { return secondsBetween(now, at) >= limits_.windowDuration; });
    if (recentAttempts_.size() >= static_cast<std::size_t>(limits_.maxAttemptsPerWindow)) co_return Outcome::unavailable;

    activeRequestId_ = requestId;
    const ClearOnExit clear{activeRequestId_};
    std::optional<Outcome> outcome;
    try {
        outcome = co_await unlockHere(context, now);
    } catch (const std::exception&) {
        // A store or lock check that could not answer (or a cancelled caller) types nothing.
    }
    co_return outcome.value_or(Outcome::unavailable);
}

core::asio::awaitable<Outcome> HostAutoUnlockCoordinator::unlockHere(const AutoUnlockCredentialContext& context,
                                                                     core::WallPoint started) {
    if (!co_await isLocked_()) co_return Outcome::unavailable;
    if (co_await store_->availability(context) != AutoUnlockCredentialAvailability::ready) co_return Outcome::unavailable;
    // Wiped memory: nothing of the password stays behind once it has served.
    const std::optional<AutoUnlockSecretStore::Bytes> password = co_await store_->load(context);
    if (!password || password->empty()) co_return Outcome::unavailable;

    // Only attempts that reach the unlocker count against the window.
    recentAttempts_.push_back(started);
    const HostAutoUnlockAttempt result = co_await unlocker_->attempt(*password);
    switch (result) {
    case HostAutoUnlockAttempt::unlocked:
        consecutiveFailures_ = 0;
        lockoutStart_.reset();
        co_return Outcome::unlocked;
    case HostAutoUnlockAttempt::credentialRejected:
        recordFailure(clock_->wall());
        co_return Outcome::credentialRejected;
    case HostAutoUnlockAttempt::unavailable:
        co_return Outcome::unavailable;
    case HostAutoUnlockAttempt::timedOut:
        recordFailure(clock_->wall());
        co_return Outcome::timedOut;
    }
    co_return Outcome::unavailable;
}

void HostAutoUnlockCoordinator::recordFailure(core::WallPoint at) {
    // Not reset when a lockout starts: once it has run out, the next failure starts another.
    ++consecutiveFailures_;
    if (consecutiveFailures_ >= limits_.maxConsecutiveFailures) lockoutStart_ = at;
}

}  // namespace lumorra::host
