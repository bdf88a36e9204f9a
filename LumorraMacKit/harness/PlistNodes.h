#pragma once

#include "LumorraCore/text/PlistText.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::mackit {

using core::plistText;
using core::readPlistText;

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
