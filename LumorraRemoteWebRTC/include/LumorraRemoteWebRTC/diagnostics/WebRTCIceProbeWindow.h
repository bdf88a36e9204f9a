#pragma once

#include <set>
#include <string_view>

namespace lumorra::webrtc {

// Decides when a probe may start: once a usable local and a usable remote candidate (server-reflexive
// or relayed, UDP, component 1) of the same address family have been seen. Once granted it stays so.
struct WebRTCIceProbeWindow {
    enum class Direction { localSent, remoteAccepted };

    std::set<bool> localFamilies;   // true for IPv6, false for IPv4
    std::set<bool> remoteFamilies;
    bool granted = false;

    // True exactly once: on the call that grants the window. Later calls do not look at their input.
    bool observe(std::string_view candidate, Direction direction);

    bool operator==(const WebRTCIceProbeWindow&) const = default;
};

}  // namespace lumorra::webrtc
