#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumorra::platform {

// One value of a platform dictionary (buffer attachments, window descriptions). Integers and
// floating-point numbers stay apart, as the platform's number objects keep them apart for readers.
using PlatformValue = std::variant<bool, std::int64_t, double, std::string>;

using PlatformDictionary = std::map<std::string, PlatformValue, std::less<>>;

// The integer under `key`; none when it is missing or of another kind (a double is no integer).
inline std::optional<std::int64_t> integerValue(const PlatformDictionary& dictionary, std::string_view key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    if (const auto* value = std::get_if<std::int64_t>(&found->second)) return *value;
    return std::nullopt;
}

// The text under `key`; none when it is missing or not a text.
inline std::optional<std::string> stringValue(const PlatformDictionary& dictionary, std::string_view key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    if (const auto* value = std::get_if<std::string>(&found->second)) return *value;
    return std::nullopt;
}

}  // namespace lumorra::platform
