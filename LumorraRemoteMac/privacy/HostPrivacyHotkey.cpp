#include "LumorraRemoteMac/privacy/HostPrivacyHotkey.h"

#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraRemoteMac/privacy/RemoteMacL10n.h"
#include "LumorraRemoteProtocol/input/RemoteMacKeyCode.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace lumorra::host {

namespace {

using protocol::RemoteKeyModifiers;

struct ModifierCap {
    RemoteKeyModifiers member;
    std::string_view role;
    std::string_view glyph;
};

// The order in which chords are shown.
constexpr std::array<ModifierCap, 4> modifierCaps{{
    {RemoteKeyModifiers::control(), "control", "\u2303"},
    {RemoteKeyModifiers::option(), "option", "\u2325"},
    {RemoteKeyModifiers::shift(), "shift", "\u21E7"},
    {RemoteKeyModifiers::command(), "command", "\u2318"},
}};

constexpr RemoteKeyModifiers chordBits{RemoteKeyModifiers::control(), RemoteKeyModifiers::option(),
                                       RemoteKeyModifiers::shift(), RemoteKeyModifiers::command()};

const std::map<std::uint16_t, std::string_view>& keyNames() {
    static const std::map<std::uint16_t, std::string_view> names = [] {
        std::map<std::uint16_t, std::string_view> table{
            // Letters.
            {0, "A"}, {1, "S"}, {2, "D"}, {3, "F"}, {4, "H"}, {5, "G"}, {6, "Z"}, {7, "X"}, {8, "C"}, {9, "V"},
            {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"}, {31, "O"}, {32, "U"},
            {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {40, "K"}, {45, "N"}, {46, "M"},
            // Digits.
            {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"}, {25, "9"},
            {29, "0"},
            // Punctuation.
            {24, "="}, {27, "-"}, {30, "]"}, {33, "["}, {39, "'"}, {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"},
            {47, "."}, {50, "`"},
            // Special keys.
            {36, "\u21A9"}, {48, "\u21E5"}, {49, "Space"}, {51, "\u232B"}, {53, "\u238B"}, {117, "\u2326"},
            {115, "\u2196"}, {119, "\u2198"}, {116, "\u21DE"}, {121, "\u21DF"}, {123, "\u2190"}, {124, "\u2192"},
            {125, "\u2193"}, {126, "\u2191"},
        };
        static constexpr std::array<std::string_view, 12> functionNames{"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                                         "F7", "F8", "F9", "F10", "F11", "F12"};
        for (int n = 1; n <= 12; ++n) table.emplace(protocol::RemoteMacKeyCode::functionKey(n), functionNames[n - 1]);
        return table;
    }();
    return names;
}

}  // namespace

std::optional<std::string_view> HostPrivacyKeyNames::name(std::uint16_t keyCode) {
    const auto& names = keyNames();
    const auto found = names.find(keyCode);
    if (found == names.end()) return std::nullopt;
    return found->second;
}

bool HostPrivacyHotkey::matches(std::uint16_t pressedKey, RemoteKeyModifiers pressed) const {
    return pressedKey == keyCode && (pressed & chordBits) == (modifierSet() & chordBits);
}

bool HostPrivacyHotkey::isAcceptable() const {
    const RemoteKeyModifiers set = modifierSet();
    if (!set.contains(RemoteKeyModifiers::control()) && !set.contains(RemoteKeyModifiers::command())) return false;
    if (HostPrivacyKeyNames::isModifierKeyCode(keyCode)) return false;
    return HostPrivacyKeyNames::name(keyCode).has_value();
}

bool HostPrivacyHotkey::isAcceptableRelease() const { return isAcceptable() && *this != localPrivacyEnter(); }

std::string HostPrivacyHotkey::displayString() const {
    std::string text;
    for (const ModifierCap& cap : modifierCaps) {
        if (modifierSet().contains(cap.member)) text += cap.glyph;
    }
    text += HostPrivacyKeyNames::name(keyCode).value_or("?");
    return text;
}

std::vector<HostPrivacyKeycap> HostPrivacyHotkey::keycaps() const {
    std::vector<HostPrivacyKeycap> caps;
    for (const ModifierCap& cap : modifierCaps) {
        if (modifierSet().contains(cap.member)) {
            caps.push_back({std::string(cap.role), std::string(cap.glyph), std::string(cap.role)});
        }
    }
    caps.push_back({"key", std::string(HostPrivacyKeyNames::name(keyCode).value_or("?")), std::nullopt});
    return caps;
}

std::set<std::string> HostPrivacyHotkey::heldKeycapIDs(RemoteKeyModifiers modifiers, bool keyDown) {
    std::set<std::string> held;
    for (const ModifierCap& cap : modifierCaps) {
        if (modifiers.contains(cap.member)) held.emplace(cap.role);
    }
    if (keyDown) held.emplace("key");
    return held;
}

std::string HostPrivacyHotkey::releaseRejection(std::string_view locale) {
    return RemoteMacL10n::textCatalog().text("privacyInvalidShortcut", locale);
}

std::string HostPrivacyHotkey::releaseRejection(protocol::RemoteChineseFlag chinese) {
    return releaseRejection(protocol::LumorraLocale::legacyLanguage(chinese.value));
}

std::string HostPrivacyHotkey::encoded() const {
    return core::writeCanonicalJson(nlohmann::json{{"keyCode", keyCode}, {"modifiers", modifiers}});
}

std::optional<HostPrivacyHotkey> HostPrivacyHotkey::decode(std::string_view json) {
    nlohmann::json value;
    try {
        value = core::parseStrictJson(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    const auto field = [&](const char* key) -> std::optional<std::uint16_t> {
        const auto found = value.find(key);
        if (found == value.end() || !found->is_number_integer()) return std::nullopt;
        if (found->is_number_unsigned()) {
            const auto raw = found->get<std::uint64_t>();
            if (raw > 65535) return std::nullopt;
            return static_cast<std::uint16_t>(raw);
        }
        const auto raw = found->get<std::int64_t>();
        if (raw < 0 || raw > 65535) return std::nullopt;
        return static_cast<std::uint16_t>(raw);
    };
    const std::optional<std::uint16_t> code = field("keyCode");
    const std::optional<std::uint16_t> mods = field("modifiers");
    if (!code || !mods) return std::nullopt;
    return HostPrivacyHotkey{*code, *mods};
}

}  // namespace lumorra::host
