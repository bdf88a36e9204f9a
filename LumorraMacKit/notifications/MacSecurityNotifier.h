#pragma once

#include "notifications/MacNotificationPoster.h"
#include "notifications/MacSecurityEvent.h"

namespace lumorra::mackit {

// Posts a security notice as "security:<event id>"; it has the security category (its two buttons)
// only when the notice offers a verdict. A refused authorisation or add is dropped silently.
struct MacSecurityNotifier {
    static void post(const MacNotificationPoster& poster, const MacSecurityNotification& notification);
};

// Posts "<name> used this Mac for the first time" as "first-use:<source device id>".
struct MacFirstUseNotifier {
    static void post(const MacNotificationPoster& poster, const std::string& sourceDeviceId,
                     const std::string& sourceName, std::string_view language);
};

}  // namespace lumorra::mackit
