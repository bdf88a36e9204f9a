#pragma once

#include "LumorraCore/text/PlistText.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lumorra::mackit {

using core::plistText;
using core::readPlistText;

// Whether a dictionary key of the list in `bytes` (XML or binary) holds a NUL byte. The library hands
// keys out as C strings, cut at the NUL, so such a key would pass for another one.
bool plistKeyHoldsNul(std::span<const std::uint8_t> bytes);

// The list in `bytes` (XML or binary), to be freed with plist_free; null when the library refuses it and
// when one of its dictionary keys holds a NUL, refused as a text holding one is (readPlistText).
plist_t parsePlist(std::span<const std::uint8_t> bytes);

// Calls `visit(key, value)` for each entry of a dictionary node in its order, until `visit` answers
// false; true when every entry was visited. The library's iterator and keys are freed on every path.
// A key is the library's C string: a list read from bytes comes through parsePlist, which refuses one
// whose key holds a NUL rather than have it cut here.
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
