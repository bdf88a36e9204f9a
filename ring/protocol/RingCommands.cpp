/*
 * Builds the commands for the ring as byte strings: one opcode byte, then the fields in fixed
 * order without names or padding. Integers are little-endian, the order PacketReader reads.
 * Builders that take an id or code as text return nullopt when it does not parse, so no partial
 * command gets out.
 */
#include "ring/protocol/RingCommands.h"

#include "LumorraCore/text/Utf8.h"
#include "ring/protocol/RingIdentity.h"

#include <algorithm>

namespace lumorra::ring::RingProtocol {

namespace {

// Low byte first: 0x1234 is appended as 34 12.
void putU16(Command& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putU32(Command& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putBytes(Command& out, std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

Command withId(std::uint8_t opcode, const RecordingID& id) {
    Command out{opcode};
    putBytes(out, id.bytes);
    return out;
}

// Limits instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464, and a
// negative value becomes 0.
std::uint16_t clamped(std::int64_t value) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 65535)); }

// Covers both control blocks and DEL, which sits just before the second.
bool isControlScalar(char32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

// Joins the payload bits of one UTF-8 sequence. The bytes C2 85 give (2 << 6) | 5 = 0x85, a
// control scalar. The caller must pass a length that the text really holds at that offset.
char32_t scalarAt(std::string_view text, std::size_t offset, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[offset + i])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

}  // namespace

Command route(const RouteSnapshot& snapshot) {
    Command out{0x01};
    for (const std::uint32_t value :
         {snapshot.accountRev, snapshot.phoneRouteRev, snapshot.voiceRingRev, snapshot.contextToken, snapshot.unix})
        putU32(out, value);
    return out;
}

Command ack(const RecordingID& id, std::uint32_t length, std::uint32_t hash) {
    Command out = withId(0x02, id);
    putU32(out, length);
    putU32(out, hash);
    return out;
}

// Sends the first eight ranges at most, with their number in front, so the command never exceeds 1
// + 16 + 1 + 8 * 4 = 50 bytes. An empty list is sent as a count of 0.
Command have(const RecordingID& id, std::span<const ChunkRange> ranges) {
    Command out = withId(0x03, id);
    const std::size_t n = std::min<std::size_t>(ranges.size(), 8);
    out.push_back(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        putU16(out, clamped(ranges[i].start));
        putU16(out, clamped(ranges[i].count));
    }
    return out;
}

// The nonce has the form of a recording id, 32 hex digits, and travels as its 16 raw bytes.
std::optional<Command> bind(std::string_view nonce, std::string_view account, std::string_view installation) {
    const auto parsed = RecordingID::fromHex(nonce);
    if (!parsed) return std::nullopt;
    Command out = withId(0x0A, *parsed);
    putBytes(out, identity(account));
    putBytes(out, identity(installation));
    return out;
}

Command auth(std::string_view account, std::string_view installation) {
    Command out{0x0D};
    putBytes(out, identity(account));
    putBytes(out, identity(installation));
    return out;
}

Command retrieve(const RecordingID& id) { return withId(0x21, id); }

Command deliveryResult(const RecordingID& id, std::uint32_t length, std::uint32_t hash, bool inserted) {
    Command out = withId(0x24, id);
    putU32(out, length);
    putU32(out, hash);
    out.push_back(inserted ? 1 : 0);
    return out;
}

Command hapticTest() { return Command{0x25}; }

std::optional<Command> migrationPrepare(int endpoint, std::string_view code) {
    const auto bytes = migrationCode(code);
    if ((endpoint != 1 && endpoint != 2) || !bytes) return std::nullopt;
    Command out{0x30, static_cast<std::uint8_t>(endpoint)};
    putBytes(out, *bytes);
    return out;
}

std::optional<Command> migrationClaim(std::string_view code, std::string_view account, std::string_view installation) {
    const auto bytes = migrationCode(code);
    if (!bytes) return std::nullopt;
    Command out{0x31};
    putBytes(out, *bytes);
    putBytes(out, identity(account));
    putBytes(out, identity(installation));
    return out;
}

std::optional<Command> recoveryErase(std::string_view nonce) {
    const auto parsed = RecordingID::fromHex(nonce);
    if (!parsed) return std::nullopt;
    return withId(0x33, *parsed);
}

// Drops control characters and keeps at most 32 bytes of the name, cutting between characters. A
// request of 0 is sent as 1.
Command slotName(std::string_view name, std::uint32_t request) {
    // Ill-formed bytes stand for U+FFFD, as for any decoded outside text.
    const std::string text = core::repairedUtf8(name);
    std::string kept;
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t length = core::utf8SequenceLength(text, offset);
        if (length == 0) break;
        if (!isControlScalar(scalarAt(text, offset, length))) {
            // Stops at the first character that does not fit: after 31 bytes a two-byte character
            // would make 33, and a shorter one behind it is not taken either.
            if (kept.size() + length > 32) break;
            kept.append(text, offset, length);
        }
        offset += length;
    }
    // Reached when the name is empty or holds only control characters, so the length byte is never
    // 0.
    if (kept.empty()) kept = "Device";
    Command out{0x34};
    putU32(out, std::max<std::uint32_t>(request, 1));
    out.push_back(static_cast<std::uint8_t>(kept.size()));
    putBytes(out, core::asBytes(kept));
    return out;
}

}  // namespace lumorra::ring::RingProtocol
