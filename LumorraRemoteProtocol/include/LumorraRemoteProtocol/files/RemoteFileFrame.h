#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// One decoded data-channel message of the file channel: a control message or a piece of file content.
struct RemoteFileFrame {
    struct Chunk {
        core::Uuid id;             // the transfer's id, as its control messages carry it
        std::uint64_t offset = 0;  // position in the file of the payload's first byte
        std::vector<std::uint8_t> payload = {};
        bool operator==(const Chunk&) const = default;
    };

    std::variant<RemoteFileMessage, Chunk> value;

    bool operator==(const RemoteFileFrame&) const = default;
};

}  // namespace lumorra::protocol
