#include "LumorraPlatform/app/SystemAppleEvents.h"

namespace lumorra::platform {

std::optional<AppleEventSpecifier> SystemAppleEvents::property(AppleEventCode property,
                                                               std::shared_ptr<const AppleEventSpecifier> container) {
    return AppleEventSpecifier{property, std::move(container)};
}

std::variant<std::int32_t, AppleEventReply> SystemAppleEvents::getData(const AppleEventTarget&,
                                                                       const AppleEventSpecifier&, std::int32_t,
                                                                       double) {
    return notPermitted;
}

std::int32_t SystemAppleEvents::permissionToAutomate(std::string_view) { return notPermitted; }

std::int32_t SystemAppleEvents::permissionToAutomate(const AppleEventTarget&) { return notPermitted; }

std::int32_t SystemAppleEvents::askPermissionToAutomate(std::string_view, bool) { return notPermitted; }

}  // namespace lumorra::platform
