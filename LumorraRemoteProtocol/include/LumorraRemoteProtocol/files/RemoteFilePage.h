#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileEntry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// One page of a folder listing.
struct RemoteFilePage {
    std::string path;  // the requested wire path as given; empty for the top level above all places
    std::vector<RemoteFileEntry> entries;
    std::int64_t offset = 0;  // position of the first entry in the whole listing
    std::int64_t total = 0;   // entries in the whole listing

    // Where the following page starts; none after the last page or for an empty one.
    std::optional<std::int64_t> nextOffset() const {
        const auto next = offset + static_cast<std::int64_t>(entries.size());
        if (entries.empty() || next >= total) return std::nullopt;
        return next;
    }

    bool operator==(const RemoteFilePage&) const = default;
};

}  // namespace lumorra::protocol
