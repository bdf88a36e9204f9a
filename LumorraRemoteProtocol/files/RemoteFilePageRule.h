#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileEntry.h"
#include "LumorraRemoteProtocol/files/RemoteFileScanItem.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// How a full listing or walk is cut into pages that fit a control frame, judged by an estimate of the
// encoded size rather than by encoding.
namespace lumorra::protocol::RemoteFilePageRule {

// The JSON string length of `text`, roughly: 2 for the quotes, then per UTF-8 byte 2 for a quote, "/" or
// backslash, 6 below 0x20, else 1.
std::int64_t estimatedLength(std::string_view text) noexcept;

// 96, the name's estimate and the target's when there is one.
std::int64_t entryCost(const RemoteFileEntry& entry) noexcept;
// 64, then per name of `rel` its estimate and 3.
std::int64_t itemCost(const RemoteFileScanItem& item) noexcept;

// The elements of one page from `offset` on: at most maximumPageEntries, and beyond the first (always
// taken) no more than pageByteBudget in total cost. Empty at or beyond the end.
template <class T, class Cost>
std::span<const T> cut(std::span<const T> all, std::int64_t offset, Cost&& cost) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= all.size()) return {};
    const auto start = static_cast<std::size_t>(offset);
    std::size_t count = 0;
    std::int64_t bytes = 0;
    for (std::size_t index = start; index < all.size(); ++index) {
        const std::int64_t elementCost = cost(all[index]);
        if (count > 0 && (static_cast<std::int64_t>(count) >= RemoteFileTransferLimits::maximumPageEntries ||
                          bytes + elementCost > RemoteFileTransferLimits::pageByteBudget))
            break;
        ++count;
        bytes += elementCost;
    }
    return all.subspan(start, count);
}

}  // namespace lumorra::protocol::RemoteFilePageRule
