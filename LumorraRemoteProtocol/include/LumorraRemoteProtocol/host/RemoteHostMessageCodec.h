#pragma once

#include "LumorraRemoteProtocol/host/RemoteHostMessage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::protocol {

// The JSON codec of host messages, validating in both directions. A broken bound is RemoteWireError
// "invalid_wire_value", a size over the limit "wire_message_too_large"; an invalid agent context,
// cursor state or privacy state fails with that type's own validation error; bytes that are not
// JSON fail with the strict parser's error and a wrongly shaped object with the JSON reader's.
struct RemoteHostMessageCodec {
    RemoteHostMessageCodec() = delete;

    static constexpr std::size_t maximumBytes = 16'384;
    static constexpr std::size_t maximumDisplays = 16;

    // Validates, writes compact JSON, then refuses more than `maximumBytes`.
    static std::vector<std::uint8_t> encode(const RemoteHostMessage& message);
    // Refuses more than `maximumBytes` before parsing, reads, then validates.
    static RemoteHostMessage decode(std::span<const std::uint8_t> data);
};

}  // namespace lumorra::protocol
