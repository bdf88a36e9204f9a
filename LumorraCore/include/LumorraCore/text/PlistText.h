#pragma once

// Header-only, so that only the readers of property lists need the property-list library.
#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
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

// The text of a dictionary's key node up to its first NUL byte, as the library's own lookups compare keys;
// none for another node. A binary list can carry a key that holds a NUL, and the library's key read
// asserts on one (ending the process); its XML writer stops a key at the NUL, so the key is read from that.
inline std::optional<std::string> plistKeyText(plist_t key) {
    if (!key || plist_get_node_type(key) != PLIST_KEY) return std::nullopt;
    char* xml = nullptr;
    std::uint32_t xmlLength = 0;
    plist_to_xml(key, &xml, &xmlLength);
    if (!xml) return std::nullopt;
    plist_t written = nullptr;
    plist_from_xml(xml, xmlLength, &written);
    std::free(xml);
    if (!written) return std::nullopt;
    const std::unique_ptr<void, void (*)(plist_t)> owner(written, plist_free);
    std::uint64_t length = 0;
    const char* bytes = plist_get_string_ptr(written, &length);
    if (!bytes) return std::nullopt;
    const std::string_view text(bytes, static_cast<std::size_t>(length));
    return std::string(text.substr(0, text.find('\0')));
}

}  // namespace lumorra::core
