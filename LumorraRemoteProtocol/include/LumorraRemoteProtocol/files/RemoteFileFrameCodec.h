#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrame.h"
#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lumorra::protocol {

// The frames of the file channel, one per data-channel message. A control frame is 0x01 and the message's
// JSON (sorted keys, "/" escaped); a chunk frame is 0x02, the 16 id bytes, the offset as 8 big-endian bytes
// and 1 to 16,384 payload bytes. Errors: RemoteWireError invalid_wire_value and wire_message_too_large;
// decode also lets the strict parser's and the JSON reader's errors through unchanged.
struct RemoteFileFrameCodec {
    RemoteFileFrameCodec() = delete;

    static constexpr std::size_t chunkHeaderBytes = 25;

    // Checks the message, writes it, then refuses a frame over RemoteFileTransferLimits::maximumControlFrameBytes.
    static std::vector<std::uint8_t> encode(const RemoteFileMessage& message);
    // The frame in one buffer of exactly payload + 25 bytes; the offset is taken as it is.
    static std::vector<std::uint8_t> encodeChunk(const core::Uuid& id, std::uint64_t offset,
                                                 std::span<const std::uint8_t> payload);
    // Sizes are checked first: an oversized control frame is refused unparsed, a chunk's bounds before its
    // payload is copied (once).
    static RemoteFileFrame decode(std::span<const std::uint8_t> data);

    // Exactly 64 characters, each "0"-"9" or "a"-"f".
    static bool isValidDigest(std::string_view text) noexcept;
};

}  // namespace lumorra::protocol
