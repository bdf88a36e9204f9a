#pragma once

#include "LumorraRemoteProtocol/input/RemoteInputEvent.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::protocol {

// The wire form of input events: one compact JSON object of at most 65,536 bytes, validated on both
// sides. Stateless; any thread.
struct RemoteInputCodec {
    RemoteInputCodec() = delete;

    static constexpr std::size_t maximumBytes = 65'536;

    // Validates, writes compact JSON ("/" escaped, as a standard encoder does), then refuses a result
    // over the limit with "wire_message_too_large".
    static std::vector<std::uint8_t> encode(const RemoteInputEvent& event);
    // Refuses input over the limit before reading it ("wire_message_too_large"), parses strictly, reads
    // the object (the JSON reader's own errors) and validates (RemoteWireError). The compact form the
    // encoder writes is read without a JSON tree (a pointer move allocates nothing); the result and
    // every error are the same as the strict parse's.
    static RemoteInputEvent decode(std::span<const std::uint8_t> data);
};

}  // namespace lumorra::protocol
