#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

// Retrying a session request that the control plane refused because the host's session limit was
// reached. The loop that counts attempts belongs to the caller.
struct RemoteSessionOccupancyRetryPolicy {
    RemoteSessionOccupancyRetryPolicy() = delete;

    static constexpr std::int64_t maximumAttempts = 4;

    // Only status 409 with the reason "remote_session_limit".
    static bool shouldRetry(std::int64_t statusCode, std::optional<std::string_view> reason) noexcept;
    // 0 ms up to attempt 0, then 150, 300, and 600 from attempt 3 on.
    static std::int64_t delayMilliseconds(std::int64_t attempt) noexcept;
};

}  // namespace lumorra::protocol
