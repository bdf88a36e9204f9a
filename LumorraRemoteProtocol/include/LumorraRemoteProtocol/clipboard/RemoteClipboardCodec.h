#pragma once

#include "LumorraRemoteProtocol/clipboard/RemoteClipboardContent.h"
#include "LumorraRemoteProtocol/clipboard/RemoteClipboardFrame.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumorra::protocol {

// The JSON form of clipboard frames: compact, members sorted, "/" written as it is (readers take "\/"
// too), bytes as standard base64.
struct RemoteClipboardCodec {
    RemoteClipboardCodec() = delete;

    // Writes whatever the frame holds; the only check is the size: more than 32,768 bytes is
    // RemoteWireError "wire_message_too_large". A text that is not UTF-8 fails with core::JsonWriteError.
    static std::vector<std::uint8_t> encode(const RemoteClipboardFrame& frame);

    // More than 32,768 bytes is "wire_message_too_large" before parsing; text that is not strict JSON
    // fails with core::StrictJsonError; anything that parses but breaks a rule of its frame type is
    // RemoteWireError "invalid_wire_value". Members the frame type does not name are ignored.
    static RemoteClipboardFrame decode(std::span<const std::uint8_t> bytes);

    // The offer and the chunks of one payload, in sending order (not encoded). Empty content gives
    // the offer alone, which does not decode: senders never pass it.
    static std::vector<RemoteClipboardFrame> frames(const RemoteClipboardContent& content, const std::string& changeId);
};

}  // namespace lumorra::protocol
