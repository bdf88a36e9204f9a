/*
 * Maps an error kind to the spelling of its enumerator as a view of a string literal, so the
 * result never dangles; a value outside the listed kinds yields "unknown".
 */
#include "LumorraRemoteProtocol/terminal/TerminalWireError.h"

namespace lumorra::protocol {

std::string_view TerminalWireError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::invalidFrame: return "invalidFrame";
        case Kind::invalidHeader: return "invalidHeader";
        case Kind::duplicateKey: return "duplicateKey";
        case Kind::nativeOnly: return "nativeOnly";
        case Kind::contextMismatch: return "contextMismatch";
        case Kind::backpressure: return "backpressure";
        case Kind::closed: return "closed";
    }
    return "unknown";
}

}  // namespace lumorra::protocol
