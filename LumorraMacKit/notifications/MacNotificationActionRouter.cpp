/*
 * Registers the notification categories at launch and carries the user's responses to the matching
 * handler. didReceive tries the file-transfer reveal first, then splits the rest by whether the
 * category is a changed network key. Handlers and workspace calls are posted to main_, and each
 * branch runs completion once, after its handler where there is one. Unset handlers are skipped.
 */
#include "notifications/MacNotificationActionRouter.h"

#include "LumorraRemoteProtocol/text/LumorraLocale.h"
#include "notifications/MacNotificationCategories.h"

#include <boost/asio/post.hpp>

namespace lumorra::mackit {

// A userInfo that is no object, a missing key and a value that is not a string all give nullopt,
// so callers need only one check. An empty string is returned as a value.
std::optional<std::string> userInfoString(const nlohmann::json& userInfo, std::string_view key) {
    if (!userInfo.is_object()) return std::nullopt;
    const auto found = userInfo.find(key);
    if (found == userInfo.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void MacNotificationActionRouter::installAtLaunch(platform::NotificationCenter& center,
                                                  const platform::UserDefaults& defaults,
                                                  const platform::PreferredLanguages& languages,
                                                  const platform::EnvironmentLookup& environment) {
    // Under XCTest the centre is left untouched: no categories and no delegate.
    if (environment("XCTestConfigurationFilePath")) return;
    const std::optional<std::string> chosen = defaults.string(std::string(protocol::LumorraLocale::preferenceKey));
    const std::string_view language = protocol::LumorraLocale::resolve(
        chosen ? std::optional<std::string_view>(*chosen) : std::nullopt, languages.preferredLanguages());
    center.setCategories(MacNotificationCategories::all(language));
    // The centre is handed a weak pointer, so a shared_ptr elsewhere must keep the router alive
    // for responses to arrive.
    center.setDelegate(weak_from_this());
}

std::optional<std::filesystem::path> MacNotificationActionRouter::revealDirectory(std::string_view category,
                                                                                  std::string_view action,
                                                                                  const nlohmann::json& userInfo) {
    // Both the category and the action have to match; merely opening a file-transfer notice does
    // not reveal the directory.
    if (category != MacNotificationCategories::fileTransferFinished) return std::nullopt;
    if (action != MacNotificationCategories::fileTransferReveal) return std::nullopt;
    const auto directory = userInfoString(userInfo, "directory");
    if (!directory || directory->empty()) return std::nullopt;
    return std::filesystem::path(*directory);
}

std::uint8_t inFrontPresentation() {
    using platform::NotificationPresentationOption;
    return NotificationPresentationOption::banner | NotificationPresentationOption::list |
           NotificationPresentationOption::sound;
}

// The request is ignored: every notification is presented the same way while the app is in front.
std::uint8_t MacNotificationActionRouter::willPresent(const platform::NotificationRequest&) {
    return inFrontPresentation();
}

void MacNotificationActionRouter::didReceive(const platform::NotificationResponse& response,
                                             std::function<void()> completion) {
    const std::string& action = response.actionIdentifier;
    const std::string& category = response.categoryIdentifier;
    if (auto directory = revealDirectory(category, action, response.userInfo)) {
        // The lambda owns the workspace and the path, so the reveal needs neither the router nor
        // the response to outlive this call.
        boost::asio::post(main_, [workspace = workspace_, directory = std::move(*directory), completion] {
            workspace->revealDirectory(directory);
            completion();
        });
        return;
    }
    // Keeps the router alive until the posted lambda has read its handlers.
    const auto self = shared_from_this();
    if (category != MacNotificationCategories::networkKeyChanged) {
        // The ids are read now because response is only a reference, while the lambda runs later.
        // They alone choose the handler: a response carrying both ids calls both, and one with
        // neither, such as a dismissed file-transfer notice, just completes.
        boost::asio::post(main_, [self, action, securityEventId = userInfoString(response.userInfo, "securityEventId"),
                                  sourceDeviceId = userInfoString(response.userInfo, "sourceDeviceId"), completion] {
            if (securityEventId && self->onSecurity) self->onSecurity(action, *securityEventId);
            if (sourceDeviceId && self->onFirstUse) self->onFirstUse(action, *sourceDeviceId);
            completion();
        });
        return;
    }
    const auto peerDeviceId = userInfoString(response.userInfo, "networkPeerDeviceId");
    const auto peerKeyId = userInfoString(response.userInfo, "networkPeerKeyId");
    // Trust requires the explicit trust action together with both ids. Anything else on this
    // category, including a plain click, changes nothing and completes directly on the calling
    // thread, without a post to main_.
    if (action != MacNotificationCategories::networkTrustKey || !peerDeviceId || !peerKeyId) {
        completion();
        return;
    }
    // The key id travels with the device id, so the handler learns which key the user was asked
    // about.
    boost::asio::post(main_, [self, peerDeviceId = *peerDeviceId, peerKeyId = *peerKeyId, completion] {
        if (self->onNetworkTrust) self->onNetworkTrust(peerDeviceId, peerKeyId);
        completion();
    });
}

}  // namespace lumorra::mackit
