#pragma once

// Header-only, so that only the readers of property lists need the property-list library.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::core {

// What a node of a parsed property list gives as text. A `<string>` may hold a NUL byte, which the
// library's C-string read asserts on (ending the process); it is read by its length instead, and a
// text holding a NUL is refused: no job file, path or label may hold one.
struct PlistTextRead {
    std::optional<std::string> text;  // none for another kind of node, and when refused
    bool refused = false;             // a string node holding a NUL
};

inline PlistTextRead readPlistText(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    std::uint64_t length = 0;
    const char* bytes = plist_get_string_ptr(node, &length);
    if (!bytes) return {};
    const std::string_view value(bytes, static_cast<std::size_t>(length));
    if (value.find('\0') != std::string_view::npos) return {std::nullopt, true};
    return {std::string(value), false};
}

// The text of a string node; none for another node and for a refused one, where a reader makes both
// the same error.
inline std::optional<std::string> plistText(plist_t node) { return readPlistText(node).text; }

}  // namespace lumorra::core
