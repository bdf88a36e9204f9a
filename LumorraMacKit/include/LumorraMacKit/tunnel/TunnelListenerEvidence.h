#pragma once

#include "LumorraMacKit/tunnel/TunnelNetworkParsing.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// What is known of the processes listening on one probed TCP port.
struct TunnelListenerEvidence {
    std::optional<std::int64_t> pid;  // of the first listener lsof reported
    // False when any listener has a known other uid; true when all are known and ours; else unknown.
    std::optional<bool> ownedByCurrentUser;
    bool bindsNonLoopback = false;

    // None when no process listens.
    static std::optional<TunnelListenerEvidence> from(const std::vector<TunnelNetworkParsing::ListenerRecord>& records,
                                                      std::uint32_t currentUserID);
    // The host of an lsof address ("[::1]:8080", "127.0.0.1:8080", "*:8080") is loopback.
    static bool isLoopbackAddress(std::string_view address);

    bool operator==(const TunnelListenerEvidence&) const = default;
};

}  // namespace lumorra::mackit
