#pragma once

#include "LumorraPlatform/capture/WindowServer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// The window server's current session dictionary and one of its values, as the platform layer hands
// them over.
using RemoteSessionDictionaryValue = platform::PlatformValue;
using RemoteSessionDictionary = platform::SessionDictionary;

// A running application: its bundle identifier when it has one, and its process id.
using RemoteRunningApplication = std::pair<std::optional<std::string>, std::int32_t>;

// Where synthetic input is posted.
struct RemoteLockScreenInputDelivery {
    struct Loginwindow {  // straight to the login-window process, so it reaches the lock screen
        std::int32_t pid = 0;
        bool operator==(const Loginwindow&) const = default;
    };
    struct HidTap {  // at the system's HID event tap, the normal path
        bool operator==(const HidTap&) const = default;
    };

    std::variant<HidTap, Loginwindow> value;

    static RemoteLockScreenInputDelivery loginwindow(std::int32_t pid) { return {Loginwindow{pid}}; }
    static RemoteLockScreenInputDelivery hidTap() { return {HidTap{}}; }

    bool operator==(const RemoteLockScreenInputDelivery&) const = default;
};

struct RemoteLockScreenInputPolicy {
    RemoteLockScreenInputPolicy() = delete;

    static constexpr std::string_view screenIsLockedKey = "CGSSessionScreenIsLocked";
    static constexpr std::string_view loginwindowBundleIdentifier = "com.apple.loginwindow";

    // True only when the dictionary is there and its `screenIsLockedKey` holds the Boolean true;
    // a number or a text there does not read as a Boolean.
    static bool isScreenLocked(const std::optional<RemoteSessionDictionary>& session) noexcept;
    // The pid of the first application (in the system's order) whose bundle identifier is exactly the
    // login window's.
    static std::optional<std::int32_t> loginwindowProcessIdentifier(
        std::span<const RemoteRunningApplication> running) noexcept;
    // The login window when the screen is locked and its pid (> 0) is known; the HID tap otherwise.
    static RemoteLockScreenInputDelivery delivery(bool locked, std::optional<std::int32_t> loginwindowPid);
};

}  // namespace lumorra::protocol
