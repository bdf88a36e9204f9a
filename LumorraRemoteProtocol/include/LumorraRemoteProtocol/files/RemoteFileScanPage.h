#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileScanItem.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace lumorra::protocol {

// One page of a folder tree walk.
struct RemoteFileScanPage {
    std::vector<RemoteFileScanItem> items;  // in walk order
    std::int64_t offset = 0;                // position of the first item in the whole walk
    std::int64_t total = 0;                 // items in the whole walk

    // Where the following page starts; none after the last page or for an empty one.
    std::optional<std::int64_t> nextOffset() const {
        const auto next = offset + static_cast<std::int64_t>(items.size());
        if (items.empty() || next >= total) return std::nullopt;
        return next;
    }

    bool operator==(const RemoteFileScanPage&) const = default;
};

}  // namespace lumorra::protocol
