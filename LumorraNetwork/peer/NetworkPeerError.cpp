/*
 * Turns an error kind into a fixed name.
 */
#include "LumorraNetwork/peer/NetworkPeerError.h"

namespace lumorra::network {

std::string_view NetworkPeerError::caseName(Kind kind) noexcept {
    switch (kind) {
    case Kind::closed: return "closed";
    case Kind::refused: return "refused";
    case Kind::openTimeout: return "openTimeout";
    case Kind::notReady: return "notReady";
    case Kind::streamLimit: return "streamLimit";
    }
    // Reached when the value matches no case above, so an unlisted one still gets a name.
    return "closed";
}

}  // namespace lumorra::network
