/*
 * Estimates the size of texts, entries and scan items without encoding them; both element costs
 * build on the text estimate and fit the cost argument of cut.
 */
#include "files/RemoteFilePageRule.h"

namespace lumorra::protocol::RemoteFilePageRule {

std::int64_t estimatedLength(std::string_view text) noexcept {
    std::int64_t length = 2;
    for (const char c : text) {
        // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and count 6
        // instead of 1.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '/' || byte == '\\')
            length += 2;
        else if (byte < 0x20)
            length += 6;
        else
            length += 1;
    }
    return length;
}

std::int64_t entryCost(const RemoteFileEntry& entry) noexcept {
    return 96 + estimatedLength(entry.name) + (entry.target ? estimatedLength(*entry.target) : 0);
}

std::int64_t itemCost(const RemoteFileScanItem& item) noexcept {
    std::int64_t cost = 64;
    // For rel {"a", "bc"} the cost is 64 + (3 + 3) + (4 + 3) = 77.
    for (const std::string& name : item.rel) cost += estimatedLength(name) + 3;
    return cost;
}

}  // namespace lumorra::protocol::RemoteFilePageRule
