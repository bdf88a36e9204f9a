#pragma once

#include "notifications/MacSecurityEvent.h"

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// How an account-security event becomes the title, body and buttons of its notice. Never fails.
struct MacSecurityNotificationPolicy {
    static MacSecurityNotification content(const MacSecurityEvent& event, std::string_view language);
    // The instant in the language's date format and formatter locale, in the system time zone.
    static std::string time(double milliseconds, std::string_view language);
    static std::string deviceLabel(const std::optional<MacSecurityEvent::Device>& device, std::string_view language);
};

}  // namespace lumorra::mackit
