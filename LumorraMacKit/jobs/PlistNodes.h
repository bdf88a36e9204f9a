#pragma once

#include "LumorraCore/text/PlistParse.h"
#include "LumorraCore/text/PlistText.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lumorra::mackit {

using core::plistKeyText;
using core::plistText;
using core::readPlistText;

using core::parsePlist;
using core::plistKeyHoldsNul;

// Calls `visit(key, value)` for each entry of a dictionary node in its order, until `visit` answers
// false; true when every entry was visited. Each key is read up to its first NUL byte, as the library looks
// keys up (its own key read ends the process on one that holds a NUL); a list read from bytes comes through
// parsePlist, which refuses one whose key holds a NUL, so no key is cut there. The library's iterator is
// freed on every path.
template <typename Visit>
bool forEachPlistEntry(plist_t dictionary, Visit&& visit) {
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(dictionary, &iterator);
    const std::unique_ptr<void, void (*)(void*)> iteratorOwner(iterator, std::free);
    for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(dictionary, iterator, nullptr, &value);
        if (!value) return true;
        const std::optional<std::string> key = plistKeyText(plist_dict_item_get_key(value));
        if (!key) return false;
        if (!visit(key->c_str(), value)) return false;
    }
}

}  // namespace lumorra::mackit
