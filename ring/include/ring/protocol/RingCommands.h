#pragma once

#include "ring/protocol/ChunkRange.h"
#include "ring/protocol/RecordingID.h"
#include "ring/protocol/RouteSnapshot.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lumorra::ring::RingProtocol {

using Command = std::vector<std::uint8_t>;

// One encoder per command the Mac writes to `ctrl`: the opcode, then each field in order, integers
// little-endian, ids and identities as their raw bytes. Encoders of text that must parse give nothing
// when it does not.

// 0x01, 21 bytes: the five snapshot fields, `unix` included.
Command route(const RouteSnapshot& snapshot);
// 0x02, 25 bytes.
Command ack(const RecordingID& id, std::uint32_t length, std::uint32_t hash);
// 0x03, 18 + 4n bytes: the first eight ranges, start and count each clamped to 0..65535.
Command have(const RecordingID& id, std::span<const ChunkRange> ranges);
// 0x0A, 49 bytes: the nonce as 32 hex digits, then the identities of account and installation.
std::optional<Command> bind(std::string_view nonce, std::string_view account, std::string_view installation);
// 0x0D, 33 bytes.
Command auth(std::string_view account, std::string_view installation);
// 0x21, 17 bytes.
Command retrieve(const RecordingID& id);
// 0x24, 26 bytes.
Command deliveryResult(const RecordingID& id, std::uint32_t length, std::uint32_t hash, bool inserted);
// 0x25, the opcode alone.
Command hapticTest();
// 0x30, 18 bytes: endpoint 1 (phone) or 2 (Mac) and a migration code.
std::optional<Command> migrationPrepare(int endpoint, std::string_view code);
// 0x31, 49 bytes.
std::optional<Command> migrationClaim(std::string_view code, std::string_view account, std::string_view installation);
// 0x33, 17 bytes.
std::optional<Command> recoveryErase(std::string_view nonce);
// 0x34, 6 + length bytes: the request (at least 1) and the name's scalars without control characters,
// cut before the first that would pass 32 bytes; "Device" when nothing is left.
Command slotName(std::string_view name, std::uint32_t request);

}  // namespace lumorra::ring::RingProtocol
