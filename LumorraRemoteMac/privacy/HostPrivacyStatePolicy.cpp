#include "LumorraRemoteMac/privacy/HostPrivacyStatePolicy.h"

#include "LumorraRemoteProtocol/privacy/RemotePrivacyReason.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace lumorra::host {

namespace {

namespace Reason = protocol::RemotePrivacyReason;
using protocol::RemotePrivacyScreenStatus;

// The most displays a state reports.
constexpr std::int64_t maximumReportedDisplays = 16;

struct ScreenReport {
    RemotePrivacyScreenStatus status;
    std::optional<std::string_view> reason;
};

}  // namespace

protocol::RemotePrivacyState HostPrivacyStatePolicy::state(const protocol::RemotePrivacySettings& settings,
                                                           bool releasedLocally, const HostPrivacyCoverOutcome& cover,
                                                           bool muted, bool muteUnavailable,
                                                           std::optional<std::uint64_t> requestId) {
    const bool muteFailed = settings.mute && muteUnavailable;
    const std::optional<std::string_view> muteReason =
        muteFailed ? std::optional<std::string_view>(Reason::muteUnavailable) : std::nullopt;

    std::int64_t coveredDisplays = 0;
    const ScreenReport report = std::visit(
        [&](const auto& c) -> ScreenReport {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, HostPrivacyCoverOutcome::Applying>) {
                return {RemotePrivacyScreenStatus::applying(), muteReason};
            } else if constexpr (std::is_same_v<Case, HostPrivacyCoverOutcome::Covered>) {
                coveredDisplays = std::min(c.displays, maximumReportedDisplays);
                if (c.uncovered > 0) {  // a negative count is none
                    return {RemotePrivacyScreenStatus::failed(), Reason::displayUncovered};
                }
                if (c.screenLocked) return {RemotePrivacyScreenStatus::on(), Reason::screenLocked};
                return {RemotePrivacyScreenStatus::on(), muteReason};
            } else if constexpr (std::is_same_v<Case, HostPrivacyCoverOutcome::Off>) {
                if (releasedLocally && settings.screen) return {RemotePrivacyScreenStatus::off(), Reason::releasedLocally};
                return {RemotePrivacyScreenStatus::off(), muteReason};
            } else if constexpr (std::is_same_v<Case, HostPrivacyCoverOutcome::ExclusionUnavailable>) {
                return {RemotePrivacyScreenStatus::failed(), Reason::captureExclusionUnavailable};
            } else {
                static_assert(std::is_same_v<Case, HostPrivacyCoverOutcome::NoDisplay>);
                return {RemotePrivacyScreenStatus::failed(), Reason::displayUncovered};
            }
        },
        cover.value);

    protocol::RemotePrivacyState state;
    state.settings = {settings.screen && !releasedLocally, settings.mute, settings.lockOnEnd};
    state.screen = report.status;
    state.coveredDisplays = coveredDisplays;
    state.muted = muted;
    if (report.reason) state.reason = std::string(*report.reason);
    state.requestId = requestId;
    return state;
}

}  // namespace lumorra::host
