/*
 * Names the kinds of tunnel HTTP failure as text. A value outside the listed kinds becomes
 * "unknown", so callers do not get an empty name.
 */
#include "LumorraMacKit/tunnel/TunnelHTTPError.h"

namespace lumorra::mackit {

std::string_view TunnelHTTPError::caseName(TunnelHTTPErrorKind kind) noexcept {
    switch (kind) {
        case TunnelHTTPErrorKind::unreachable: return "unreachable";
        case TunnelHTTPErrorKind::timedOut: return "timedOut";
        case TunnelHTTPErrorKind::invalidResponse: return "invalidResponse";
        case TunnelHTTPErrorKind::tooLarge: return "tooLarge";
    }
    return "unknown";
}

}  // namespace lumorra::mackit
