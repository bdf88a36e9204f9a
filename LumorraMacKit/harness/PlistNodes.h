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

// Calls `visit(key, value)` for each entry of a dictionary node in its order, until `visit` answers
// false; true when every entry was visited. The library's iterator and keys are freed on every path.
template <typename Visit>
bool forEachPlistEntry(plist_t dictionary, Visit&& visit) {
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(dictionary, &iterator);
    const std::unique_ptr<void, void (*)(void*)> iteratorOwner(iterator, std::free);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dictionary, iterator, &key, &value);
        if (!key) return true;
        const std::unique_ptr<char, void (*)(void*)> keyOwner(key, std::free);
        if (!visit(static_cast<const char*>(key), value)) return false;
    }
}

}  // namespace lumorra::mackit
