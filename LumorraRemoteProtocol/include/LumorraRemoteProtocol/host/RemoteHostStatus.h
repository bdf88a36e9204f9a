#pragma once

#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// Whether a computer can be controlled now, from what the control plane reports about it.
enum class RemoteHostStatus { ready, preparing, needsPermission, restartRequired, offline, unknown };

// First match: a report that is not current is `unknown`; neither online nor reachable `offline`;
// "needs_permission" and "restart_required" their status; another availability text `unknown`; else
// (no availability or "ready") `ready` when online and `preparing` when only reachable.
RemoteHostStatus resolveRemoteHostStatus(bool online, bool reachable, const std::optional<std::string>& availability,
                                         bool current);

constexpr bool canConnect(RemoteHostStatus status) noexcept { return status == RemoteHostStatus::ready; }

inline constexpr std::chrono::seconds remoteHostStatusFreshness{30};

// Until when a report received at `receivedAt` counts as current: 30 s after it, or the presence
// expiry (milliseconds since 1970) when that is earlier. An infinite or NaN expiry makes the report
// stale at once (`receivedAt`).
core::WallPoint remoteHostStatusFreshnessDeadline(core::WallPoint receivedAt,
                                                  std::optional<double> presenceExpiresAtMs);

// The texts of a status. `computerOnline` is the computer's own online state when known; it refines
// the `offline` texts. `platform` is a platform text as `remoteTargetPlatform` reads it.
std::string title(RemoteHostStatus status, std::string_view locale, std::optional<bool> computerOnline);
std::string discoveryTitle(RemoteHostStatus status, std::string_view locale, std::optional<bool> computerOnline);
std::string detail(RemoteHostStatus status, std::string_view locale, std::optional<bool> computerOnline,
                   const std::optional<std::string>& platform);
// For a Mac that needs permissions or a restart, the steps as paragraphs joined by an empty line;
// otherwise `detail`.
std::string setupGuidance(RemoteHostStatus status, std::string_view locale,
                          const std::optional<std::vector<std::string>>& missingPermissions,
                          std::optional<bool> computerOnline, const std::optional<std::string>& platform);

// The forms that only know whether the user reads Chinese. The parameter is a bool exactly, so a
// locale literal never lands here.
template <std::same_as<bool> Chinese>
std::string title(RemoteHostStatus status, Chinese chinese, std::optional<bool> computerOnline) {
    return title(status, LumorraLocale::legacyLanguage(chinese), computerOnline);
}
template <std::same_as<bool> Chinese>
std::string discoveryTitle(RemoteHostStatus status, Chinese chinese, std::optional<bool> computerOnline) {
    return discoveryTitle(status, LumorraLocale::legacyLanguage(chinese), computerOnline);
}
template <std::same_as<bool> Chinese>
std::string detail(RemoteHostStatus status, Chinese chinese, std::optional<bool> computerOnline,
                   const std::optional<std::string>& platform) {
    return detail(status, LumorraLocale::legacyLanguage(chinese), computerOnline, platform);
}
template <std::same_as<bool> Chinese>
std::string setupGuidance(RemoteHostStatus status, Chinese chinese,
                          const std::optional<std::vector<std::string>>& missingPermissions,
                          std::optional<bool> computerOnline, const std::optional<std::string>& platform) {
    return setupGuidance(status, LumorraLocale::legacyLanguage(chinese), missingPermissions, computerOnline, platform);
}

}  // namespace lumorra::protocol
