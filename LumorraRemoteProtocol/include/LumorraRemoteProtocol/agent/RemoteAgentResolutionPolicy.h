#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <optional>

// The time rules of one agent resolution: how long it may take before its probe begins, and how long
// a new attempt waits after the previous one.
namespace lumorra::protocol::RemoteAgentResolutionPolicy {

inline constexpr core::Duration overlayProbeBudget = std::chrono::milliseconds(250);
inline constexpr core::Duration explicitCopyBudget = std::chrono::seconds(3);
inline constexpr core::Duration controllerBudget = std::chrono::milliseconds(4'500);  // a controller's only
inline constexpr core::Duration catalogBudget = std::chrono::seconds(8);             // a controller's only
inline constexpr core::Duration retryCooldown = std::chrono::seconds(2);
inline constexpr core::Duration bindingCooldown = std::chrono::seconds(1);

// The budget of a request: the explicit one when the controller explicitly asked.
constexpr core::Duration budget(bool explicitCopy) noexcept {
    return explicitCopy ? explicitCopyBudget : overlayProbeBudget;
}

// Elapsed at most the budget; equality is still within it.
constexpr bool canBeginProbe(core::Duration elapsed, bool explicitCopy) noexcept {
    return elapsed <= budget(explicitCopy);
}

// Zero without a previous attempt or once the cool-down (1 s for a binding, else 2 s) has passed;
// otherwise what is left of it, a negative elapsed time counting as zero.
constexpr core::Duration cooldownWait(std::optional<core::Duration> sinceLastAttempt, bool binding) noexcept {
    if (!sinceLastAttempt) return core::Duration::zero();
    const core::Duration cooldown = binding ? bindingCooldown : retryCooldown;
    if (*sinceLastAttempt >= cooldown) return core::Duration::zero();
    return cooldown - (*sinceLastAttempt < core::Duration::zero() ? core::Duration::zero() : *sinceLastAttempt);
}

constexpr bool shouldRecordAttempt(bool beganProbe) noexcept { return beganProbe; }

}  // namespace lumorra::protocol::RemoteAgentResolutionPolicy
