/*
 * Picks out the one refusal worth retrying and gives the wait before an attempt: 0 ms up to
 * attempt 0, then 150, 300 and 600.
 */
#include "LumorraRemoteProtocol/session/RemoteSessionOccupancyRetryPolicy.h"

namespace lumorra::protocol {

bool RemoteSessionOccupancyRetryPolicy::shouldRetry(std::int64_t statusCode,
                                                    std::optional<std::string_view> reason) noexcept {
    // A missing reason compares unequal, so a bare 409 is not retried.
    return statusCode == 409 && reason == "remote_session_limit";
}

std::int64_t RemoteSessionOccupancyRetryPolicy::delayMilliseconds(std::int64_t attempt) noexcept {
    if (attempt <= 0) return 0;
    if (attempt == 1) return 150;
    if (attempt == 2) return 300;
    return 600;
}

}  // namespace lumorra::protocol
