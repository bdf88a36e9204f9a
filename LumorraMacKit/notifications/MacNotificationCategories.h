#pragma once

#include "LumorraPlatform/notifications/NotificationCenter.h"

#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The four categories of this system's notices with their buttons, titled in one language.
struct MacNotificationCategories {
    static constexpr std::string_view security = "lumorra.security";
    static constexpr std::string_view firstUse = "lumorra.firstUse";
    static constexpr std::string_view fileTransferFinished = "lumorra.fileTransfer.finished";
    static constexpr std::string_view networkKeyChanged = "lumorra.network.keyChanged";

    static constexpr std::string_view securityMe = "lumorra.security.me";
    static constexpr std::string_view securityNotMe = "lumorra.security.notMe";
    static constexpr std::string_view firstUseView = "lumorra.firstUse.view";
    static constexpr std::string_view firstUseNotMe = "lumorra.firstUse.notMe";
    static constexpr std::string_view fileTransferReveal = "lumorra.fileTransfer.reveal";
    static constexpr std::string_view networkTrustKey = "lumorra.network.trustKey";

    // Exactly the four, ordered by identifier; set as a whole each time.
    static std::vector<platform::NotificationCategory> all(std::string_view language);
};

}  // namespace lumorra::mackit
