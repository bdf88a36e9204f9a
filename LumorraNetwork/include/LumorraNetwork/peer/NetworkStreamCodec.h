#pragma once

#include "LumorraNetwork/peer/NetworkStreamMessage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumorra::network {

// One binary message per stream-channel message: the kind byte 0x01 and up to 65,536 payload bytes, or
// 0x02 and a compact, key-sorted JSON control of at most 16,384 bytes ({"t":"open"|"opened"|"refused"|
// "error"|"fin", ...}).
struct NetworkStreamCodec {
    NetworkStreamCodec() = delete;

    static constexpr std::size_t maxDataBytes = 65'536;
    static constexpr std::size_t maxControlBytes = 16'384;
    static constexpr std::uint8_t dataKind = 0x01;
    static constexpr std::uint8_t controlKind = 0x02;

    // NetworkStreamError tooLarge, or the JSON writer's own error.
    static std::vector<std::uint8_t> encode(const NetworkStreamMessage& message);
    // NetworkStreamError malformed, tooLarge or unknownControl; keys it does not read are ignored.
    static NetworkStreamMessage decode(std::span<const std::uint8_t> bytes);
    // The data messages that carry `bytes` in order, each with at most maxDataBytes; none for no bytes.
    static std::vector<std::vector<std::uint8_t>> chunks(std::span<const std::uint8_t> bytes);
};

}  // namespace lumorra::network
