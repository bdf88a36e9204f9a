/*
 * Pairs the fixed category and button identifiers with titles looked up in the given language. The
 * identifiers do not depend on the language, so NativeNotificationResponse can match an answer by
 * them whatever the buttons say.
 */
#include "notifications/MacNotificationCategories.h"

#include "LumorraRemoteProtocol/text/MacL10nGenerated.h"

namespace lumorra::mackit {

std::vector<platform::NotificationCategory> MacNotificationCategories::all(std::string_view language) {
    using platform::NotificationActionOption;
    const auto lx = [&](std::string_view key) { return protocol::MacL10nGenerated::lxCatalog().text(key, language); };
    const auto native = [&](std::string_view key) {
        return protocol::MacL10nGenerated::nativeCatalog().text(key, language);
    };
    constexpr auto foreground = static_cast<std::uint8_t>(NotificationActionOption::foreground);
    // The options are bit flags, so this value carries both. A button given 0, such as the
    // trust-key one, has neither flag and does not ask for the app to come forward.
    constexpr auto destructiveForeground =
        static_cast<std::uint8_t>(foreground | static_cast<std::uint8_t>(NotificationActionOption::destructive));
    return {
        {std::string(fileTransferFinished),
         {{std::string(fileTransferReveal), native("fileTransferReveal"), foreground}}},
        {std::string(firstUse),
         {{std::string(firstUseView), lx("activityRow"), foreground},
          {std::string(firstUseNotMe), lx("notMe"), destructiveForeground}}},
        {std::string(networkKeyChanged), {{std::string(networkTrustKey), lx("p2pTrustNewKey"), 0}}},
        {std::string(security),
         {{std::string(securityMe), lx("itsMe"), 0}, {std::string(securityNotMe), lx("notMe"), destructiveForeground}}},
    };
}

}  // namespace lumorra::mackit
