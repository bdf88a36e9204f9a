#pragma once

#include <cstdint>
#include <set>

namespace lumorra::host {

// What staging the cover windows yields: their window numbers and how many displays got one.
struct HostPrivacyCoverLayout {
    std::set<std::uint32_t> windowIDs;
    std::int64_t coveredDisplays = 0;
    std::int64_t uncoveredDisplays = 0;

    bool operator==(const HostPrivacyCoverLayout&) const = default;
};

}  // namespace lumorra::host
