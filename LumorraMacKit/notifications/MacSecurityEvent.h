#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// One account-security event as the UI shell reports it.
struct MacSecurityEvent {
    struct Device {
        std::optional<std::string> deviceId;
        std::optional<std::string> name;
        std::optional<std::string> platform;
        std::optional<std::string> deviceClass;  // JSON key "class"
        bool operator==(const Device&) const = default;
    };

    std::string id;
    std::string kind;
    std::optional<Device> device;
    double at = 0;  // milliseconds since 1970
    std::optional<std::string> verdict;

    bool operator==(const MacSecurityEvent&) const = default;

    // 1 to 128 characters, each an ASCII letter, an ASCII digit, "_" or "-".
    static bool isValidId(std::string_view id) noexcept;
};

// The text of one security notice.
struct MacSecurityNotification {
    std::string eventId;
    std::string title;
    std::string body;
    bool offersVerdict = false;  // the notice carries the "It's Me" / "Not Me" buttons
    std::optional<std::string> deviceName;

    bool operator==(const MacSecurityNotification&) const = default;
};

}  // namespace lumorra::mackit
