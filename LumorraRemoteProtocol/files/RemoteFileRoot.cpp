/*
 * Holds the three known roots and tests a raw value against them.
 */
#include "LumorraRemoteProtocol/files/RemoteFileRoot.h"

#include <array>

namespace lumorra::protocol {

std::span<const RemoteFileRoot> RemoteFileRoot::all() {
    // Static storage keeps the returned span valid after the call.
    static const std::array<RemoteFileRoot, 3> roots{downloads(), desktop(), documents()};
    return roots;
}

bool RemoteFileRoot::isKnown() const noexcept {
    return rawValue == "downloads" || rawValue == "desktop" || rawValue == "documents";
}

}  // namespace lumorra::protocol
