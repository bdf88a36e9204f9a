#include "LumorraRemoteProtocol/nat/RemoteDirectRetryPolicy.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace lumorra::protocol {

namespace {

constexpr std::array<std::int64_t, 6> kDelaySeconds{0, 1, 2, 4, 8, 15};

std::uint64_t fnv1a64(std::string_view bytes) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : bytes) {
        hash ^= static_cast<std::uint8_t>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::chrono::seconds RemoteDirectRetryPolicy::delay(std::int64_t attempt) noexcept {
    return std::chrono::seconds(kDelaySeconds[static_cast<std::size_t>(std::clamp<std::int64_t>(attempt, 0, 5))]);
}

std::string RemoteDirectRetryPolicy::failureReason(const std::optional<RemoteSessionDescription>& offer) {
    if (!offer) return std::string(legacyFailureReason);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(fnv1a64(offer->sdp)));
    return std::string(legacyFailureReason) + ":" + hex;
}

bool RemoteDirectRetryPolicy::confirmsFailure(std::optional<std::string_view> reason,
                                              const std::optional<RemoteSessionDescription>& offer, bool allowLegacy) {
    if (reason == legacyFailureReason) return allowLegacy;
    if (!reason || !offer) return false;
    return *reason == failureReason(offer);
}

}  // namespace lumorra::protocol
