#pragma once

#include <cstdint>
#include <vector>

namespace lumorra::platform {

// A picture in memory: 32-bit BGRA, rows from the top, 4 × width bytes each with no padding.
struct BgraImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> pixels;

    bool operator==(const BgraImage&) const = default;
};

}  // namespace lumorra::platform
