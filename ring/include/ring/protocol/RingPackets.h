#pragma once

#include "ring/protocol/AudioChunk.h"
#include "ring/protocol/RingEvent.h"

#include <cstdint>
#include <optional>
#include <span>

namespace lumorra::ring::RingProtocol {

// The parsers of what the ring sends. Each is strict: a value that breaks any rule gives nothing, and no
// parser reads past its input.

// The `info` value: 10 bytes at levels 1 and 2, 11 at level 3.
std::optional<Info> parseInfo(std::span<const std::uint8_t> value);
// One `evt` notification.
std::optional<Event> parseEvent(std::span<const std::uint8_t> value);
// The health reading of an event value: 0x91 and 0x92 carry a manifest item and a manifest end.
std::optional<Event> parseHealthEvent(std::span<const std::uint8_t> value);
// One `audio` notification of the single-packet form. The payload's CRC is not compared with `hash`.
std::optional<AudioChunk> parseAudio(std::span<const std::uint8_t> value);

}  // namespace lumorra::ring::RingProtocol
