/*
 * Hands out consecutive attempt numbers until an optional maximum is reached: with a maximum of 3
 * and a counter at 0, the calls give 0, 1, 2 and then nothing.
 */
#include "LumorraRemoteProtocol/session/RemoteReconnectBudget.h"

#include <limits>

namespace lumorra::protocol {

std::optional<std::int64_t> RemoteReconnectBudget::takeNextAttempt() noexcept {
    if (maximumAttempts_ && attempts_ >= *maximumAttempts_) return std::nullopt;
    const std::int64_t attempt = attempts_;
    // Stops at the largest value, because signed overflow is undefined.
    if (attempts_ < std::numeric_limits<std::int64_t>::max()) ++attempts_;
    return attempt;
}

}  // namespace lumorra::protocol
