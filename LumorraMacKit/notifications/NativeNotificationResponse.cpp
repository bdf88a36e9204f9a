/*
 * Maps one answer to the event the UI shell gets, or to nothing. Changed-key notices are
 * recognised by category, security and first-use ones by the id in their userInfo, and schedule
 * reminders by the shape of their request identifier. The order of the checks matters, as the
 * first match decides.
 */
#include "notifications/NativeNotificationResponse.h"

#include "LumorraPlatform/notifications/NotificationCenter.h"
#include "notifications/MacNotificationActionRouter.h"
#include "notifications/MacNotificationCategories.h"

namespace lumorra::mackit {

std::optional<NativeJSON> NativeNotificationResponse::event(std::string_view category, std::string_view action,
                                                            const nlohmann::json& userInfo,
                                                            std::string_view identifier) {
    using Object = NativeJSON::Object;
    const bool defaultAction = action == platform::NotificationCenter::defaultActionIdentifier;
    const auto nonEmpty = [&](std::string_view key) {
        auto value = userInfoString(userInfo, key);
        return value && !value->empty() ? value : std::nullopt;
    };
    if (category == MacNotificationCategories::fileTransferFinished) return std::nullopt;
    if (category == MacNotificationCategories::networkKeyChanged) {
        const auto deviceId = nonEmpty("networkPeerDeviceId");
        if (defaultAction && deviceId) {
            return NativeJSON(Object{{"kind", "networkKeyChanged"}, {"action", action}, {"deviceId", *deviceId}});
        }
        if (action == MacNotificationCategories::networkTrustKey && deviceId) {
            const auto keyId = userInfoString(userInfo, "networkPeerKeyId");
            const auto accountId = nonEmpty("networkAccountId");
            const auto localDeviceId = nonEmpty("networkLocalDeviceId");
            // Trust is reported only with all four ids, and the key id must begin with "nk_":
            // "nk_a" passes, "a" does not.
            if (keyId && keyId->starts_with("nk_") && accountId && localDeviceId) {
                return NativeJSON(Object{{"kind", "networkTrust"},
                                         {"deviceId", *deviceId},
                                         {"keyId", *keyId},
                                         {"accountId", *accountId},
                                         {"localDeviceId", *localDeviceId}});
            }
        }
        // Any other answer to a changed-key notice, such as a trust press without its ids, stops
        // here and does not reach the checks below.
        return std::nullopt;
    }
    // The id decides and not the category, since a security notice without a verdict has an empty
    // category. Any action is passed on as it is.
    if (const auto eventId = userInfoString(userInfo, "securityEventId")) {
        return NativeJSON(Object{{"kind", "security"}, {"action", action}, {"eventId", *eventId}});
    }
    if (const auto sourceDeviceId = userInfoString(userInfo, "sourceDeviceId")) {
        return NativeJSON(Object{{"kind", "firstUse"}, {"action", action}, {"sourceDeviceId", *sourceDeviceId}});
    }
    // A reminder has no category, so the "@" in its request identifier tells it apart, and only a
    // press on the notice itself counts.
    if (category.empty() && identifier.find('@') != std::string_view::npos && defaultAction) {
        return NativeJSON(Object{{"kind", "schedule"}, {"action", action}});
    }
    return std::nullopt;
}

}  // namespace lumorra::mackit
