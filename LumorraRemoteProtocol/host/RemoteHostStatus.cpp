#include "LumorraRemoteProtocol/host/RemoteHostStatus.h"

#include "LumorraRemoteProtocol/text/RemoteL10n.h"
#include "LumorraRemoteProtocol/wire/RemoteTargetPlatform.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

namespace {

using Key = RemoteL10n::Key;

bool contains(const std::optional<std::vector<std::string>>& list, std::string_view text) {
    return list && std::find(list->begin(), list->end(), text) != list->end();
}

}  // namespace

RemoteHostStatus resolveRemoteHostStatus(bool online, bool reachable, const std::optional<std::string>& availability,
                                         bool current) {
    if (!current) return RemoteHostStatus::unknown;
    if (!online && !reachable) return RemoteHostStatus::offline;
    if (availability == "needs_permission") return RemoteHostStatus::needsPermission;
    if (availability == "restart_required") return RemoteHostStatus::restartRequired;
    if (availability && *availability != "ready") return RemoteHostStatus::unknown;
    return online ? RemoteHostStatus::ready : RemoteHostStatus::preparing;
}

core::WallPoint remoteHostStatusFreshnessDeadline(core::WallPoint receivedAt, std::optional<double> presenceExpiresAtMs) {
    const core::WallPoint fallback = receivedAt + remoteHostStatusFreshness;
    if (!presenceExpiresAtMs) return fallback;
    if (!std::isfinite(*presenceExpiresAtMs)) return receivedAt;
    // Compared as doubles first: an expiry far from now does not fit the time type.
    using DoubleMs = std::chrono::duration<double, std::milli>;
    const DoubleMs expiry(*presenceExpiresAtMs);
    if (expiry >= DoubleMs(fallback.time_since_epoch())) return fallback;
    if (expiry <= DoubleMs(core::WallPoint::min().time_since_epoch())) return core::WallPoint::min();
    return core::WallPoint(std::chrono::duration_cast<core::WallPoint::duration>(expiry));
}

std::string title(RemoteHostStatus status, std::string_view locale, std::optional<bool> computerOnline) {
    if (status == RemoteHostStatus::offline && computerOnline)
        return RemoteL10n::text(*computerOnline ? Key::statusOnlineTitle : Key::statusOfflineTitle, locale);
    switch (status) {
    case RemoteHostStatus::ready: return RemoteL10n::text(Key::ready, locale);
    case RemoteHostStatus::preparing: return RemoteL10n::text(Key::remoteStatusPreparing, locale);
    case RemoteHostStatus::needsPermission: return RemoteL10n::text(Key::remoteStatusPermission, locale);
    case RemoteHostStatus::restartRequired: return RemoteL10n::text(Key::remoteStatusRestart, locale);
    case RemoteHostStatus::offline: return RemoteL10n::text(Key::remoteStatusOffline, locale);
    case RemoteHostStatus::unknown: break;
    }
    return RemoteL10n::text(Key::remoteStatusUnknown, locale);
}

std::string discoveryTitle(RemoteHostStatus status, std::string_view locale, std::optional<bool> computerOnline) {
    switch (status) {
    case RemoteHostStatus::preparing: return RemoteL10n::text(Key::discoveryPreparing, locale);
    case RemoteHostStatus::needsPermission: return RemoteL10n::text(Key::discoveryNeedsPermission, locale);
    case RemoteHostStatus::restartRequired: return RemoteL10n::text(Key::discoveryRestartRequired, locale);
    case RemoteHostStatus::ready:
    case RemoteHostStatus::offline:
    case RemoteHostStatus::unknown: break;
    }
    return title(status, locale, computerOnline);
}

std::string detail(RemoteHostStatus status, std::string_view locale, std::optional<bool> computerOnline,
                   const std::optional<std::string>& platform) {
    if (status == RemoteHostStatus::offline && computerOnline)
        return RemoteL10n::text(*computerOnline ? Key::statusOnlineDetail : Key::statusUnreachableDetail, locale);
    switch (status) {
    case RemoteHostStatus::ready: return RemoteL10n::text(Key::statusReadyDetail, locale);
    case RemoteHostStatus::preparing: return RemoteL10n::text(Key::remoteStatusPreparingDetail, locale);
    case RemoteHostStatus::needsPermission: return setupGuidance(remoteTargetPlatform(platform), locale);
    case RemoteHostStatus::restartRequired: return RemoteL10n::text(Key::remoteStatusRestartDetail, locale);
    case RemoteHostStatus::offline: return RemoteL10n::text(Key::statusOfflineDetail, locale);
    case RemoteHostStatus::unknown: break;
    }
    return RemoteL10n::text(Key::remoteStatusUnknownDetail, locale);
}

std::string setupGuidance(RemoteHostStatus status, std::string_view locale,
                          const std::optional<std::vector<std::string>>& missingPermissions,
                          std::optional<bool> computerOnline, const std::optional<std::string>& platform) {
    const bool stepsApply = status == RemoteHostStatus::needsPermission || status == RemoteHostStatus::restartRequired;
    if (!stepsApply || remoteTargetPlatform(platform) != RemoteTargetPlatform::macOS)
        return detail(status, locale, computerOnline, platform);

    std::vector<Key> keys{Key::setupOpenMac};
    if (contains(missingPermissions, "screenRecording")) keys.push_back(Key::setupScreenRecording);
    if (contains(missingPermissions, "accessibility")) keys.push_back(Key::setupAccessibility);
    keys.push_back(Key::setupOutstanding);
    keys.push_back(Key::setupUpdatesAutomatically);

    const std::vector<std::string> paragraphs = RemoteL10n::texts(keys, locale);
    std::string text = paragraphs.front();
    for (std::size_t i = 1; i < paragraphs.size(); ++i) text += "\n\n" + paragraphs[i];
    return text;
}

}  // namespace lumorra::protocol
