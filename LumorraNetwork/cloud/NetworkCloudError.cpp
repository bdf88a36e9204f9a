/*
 * Names the kinds of cloud failure and builds refusals, which carry a code and an optional retry
 * delay.
 */
#include "LumorraNetwork/cloud/NetworkCloudError.h"

namespace lumorra::network {

std::string_view NetworkCloudError::caseName(Kind kind) noexcept {
    switch (kind) {
    case Kind::refused: return "refused";
    case Kind::unsupported: return "unsupported";
    case Kind::disabled: return "disabled";
    case Kind::unauthorized: return "unauthorized";
    case Kind::transport: return "transport";
    }
    // Reached only by a value without a case above; it still yields valid text.
    return "transport";
}

NetworkCloudError NetworkCloudError::refused(std::string code, std::optional<std::int64_t> retryAfterSeconds) {
    return NetworkCloudError(Kind::refused, std::move(code), retryAfterSeconds);
}

}  // namespace lumorra::network
