#pragma once

#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lumorra::network {

// The limits and the admission rule of the agent's local socket.
struct NetworkLocalPolicy {
    NetworkLocalPolicy() = delete;

    // The largest request line, without its line feed.
    static constexpr std::size_t maxRequestBytes = 16'384;
    // The longest socket path in UTF-8 bytes.
    static constexpr std::size_t maxPathBytes = 103;
    static constexpr int backlog = 64;
    // How long a new client has to send its request line, and a peer that reads nothing may stall a write.
    static constexpr core::Duration requestLimit = std::chrono::seconds(10);
    static constexpr core::Duration writeStallLimit = std::chrono::milliseconds(10'000);
    // The wait after a failed accept (out of descriptors, say) or a failed set-up of one connection: the
    // connection stays queued and the socket stays readable, so retrying at once would only spin.
    static constexpr core::Duration acceptRetryPause = std::chrono::milliseconds(100);

    // Only the user's own processes.
    static bool accepts(std::uint32_t peerUID, std::uint32_t ownUID) noexcept { return peerUID == ownUID; }
};

}  // namespace lumorra::network
