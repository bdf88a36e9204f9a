#pragma once

#include <optional>
#include <string_view>

namespace lumorra::host {

enum class HostScreenLockOutcome {
    locked,                    // "locked": confirmed locked after the request
    alreadyLocked,             // "already_locked": locked before anything was done
    accessibilityUnavailable,  // "accessibility_unavailable": not trusted, nothing was posted
    notConfirmed,              // "not_confirmed": requested, but the screen did not report locked in time
};

std::string_view toRawText(HostScreenLockOutcome outcome) noexcept;
std::optional<HostScreenLockOutcome> hostScreenLockOutcomeFromRawText(std::string_view text) noexcept;

}  // namespace lumorra::host
