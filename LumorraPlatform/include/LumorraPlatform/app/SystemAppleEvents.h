#pragma once

#include "LumorraPlatform/app/AppleEvents.h"

namespace lumorra::platform {

// No terminal of this platform reports its focused terminal to other programs, so every event and
// every permission check is refused as not permitted: nothing is ever delivered.
class SystemAppleEvents final : public AppleEvents {
public:
    std::optional<AppleEventSpecifier> property(AppleEventCode property,
                                                std::shared_ptr<const AppleEventSpecifier> container) override;
    std::variant<std::int32_t, AppleEventReply> getData(const AppleEventTarget& target,
                                                        const AppleEventSpecifier& specifier,
                                                        std::int32_t sendOptions, double timeoutSeconds) override;
    std::int32_t permissionToAutomate(std::string_view bundleIdentifier) override;
    std::int32_t permissionToAutomate(const AppleEventTarget& target) override;
    std::int32_t askPermissionToAutomate(std::string_view bundleIdentifier, bool prompt) override;
};

}  // namespace lumorra::platform
