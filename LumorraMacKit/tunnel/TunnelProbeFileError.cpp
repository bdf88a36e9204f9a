#include "LumorraMacKit/tunnel/TunnelProbeFileError.h"

namespace lumorra::mackit {

std::string_view TunnelProbeFileError::caseName(TunnelProbeFileErrorKind kind) noexcept {
    switch (kind) {
        case TunnelProbeFileErrorKind::missing: return "missing";
        case TunnelProbeFileErrorKind::unreadable: return "unreadable";
        case TunnelProbeFileErrorKind::notRegularFile: return "notRegularFile";
        case TunnelProbeFileErrorKind::tooLarge: return "tooLarge";
    }
    return "unknown";
}

}  // namespace lumorra::mackit
