#pragma once

#include "LumorraRemoteProtocol/input/RemoteKeyModifiers.h"
#include "LumorraRemoteProtocol/text/RemoteChineseFlag.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// One cap of a chord as drawn: a modifier's role word and glyph, or the key ("key", its name).
struct HostPrivacyKeycap {
    std::string id;
    std::string symbol;
    std::optional<std::string> name;

    bool operator==(const HostPrivacyKeycap&) const = default;
};

// A keyboard chord that ends a privacy feature: a macOS virtual key code with the remote key modifiers
// (shift 1, control 2, option 4, command 8, caps lock 16, function 32) as their raw bits.
struct HostPrivacyHotkey {
    std::uint16_t keyCode = 0;
    std::uint16_t modifiers = 0;

    // Key code 35 (P) with control, option and command: "⌃⌥⌘P".
    static constexpr HostPrivacyHotkey defaultRelease() { return {35, 2 | 4 | 8}; }
    // The enter hotkey of local privacy mode, key code 37 (L) with control and option: "⌃⌥L".
    static constexpr HostPrivacyHotkey localPrivacyEnter() { return {37, 2 | 4}; }

    protocol::RemoteKeyModifiers modifierSet() const { return protocol::RemoteKeyModifiers(modifiers); }

    // Same key, and the same control, option, shift and command; caps lock, function and any other
    // bit are ignored on both sides.
    bool matches(std::uint16_t keyCode, protocol::RemoteKeyModifiers modifiers) const;
    // Control or command, a key that is no modifier key, and a key with a name.
    bool isAcceptable() const;
    // Acceptable, and not the local privacy enter hotkey (full equality).
    bool isAcceptableRelease() const;
    // The glyphs of control, option, shift and command present, in that order, then the key's name or "?".
    std::string displayString() const;
    // One cap per modifier present (control, option, shift, command), then the key cap.
    std::vector<HostPrivacyKeycap> keycaps() const;

    // The ids of the modifier caps held, plus "key" when the key is down.
    static std::set<std::string> heldKeycapIDs(protocol::RemoteKeyModifiers modifiers, bool keyDown);

    // Why a chosen release hotkey was refused, in the given locale (along its fallback chain).
    static std::string releaseRejection(std::string_view locale);
    // The same in Simplified Chinese or English.
    static std::string releaseRejection(protocol::RemoteChineseFlag chinese);

    // The stored form {"keyCode","modifiers"}; decoding needs both as integers in 0...65535.
    std::string encoded() const;
    static std::optional<HostPrivacyHotkey> decode(std::string_view json);

    bool operator==(const HostPrivacyHotkey&) const = default;
};

// The names of the keys a privacy hotkey may use.
struct HostPrivacyKeyNames {
    static constexpr std::uint16_t ansiP = 35;
    static constexpr std::uint16_t ansiQ = 12;

    // Key codes 54 to 63: the modifier keys themselves.
    static bool isModifierKeyCode(std::uint16_t keyCode) { return keyCode >= 54 && keyCode <= 63; }
    // The printed name of a key; none for keypad keys, F13 and above, the modifiers and unlisted codes.
    static std::optional<std::string_view> name(std::uint16_t keyCode);
};

}  // namespace lumorra::host
