#pragma once

#include <cstdint>

namespace lumorra::ring {

// A run of consecutive chunk indices: the store reports the chunks it holds as these, and the `have`
// command tells the ring about them.
struct ChunkRange {
    std::int64_t start = 0;
    std::int64_t count = 0;

    bool operator==(const ChunkRange&) const = default;
};

}  // namespace lumorra::ring
