#pragma once

#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::protocol {

// How a failed direct attempt is retried and tied to the offer it belonged to.
struct RemoteDirectRetryPolicy {
    RemoteDirectRetryPolicy() = delete;

    static constexpr std::string_view legacyFailureReason = "ice_failed";

    // 0, 1, 2, 4, 8, 15 s by attempt, the attempt clamped to 0 ... 5.
    static std::chrono::seconds delay(std::int64_t attempt) noexcept;

    // "ice_failed" without an offer, else "ice_failed:" and the FNV-1a 64 of the offer's SDP in
    // lower-case hexadecimal (the SDP type is not hashed).
    static std::string failureReason(const std::optional<RemoteSessionDescription>& offer);

    // Whether a restart request's reason names this offer's failure; the bare "ice_failed" of older
    // peers counts only with `allowLegacy`.
    static bool confirmsFailure(std::optional<std::string_view> reason,
                                const std::optional<RemoteSessionDescription>& offer, bool allowLegacy);
};

}  // namespace lumorra::protocol
