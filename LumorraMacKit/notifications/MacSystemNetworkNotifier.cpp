/*
 * Sends a first use on to MacFirstUseNotifier and builds the changed-key notice itself, with its
 * userInfo complete before authorisation is asked for.
 */
#include "notifications/MacSystemNetworkNotifier.h"

#include "notifications/MacNotificationCategories.h"
#include "notifications/MacSecurityNotifier.h"

namespace lumorra::mackit {

void MacSystemNetworkNotifier::post(const MacNetworkNotice& notice) const {
    if (notice.kind == MacNetworkNotice::Kind::firstUse) {
        MacFirstUseNotifier::post(poster_, notice.deviceId, notice.deviceName, language_());
        return;
    }
    nlohmann::json userInfo = nlohmann::json::object();
    // The context goes in first, so the notice's own ids win over context entries with the same
    // key.
    for (const auto& [key, value] : context_) userInfo[key] = value;
    userInfo["networkPeerDeviceId"] = notice.deviceId;
    if (notice.keyId) userInfo["networkPeerKeyId"] = *notice.keyId;
    poster_.post([identifier = "network-key:" + notice.deviceId, body = notice.body, userInfo = std::move(userInfo)] {
        return platform::NotificationRequest{
            identifier, {"Lumorra", body, true, std::string(MacNotificationCategories::networkKeyChanged), userInfo}};
    });
}

}  // namespace lumorra::mackit
