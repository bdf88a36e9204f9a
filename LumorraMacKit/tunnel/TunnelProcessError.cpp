#include "LumorraMacKit/tunnel/TunnelProcessError.h"

namespace lumorra::mackit {

std::string_view TunnelProcessError::caseName(TunnelProcessErrorKind kind) noexcept {
    switch (kind) {
        case TunnelProcessErrorKind::launchFailed: return "launchFailed";
        case TunnelProcessErrorKind::timedOut: return "timedOut";
    }
    return "unknown";
}

}  // namespace lumorra::mackit
