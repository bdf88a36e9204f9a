#pragma once

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::mackit {

// The text of a string node of a parsed property list; none for any other node.
inline std::optional<std::string> plistText(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value) return std::nullopt;
    const std::unique_ptr<char, void (*)(void*)> owner(value, std::free);
    return std::string(value);
}

}  // namespace lumorra::mackit
