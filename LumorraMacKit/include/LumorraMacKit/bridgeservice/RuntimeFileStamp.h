#pragma once

#include <cstdint>

namespace lumorra::mackit {

// A verified runtime file as lstat saw it; an equal stamp means the file was not replaced or changed.
struct RuntimeFileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const RuntimeFileStamp&) const = default;
};

}  // namespace lumorra::mackit
