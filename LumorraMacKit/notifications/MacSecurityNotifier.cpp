/*
 * Both notifiers wrap their texts in a request builder that MacNotificationPoster runs later, once
 * authorisation is granted. The lambdas hold copies, since the caller's arguments may be gone by
 * then.
 */
#include "notifications/MacSecurityNotifier.h"

#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"
#include "notifications/MacNotificationCategories.h"

namespace lumorra::mackit {

void MacSecurityNotifier::post(const MacNotificationPoster& poster, const MacSecurityNotification& notification) {
    poster.post([notification] {
        platform::NotificationContent content{
            notification.title,
            notification.body,
            true,
            notification.offersVerdict ? std::string(MacNotificationCategories::security) : std::string(),
            {{"securityEventId", notification.eventId}}};
        return platform::NotificationRequest{"security:" + notification.eventId, std::move(content)};
    });
}

void MacFirstUseNotifier::post(const MacNotificationPoster& poster, const std::string& sourceDeviceId,
                               const std::string& sourceName, std::string_view language) {
    // The texts are taken before authorisation is asked for.
    const auto& lx = protocol::MacL10nGenerated::lxCatalog();
    // The language is a view that may point into a caller's temporary string, so it must be read
    // now and not inside the lambda.
    std::string title = lx.text("firstUseTitle", language, {{"sourceName", sourceName}});
    std::string body = lx.text("firstUseBody", language);
    poster.post([sourceDeviceId, title = std::move(title), body = std::move(body)] {
        platform::NotificationContent content{
            title, body, true, std::string(MacNotificationCategories::firstUse), {{"sourceDeviceId", sourceDeviceId}}};
        return platform::NotificationRequest{"first-use:" + sourceDeviceId, std::move(content)};
    });
}

}  // namespace lumorra::mackit
