#pragma once

#include <cstdint>

namespace lumorra::network {

// A sender's pause on the channel's buffered amount: it pauses above `high` and resumes only once the
// buffer is below `low`.
struct NetworkBackpressure {
    static constexpr std::uint64_t high = 1'048'576;
    static constexpr std::uint64_t low = 262'144;

    bool paused = false;

    // Whether the sender may send now.
    bool update(std::uint64_t buffered);
};

}  // namespace lumorra::network
