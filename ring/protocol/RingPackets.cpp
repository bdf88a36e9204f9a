/*
 * Turns raw packets into typed values and holds no state between calls. parseInfo and parseAudio
 * read their own layouts, while parseEvent picks a layout by the first byte and parseHealthEvent
 * maps its two codes onto parseEvent's. The size is checked before fields are read at fixed
 * offsets, and a packet that fails a check gives nullopt as a whole. A few unknown values are
 * softer and only leave a single field at a fallback.
 */
#include "ring/protocol/RingPackets.h"

#include "LumorraCore/text/Utf8.h"
#include "protocol/PacketReader.h"

#include <cstdio>

namespace lumorra::ring::RingProtocol {

namespace {

using detail::PacketReader;

// An unknown reason byte becomes none, so the record is still reported; an unknown record state,
// in contrast, rejects the manifest item.
SealReason reasonOf(std::uint8_t value) { return sealReasonFromByte(value).value_or(SealReason::none); }

bool isControlScalar(char32_t scalar) { return scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F); }

// Well-formed UTF-8 without C0 or C1 control characters.
bool isPlainName(std::string_view name) {
    std::size_t offset = 0;
    while (offset < name.size()) {
        const std::size_t length = core::utf8SequenceLength(name, offset);
        // Zero marks a malformed sequence; it must end the loop, since offset would no longer
        // advance.
        if (length == 0) return false;
        const auto lead = static_cast<unsigned char>(name[offset]);
        // Every control scalar is one byte (C0, DEL) or the two bytes C2 80 to C2 9F (C1).
        if (length == 1 && isControlScalar(lead)) return false;
        if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(name[offset + 1]) <= 0x9F) return false;
        offset += length;
    }
    return true;
}

std::optional<Event> manifestItem(const PacketReader& r) {
    // The last field ends at byte 51, and longer packets are accepted, unlike in started, pointer
    // and slot, which demand an exact size.
    if (r.size() < 51) return std::nullopt;
    const auto state = recordStateFromByte(r.u8(17));
    if (!state) return std::nullopt;
    ManifestItem item;
    item.id = r.id(1);
    item.state = *state;
    item.reason = reasonOf(r.u8(18));
    item.length = r.u32(19);
    item.chunks = r.u32(23);
    item.hash = r.u32(27);
    item.startUnix = r.u32(31);
    item.snapshot = {r.u32(35), r.u32(39), r.u32(43), r.u32(47), item.startUnix};
    return item;
}

std::optional<Event> heartbeat(const PacketReader& r) {
    if (r.size() < 16) return std::nullopt;
    const std::uint8_t battery = r.u8(9);
    const std::uint8_t power = r.u8(10);
    const std::uint8_t faults = r.u8(14);
    Heartbeat beat;
    // A value above 100 leaves batteryPct at its default, and the rest of the heartbeat still
    // counts.
    if (battery <= 100) beat.batteryPct = battery;
    beat.charging = power & 0x01;
    beat.lightFault = faults & 0x01;
    beat.motorFault = faults & 0x02;
    beat.micFault = faults & 0x04;
    // Byte 15 selects the layout. With 3 the packet must have exactly 20 bytes and power bit 0x04
    // means externalPower; with any other value the same bit means docked and no q2 is filled.
    if (r.u8(15) != 3) {
        beat.docked = power & 0x04;
        return beat;
    }
    if (r.size() != 20) return std::nullopt;
    const std::uint8_t level = r.u8(18);
    const std::uint8_t optical = r.u8(19);
    if (level > 3 || optical > 1) return std::nullopt;
    Q2Status status;
    // 0xFFFF leaves batteryMV at its default instead of reporting 65535 millivolts.
    if (const std::uint16_t mv = r.u16(16); mv != 0xFFFF) status.batteryMV = mv;
    status.charging = beat.charging;
    status.full = power & 0x02;
    status.externalPower = power & 0x04;
    // Level 1 sets low alone, level 2 sets critical alone and level 3 sets both.
    status.low = level & 0x01;
    status.critical = level >= 2;
    status.storageFault = faults & 0x08;
    status.powerFault = faults & 0x10;
    status.opticalUnavailable = optical == 1;
    beat.q2 = status;
    return beat;
}

std::optional<Event> sealed(const PacketReader& r) {
    if (r.size() < 46) return std::nullopt;
    Sealed event;
    event.id = r.id(1);
    event.length = r.u32(17);
    event.chunks = r.u32(21);
    event.hash = r.u32(25);
    event.reason = reasonOf(r.u8(29));
    // This packet carries no start time, so the snapshot's last member is 0; manifestItem fills it
    // from startUnix.
    event.snapshot = {r.u32(30), r.u32(34), r.u32(38), r.u32(42), 0};
    return event;
}

std::optional<Event> started(const PacketReader& r) {
    if (r.size() != 37) return std::nullopt;
    return Started{r.id(1), {r.u32(17), r.u32(21), r.u32(25), r.u32(29), r.u32(33)}};
}

