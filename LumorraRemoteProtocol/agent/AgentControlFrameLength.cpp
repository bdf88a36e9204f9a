/*
 * Puts a four-byte big-endian length in front of a message body and reads that length back. Empty
 * bodies and those above the maximum are refused in both directions.
 */
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"

#include "LumorraRemoteProtocol/agent/AgentControlWireError.h"

namespace lumorra::protocol {

std::vector<std::uint8_t> AgentControlFrameLength::encode(std::span<const std::uint8_t> body) {
    if (body.empty() || body.size() > maximum) throw AgentControlWireError::badFrame();
    const auto length = static_cast<std::uint32_t>(body.size());
    std::vector<std::uint8_t> frame;
    frame.reserve(4 + body.size());
    // Highest byte first: a length of 300 is written as 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(length >> shift));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

std::uint32_t AgentControlFrameLength::decodeLength(std::span<const std::uint8_t> header) {
    if (header.size() != 4) throw AgentControlWireError::badFrame();
    std::uint32_t length = 0;
    for (const std::uint8_t byte : header) length = (length << 8) | byte;
    // Callers thus get a length from 1 to the maximum, which bounds what they read next.
    if (length < 1 || length > maximum) throw AgentControlWireError::badFrame();
    return length;
}

}  // namespace lumorra::protocol
