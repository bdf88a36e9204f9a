/*
 * Pauses when the buffered amount rises above high and resumes only once it falls below low.
 */
#include "LumorraNetwork/peer/NetworkBackpressure.h"

namespace lumorra::network {

bool NetworkBackpressure::update(std::uint64_t buffered) {
    if (buffered > high) {
        paused = true;
        return false;
    }
    if (!paused) return true;
    if (buffered >= low) return false;
    paused = false;
    return true;
}

}  // namespace lumorra::network
