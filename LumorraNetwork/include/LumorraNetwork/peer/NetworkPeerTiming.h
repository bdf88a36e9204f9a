#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>

namespace lumorra::network {

// The time limits of one peer; the agent uses the defaults.
struct NetworkPeerTiming {
    // Readiness after the description went out, before the relay escalation.
    core::Duration relayEscalation = std::chrono::seconds(4);
    // How long "disconnected" may last before recovery starts.
    core::Duration disconnectedGrace = std::chrono::milliseconds(1500);
    // The sliding window in which recoveries are counted, and how many it allows.
    core::Duration restartWindow = std::chrono::seconds(30);
    int maxRestarts = 3;
    // How long the link may stay lost (the engine failed, or stayed disconnected past the grace) before the
    // peer gives the session up: recoveries that do not bring it back within this end it. As long as a
    // transport may take to connect directly.
    core::Duration reconnectTimeout = std::chrono::seconds(12);
    // Without a stream for this long the peer closes itself.
    core::Duration idle = std::chrono::seconds(600);
    // One stream's open handshake, on both sides.
    core::Duration openTimeout = std::chrono::seconds(10);

    bool operator==(const NetworkPeerTiming&) const = default;
};

}  // namespace lumorra::network
