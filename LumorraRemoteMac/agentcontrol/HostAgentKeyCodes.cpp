/*
 * Looks up macOS virtual key codes. code finds keys by name, while shortcutCode takes one
 * character, trying the punctuation table first and then the shared keyboard table for letters and
 * digits.
 */
#include "LumorraRemoteMac/agentcontrol/HostAgentKeyCodes.h"

#include "LumorraRemoteProtocol/keyboard/RemoteComputerKeyboard.h"

#include <array>
#include <utility>

namespace lumorra::host::HostAgentKeyCodes {

namespace {

// The size must match the number of entries: a larger one would add empty names with code 0, which
// an empty name would then match.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 26> namedKeys{{
    {"return", 36},   {"tab", 48},    {"escape", 53}, {"space", 49}, {"delete", 51},   {"forwardDelete", 117},
    {"up", 126},      {"down", 125},  {"left", 123},  {"right", 124}, {"home", 115},   {"end", 119},
    {"pageUp", 116},  {"pageDown", 121}, {"f1", 122}, {"f2", 120},   {"f3", 99},      {"f4", 118},
    {"f5", 96},       {"f6", 97},     {"f7", 98},     {"f8", 100},   {"f9", 101},     {"f10", 109},
    {"f11", 103},     {"f12", 111},
}};

constexpr std::array<std::pair<char, std::uint16_t>, 11> punctuation{{
    {'-', 27}, {'=', 24}, {'[', 33}, {']', 30}, {';', 41}, {'\'', 39}, {',', 43}, {'.', 47}, {'/', 44}, {'\\', 42},
    {'`', 50},
}};

bool asciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::optional<std::uint16_t> code(std::string_view name) {
    // Names match exactly, case included, so "Return" finds nothing.
    for (const auto& [key, value] : namedKeys)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<std::uint16_t> shortcutCode(std::string_view character) {
    // Counts bytes, not characters, so a letter such as é, two bytes in UTF-8, is refused.
    if (character.size() != 1) return std::nullopt;
    const char c = character.front();
    // Holds unshifted characters: '-' gives 27, but '_' is neither here nor a letter or digit and
    // gives nothing.
    for (const auto& [key, value] : punctuation)
        if (key == c) return value;
    // The keyboard table also maps a line feed to return, which is no shortcut character.
    if (!asciiLetterOrDigit(c)) return std::nullopt;
    const auto key = protocol::RemoteComputerKeyboard::key(character);
    if (!key) return std::nullopt;
    return key->keyCode;
}

}  // namespace lumorra::host::HostAgentKeyCodes