std::optional<Event> pointer(const PacketReader& r) {
    if (r.size() != 16 || r.u8(1) != 1) return std::nullopt;
    const std::uint8_t state = r.u8(6);
    const std::uint8_t flags = r.u8(7);
    if (state > 10 || flags > 7) return std::nullopt;
    PointerReport report;
    report.request = r.u32(2);
    report.state = state;
    report.phoneEnabled = flags & 0x01;
    report.calibrated = flags & 0x02;
    report.available = flags & 0x04;
    report.x = r.i16(8);
    report.y = r.i16(10);
    report.revision = r.u32(12);
    // Widened because two squares of -32768 add up to 2147483648, one more than a 32-bit signed
    // integer holds.
    const std::int64_t x = report.x, y = report.y;
    const std::int64_t squared = x * x + y * y;
    // The bounds are 16380 and 16388 squared, so the vector's length must lie within 4 of 16384.
    // For example, (16384, 0) gives 268435456 and passes, while (16384, 1000) is too long.
    if (squared < 268304400 || squared > 268566544) return std::nullopt;
    // Without calibration only the exact vector (16384, 0) is accepted.
    if (!report.calibrated && (report.x != 16384 || report.y != 0)) return std::nullopt;
    return report;
}

std::optional<Event> slot(const PacketReader& r, std::span<const std::uint8_t> value) {
    if (r.size() < 15 || r.u8(1) != 1) return std::nullopt;
    SlotFrame frame;
    frame.request = r.u32(2);
    frame.revision = r.u32(6);
    frame.endpoint = r.u8(10);
    frame.selected = r.u8(11);
    frame.boundMask = r.u8(12);
    frame.flags = r.u8(13);
    const std::size_t nameLength = r.u8(14);
    if ((frame.endpoint != 1 && frame.endpoint != 2) || frame.selected > 2 || frame.boundMask > 3 || nameLength > 32)
        return std::nullopt;
    // The name must fill the rest of the packet exactly, which also keeps the subspan below within
    // bounds.
    if (r.size() != 15 + nameLength) return std::nullopt;
    // Endpoint 1 owns bit 0 of the mask and endpoint 2 bit 1. A name for an unbound endpoint is
    // refused: endpoint 2 with boundMask 1 tests 1 & 2, which is 0.
    if (nameLength > 0 && !(frame.boundMask & (1 << (frame.endpoint - 1)))) return std::nullopt;
    const auto name = value.subspan(15, nameLength);
    frame.name.assign(name.begin(), name.end());
    if (!isPlainName(frame.name)) return std::nullopt;
    return frame;
}

}  // namespace

std::optional<Info> parseInfo(std::span<const std::uint8_t> value) {
    const PacketReader r(value);
    if (r.size() < 10) return std::nullopt;
    const std::uint8_t proto = r.u8(0);
    const std::uint8_t claimed = r.u8(1);
    if (proto < 1 || proto > 3 || claimed > 1) return std::nullopt;
    Info info;
    info.proto = proto;
    info.claimed = claimed == 1;
    // Eight bytes become 16 upper-case hex digits; the buffer holds two digits and the terminator.
    for (std::size_t i = 2; i < 10; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", r.u8(i));
        info.hardwareId += digits;
    }
    // Only proto 3 has an eleventh byte, the endpoint; the older values must end after the
    // hardware id.
    if (proto == 3) {
        if (r.size() != 11) return std::nullopt;
        const std::uint8_t endpoint = r.u8(10);
        if (endpoint != 1 && endpoint != 2) return std::nullopt;
        info.endpoint = static_cast<Endpoint>(endpoint);
    } else if (r.size() != 10) {
        return std::nullopt;
    }
    return info;
}

std::optional<Event> parseEvent(std::span<const std::uint8_t> value) {
    const PacketReader r(value);
    // Must come before the switch, because reading value[0] of an empty span is undefined.
    if (value.empty()) return std::nullopt;
    switch (value[0]) {
        case 0x81: return manifestItem(r);
        case 0x82:
            if (r.size() < 2) return std::nullopt;
            return ManifestEnd{r.u8(1)};
        case 0x83: return heartbeat(r);
        case 0x85: return sealed(r);
        case 0x86: return started(r);
        case 0x87: return pointer(r);
        case 0x88:
            if (r.size() != 44) return std::nullopt;
            // The update keeps the whole packet, including its leading code byte, so its consumer
            // can still tell the 44-byte kind from the 42-byte one.
            return Update{{value.begin(), value.end()}};
        case 0x89:
            if (r.size() != 42) return std::nullopt;
            return Update{{value.begin(), value.end()}};
        case 0x8A: return slot(r, value);
        default: return std::nullopt;
    }
}

std::optional<Event> parseHealthEvent(std::span<const std::uint8_t> value) {
    if (value.empty() || (value[0] != 0x91 && value[0] != 0x92)) return std::nullopt;
    std::vector<std::uint8_t> lowered(value.begin(), value.end());
    // 0x91 becomes 0x81 and 0x92 becomes 0x82, so both share parseEvent's checks. The change is
    // made on a copy because the input is read-only.
    lowered[0] = static_cast<std::uint8_t>(lowered[0] - 0x10);
    return parseEvent(lowered);
}

std::optional<AudioChunk> parseAudio(std::span<const std::uint8_t> value) {
    const PacketReader r(value);
    if (r.size() < 30) return std::nullopt;
    const std::uint16_t n = r.u16(24);
    if (n < 1 || n > kMaxChunkBytes || r.size() != 30u + n) return std::nullopt;
    const std::uint32_t index = r.u32(16);
    const std::uint32_t offset = r.u32(20);
    // The sum is taken in 64 bits: offset 0xFFFFFFFF with one byte would wrap to 0 in 32 bits and
    // pass.
    if (index > kMaxChunkIndex || std::uint64_t{offset} + n > kMaxRecordingBytes) return std::nullopt;
    // The checksum is only carried along here; RingRecordStore::put compares it with the data.
    return AudioChunk{r.id(0), index, offset, r.bytesAt(30, n), r.u32(26)};
}

}  // namespace lumorra::ring::RingProtocol
