#include "jobs/PlistNodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// bplist00 of a dictionary with one entry: the key object as given (marker and payload), the value "v".
Bytes binaryDictionary(const Bytes& keyObject) {
    Bytes list = bytesOf("bplist00");
    const auto dictionary = static_cast<std::uint8_t>(list.size());
    list.insert(list.end(), {0xD1, 0x01, 0x02});
    const auto key = static_cast<std::uint8_t>(list.size());
    list.insert(list.end(), keyObject.begin(), keyObject.end());
    const auto value = static_cast<std::uint8_t>(list.size());
    list.insert(list.end(), {0x51, 'v'});
    const auto table = static_cast<std::uint8_t>(list.size());
    list.insert(list.end(), {dictionary, key, value});
    Bytes trailer(32, 0);
    trailer[6] = 1;   // offsets of one byte
    trailer[7] = 1;   // references of one byte
    trailer[15] = 3;  // three objects
    trailer[31] = table;
    list.insert(list.end(), trailer.begin(), trailer.end());
    return list;
}

std::string xmlDictionary(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries + "</dict></plist>";
}

// The keys the library hands out, in order.
std::vector<std::string> keysOf(plist_t root) {
    std::vector<std::string> keys;
    forEachPlistEntry(root, [&](const char* key, plist_t) {
        keys.emplace_back(key);
        return true;
    });
    return keys;
}

TEST(PlistNodes, AListWhoseKeyHoldsANulIsRefusedInEitherForm) {
    const struct {
        const char* name;
        Bytes list;
        std::optional<std::string> key;  // none: refused
    } cases[] = {
        {"binary text", binaryDictionary({0x55, 'a', 'b', 0x00, 'c', 'd'}), std::nullopt},
        {"binary UTF-16 text", binaryDictionary({0x62, 0x00, 'a', 0x00, 0x00}), std::nullopt},
        {"binary NUL at the end", binaryDictionary({0x53, 'a', 'b', 0x00}), std::nullopt},
        {"binary, clean", binaryDictionary({0x52, 'a', 'b'}), "ab"},
        {"binary UTF-16, clean", binaryDictionary({0x62, 0x00, 'a', 0x01, 0x00}), "a\xc4\x80"},
        {"XML", bytesOf(xmlDictionary("<key>ab\0cd</key><string>v</string>"s)), std::nullopt},
        {"XML in CDATA", bytesOf(xmlDictionary("<key><![CDATA[ab\0cd]]></key><string>v</string>"s)), std::nullopt},
        // A text holding a NUL is the text reader's to refuse, not the list's.
        {"XML, a NUL in a text only", bytesOf(xmlDictionary("<key>ab</key><string>v\0w</string>"s)), "ab"},
        {"XML, clean", bytesOf(xmlDictionary("<key>ab</key><string>v</string>")), "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plistKeyHoldsNul(c.list), !c.key);
        const std::unique_ptr<void, void (*)(plist_t)> root(parsePlist(c.list), plist_free);
        ASSERT_EQ(root != nullptr, c.key.has_value());
        if (c.key) {
            EXPECT_EQ(keysOf(root.get()), std::vector<std::string>{*c.key});
        }
    }
}

TEST(PlistNodes, TruncatedOrOverlappingBinaryListsAreNoTrouble) {
    Bytes list = binaryDictionary({0x55, 'a', 'b', 0x00, 'c', 'd'});
    // Cut short anywhere, or with a table or trailer that points past the end: never read out of bounds.
    for (std::size_t size = 0; size < list.size(); ++size) plistKeyHoldsNul(std::span(list).first(size));
    Bytes pastTheEnd = list;
    pastTheEnd.back() = 0xFF;
    EXPECT_FALSE(plistKeyHoldsNul(pastTheEnd));
    EXPECT_EQ(parsePlist({}), nullptr);
}

}  // namespace
}  // namespace lumorra::mackit
