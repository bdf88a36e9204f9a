#pragma once

#include "LumorraNetwork/cloud/NetworkAgentFrame.h"
#include "LumorraNetwork/cloud/NetworkAgentOutbound.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::network {

// The frames of the agent WebSocket: one JSON object per text frame, with "type" and "v" 1. Pure.
struct NetworkAgentFrameCodec {
    NetworkAgentFrameCodec() = delete;

    // 1 MiB and 4 KiB: a description-sized signal with its frame around it.
    static constexpr std::size_t maximumFrameBytes = 1'052'672;
    static constexpr std::size_t maximumIceServers = 16;
    static constexpr std::int64_t defaultLeaseMs = 30'000;

    // The frame of one text, parsed strictly; nullopt for anything that is not one (never throws).
    static std::optional<NetworkAgentFrame> decode(std::string_view text);
    // Compact, key-sorted JSON with "v": 1; a signal's message through the signalling codec, whose
    // RemoteWireError is passed on.
    static std::string encode(const NetworkAgentOutbound& frame);
    // The usable servers among the first 16 entries of an array of objects; empty for anything else.
    static std::vector<protocol::RemoteICEServer> iceServers(const nlohmann::json* value);
};

}  // namespace lumorra::network
