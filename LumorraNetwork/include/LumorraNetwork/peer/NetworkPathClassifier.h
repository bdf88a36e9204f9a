#pragma once

#include "LumorraNetwork/peer/NetworkCandidatePair.h"
#include "LumorraNetwork/peer/NetworkPath.h"

#include <optional>
#include <string_view>

namespace lumorra::network {

// The path class of a selected candidate pair. Pure.
struct NetworkPathClassifier {
    NetworkPathClassifier() = delete;

    // First rule that applies: a relay on either side is turn; a type other than host, srflx or prflx
    // gives none; a local overlay address is tailnet (the remote one is not looked at); host/host is lan
    // when both addresses are private, else direct; every other pair is direct. Types in any letter case.
    static std::optional<NetworkPath> path(const NetworkCandidatePair& pair);

    // fd7a:115c:a1e0::/48 (as text, any case), or four dotted numbers in 100.64.0.0/10.
    static bool isTailnet(std::string_view address);
};

}  // namespace lumorra::network
