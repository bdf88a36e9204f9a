/*
 * Builds raw packets byte by byte and checks what parseInfo, parseEvent, parseHealthEvent and
 * parseAudio make of them. The builders lay out one packet kind each, and a test then varies a
 * field or the size to reach a single rule. The first byte of an event selects its type, while
 * info values and audio packets have no opcode. A refused packet gives an empty optional, and as()
 * reduces an event to the expected type so that it can be compared whole.
 */
#include "ring/protocol/RingPackets.h"

#include "ring/protocol/RingChecksum.h"

#include <gtest/gtest.h>

namespace lumorra::ring::RingProtocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

const RecordingID kId{{0xA2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};

void u16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void u32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void id(Bytes& out) { out.insert(out.end(), kId.bytes.begin(), kId.bytes.end()); }
Bytes resized(Bytes bytes, std::size_t size) {
    bytes.resize(size, 0xEE);
    return bytes;
}

// Ten bytes are the level, the claimed byte and 8 hardware bytes; the endpoint is added from size
// 11 up.
Bytes info(std::uint8_t proto, std::uint8_t claimed, std::size_t size, std::uint8_t endpoint = 2) {
    Bytes out{proto, claimed, 0x01, 0xAB, 0x00, 0xFF, 0x10, 0x32, 0x54, 0x76};
    if (size > 10) out.push_back(endpoint);
    return resized(out, size);
}

// The packet is 51 bytes: opcode, 16 id bytes, state, reason and eight 32-bit numbers.
Bytes manifest(std::uint8_t state = 2, std::uint8_t reason = 1) {
    Bytes out{0x81};
    id(out);
    out.push_back(state);
    out.push_back(reason);
    for (std::uint32_t value : {300u, 2u, 0xCAFEBABEu, 1700000000u, 11u, 12u, 13u, 14u}) u32(out, value);
    return out;
}

// The base form is 16 bytes. Form 3 appends millivolts, level and optical to make 20; the last
// three parameters are ignored for other forms.
Bytes heartbeat(std::uint8_t battery, std::uint8_t power, std::uint8_t faults, std::uint8_t form,
                std::uint16_t millivolts = 3900, std::uint8_t level = 0, std::uint8_t optical = 0) {
    Bytes out(16, 0);
    out[0] = 0x83;
    out[9] = battery;
    out[10] = power;
    out[14] = faults;
    out[15] = form;
    if (form == 3) {
        u16(out, millivolts);
        out.push_back(level);
        out.push_back(optical);
    }
    return out;
}

Bytes pointer(std::int16_t x, std::int16_t y, std::uint8_t flags, std::uint8_t state = 4, std::uint8_t version = 1) {
    Bytes out{0x87, version};
    u32(out, 77);
    out.push_back(state);
    out.push_back(flags);
    u16(out, static_cast<std::uint16_t>(x));
    u16(out, static_cast<std::uint16_t>(y));
    u32(out, 9);
    return out;
}

// 15 bytes come before the name. lengthByte lets a test claim a length that differs from the
// name's own size.
Bytes slot(std::uint8_t endpoint, std::uint8_t boundMask, std::string name, std::uint8_t selected = 1,
           std::optional<std::uint8_t> lengthByte = std::nullopt) {
    Bytes out{0x8A, 1};
    u32(out, 5);
    u32(out, 6);
    out.push_back(endpoint);
    out.push_back(selected);
    out.push_back(boundMask);
    out.push_back(0xF0);
    out.push_back(lengthByte.value_or(static_cast<std::uint8_t>(name.size())));
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

Bytes started(std::size_t size = 37) {
    Bytes out{0x86};
    id(out);
    for (std::uint32_t value : {1u, 2u, 3u, 4u, 1700000000u}) u32(out, value);
    return resized(out, size);
}

Bytes sealed(std::uint8_t reason = 10) {
    Bytes out{0x85};
    id(out);
    for (std::uint32_t value : {300u, 2u, 0xCAFEBABEu}) u32(out, value);
    out.push_back(reason);
    for (std::uint32_t value : {11u, 12u, 13u, 14u}) u32(out, value);
    return out;
}

// n and the real payload size are separate parameters so that they can disagree; the hash covers
// the payload bytes actually added. The header is 30 bytes, with the hash at 26 to 29.
Bytes audio(std::uint32_t index, std::uint32_t offset, std::uint16_t n, std::size_t payload) {
    Bytes out;
    id(out);
    u32(out, index);
    u32(out, offset);
    u16(out, n);
    Bytes data(payload, 0x5A);
    u32(out, crc32(data));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Gives an empty optional both for a refused packet and for an event of another type, so a
// comparison with an expected value fails in either case.
template <class T>
std::optional<T> as(const std::optional<Event>& event) {
    if (!event || !std::holds_alternative<T>(*event)) return std::nullopt;
    return std::get<T>(*event);
}

// The length must suit the level: level 1 is accepted with 10 bytes and refused with 9 or 11,
// while level 3 is accepted with 11 and refused with 10 or 12.
TEST(RingPacketsTest, InfoLengthFollowsItsLevel) {
    const auto level3 = parseInfo(info(3, 1, 11, 1));
    ASSERT_TRUE(level3);
    EXPECT_EQ(*level3, (Info{3, true, "01AB00FF10325476", Endpoint::phone}));
    EXPECT_EQ(parseInfo(info(2, 0, 10)), (Info{2, false, "01AB00FF10325476", std::nullopt}));
    EXPECT_TRUE(parseInfo(info(1, 0, 10)));
    struct Row {
        const char* name;
        Bytes value;
    } refused[] = {
        {"9 bytes", info(1, 0, 9)},       {"level 3 of 10 bytes", info(3, 0, 10)},
        {"level 1 of 11 bytes", info(1, 0, 11)}, {"level 0", info(0, 0, 10)},
        {"level 4", info(4, 0, 10)},      {"claimed 2", info(2, 2, 10)},
        {"endpoint 3", info(3, 0, 11, 3)}, {"level 3 of 12 bytes", info(3, 0, 12)},
    };
    for (const auto& row : refused) EXPECT_FALSE(parseInfo(row.value)) << row.name;
}

TEST(RingPacketsTest, ManifestItemCarriesItsStartAsTheSnapshotTime) {
    const auto item = as<ManifestItem>(parseEvent(manifest()));
    ASSERT_TRUE(item);
    // The packet carries four route numbers; the fifth, the time, is filled from the record's
    // start, 1700000000.
    EXPECT_EQ(*item, (ManifestItem{kId, RecordState::sealed, SealReason::release, 300, 2, 0xCAFEBABE, 1700000000,
                                   {11, 12, 13, 14, 1700000000}}));
    EXPECT_EQ(as<ManifestItem>(parseEvent(resized(manifest(), 60))), item);
    EXPECT_FALSE(parseEvent(resized(manifest(), 50)));
    EXPECT_FALSE(parseEvent(manifest(6)));
    // Reason 12 becomes none instead of refusing the packet, unlike state 6 above.
    EXPECT_EQ(as<ManifestItem>(parseEvent(manifest(5, 12)))->reason, SealReason::none);
    EXPECT_EQ(as<ManifestEnd>(parseEvent(Bytes{0x82, 200, 9})), ManifestEnd{200});
    EXPECT_FALSE(parseEvent(Bytes{0x82}));
}

// In the base form, power bits 0 and 2 set the first two flags and fault bits 0 to 2 the next
// three. In the extended form, power bit 2 goes into Q2Status instead, together with fault bits 3
// and 4. Battery 101 and millivolts 0xFFFF are read as absent, while level 4 or optical 2 refuses
// the packet. The base form may be longer than 16 bytes, but the extended one must be exactly 20.
TEST(RingPacketsTest, HeartbeatBaseAndExtendedForms) {
    struct Row {
        const char* name;
        Bytes value;
        std::optional<Heartbeat> expected;
    } rows[] = {
        {"base", heartbeat(55, 0x05, 0x07, 0), Heartbeat{55, true, true, true, true, true, std::nullopt}},
        {"base, battery 101", heartbeat(101, 0, 0, 1), Heartbeat{std::nullopt, false, false, false, false, false, std::nullopt}},
        {"base of 30 bytes", resized(heartbeat(100, 0x04, 0, 2), 30), Heartbeat{100, false, true, false, false, false, std::nullopt}},
        {"extended, flags 0x04", heartbeat(80, 0x04, 0x18, 3),
         Heartbeat{80, false, false, false, false, false, Q2Status{3900, false, false, true, false, false, true, true, false}}},
        {"extended, no millivolts, level 3", heartbeat(5, 0x03, 0, 3, 0xFFFF, 3, 1),
         Heartbeat{5, true, false, false, false, false, Q2Status{std::nullopt, true, true, false, true, true, false, false, true}}},
        {"extended, level 2", heartbeat(5, 0, 0, 3, 3000, 2),
         Heartbeat{5, false, false, false, false, false, Q2Status{3000, false, false, false, false, true, false, false, false}}},
        {"extended, level 4", heartbeat(5, 0, 0, 3, 3000, 4), std::nullopt},
        {"extended, optical 2", heartbeat(5, 0, 0, 3, 3000, 0, 2), std::nullopt},
        {"extended of 19 bytes", resized(heartbeat(5, 0, 0, 3), 19), std::nullopt},
        {"extended of 21 bytes", resized(heartbeat(5, 0, 0, 3), 21), std::nullopt},
        {"15 bytes", resized(heartbeat(5, 0, 0, 0), 15), std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(as<Heartbeat>(parseEvent(row.value)), row.expected) << row.name;
}

// The length of (x, y) must be close to 16384. For (11585, 11585) the squares add up to 268424450,
// just under 16384 squared, 268435456, so it passes when flag bit 1 is set; with that bit clear it
// is refused, though (16384, 0) is accepted. Along an axis 16388 still passes and 16389 does not.
// Two coordinates of -32768 give 2^31, one more than a signed 32-bit integer can hold.
TEST(RingPacketsTest, PointerVectorMustHaveUnitLength) {
    const auto plain = as<PointerReport>(parseEvent(pointer(16384, 0, 0x05)));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (PointerReport{77, 4, true, false, true, 16384, 0, 9}));
    struct Row {
        const char* name;
        Bytes value;
        bool parses;
    } rows[] = {
        {"diagonal, calibrated", pointer(11585, 11585, 0x02), true},
        {"diagonal, uncalibrated", pointer(11585, 11585, 0x00), false},
        {"too long", pointer(16389, 0, 0x02), false},
        {"longest allowed", pointer(16388, 0, 0x02), true},
        {"negative", pointer(-16384, 0, 0x02), true},
        {"both at the extreme", pointer(-32768, -32768, 0x02), false},
        {"flags 8", pointer(16384, 0, 0x08), false},
        {"state 11", pointer(16384, 0, 0, 11), false},
        {"version 2", pointer(16384, 0, 0, 4, 2), false},
        {"15 bytes", resized(pointer(16384, 0, 0), 15), false},
        {"17 bytes", resized(pointer(16384, 0, 0), 17), false},
    };
    for (const auto& row : rows) EXPECT_EQ(parseEvent(row.value).has_value(), row.parses) << row.name;
}

// Endpoint 1 goes with mask bit 0 and endpoint 2 with bit 1: a name is refused when the slot's own
// bit is clear, an empty name is not. The name must be well-formed UTF-8 without control
// characters, at most 32 bytes, and must end exactly where the packet ends; U+0085 is a control
// character, U+00A0 is not.
TEST(RingPacketsTest, SlotFrameNameRules) {
    const auto frame = as<SlotFrame>(parseEvent(slot(2, 3, "Mac \xC3\xA9")));
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (SlotFrame{5, 6, 2, 1, 3, 0xF0, "Mac \xC3\xA9"}));
    struct Row {
        const char* name;
        Bytes value;
        bool parses;
    } rows[] = {
        {"Mac slot named, Mac bit clear", slot(2, 1, "Mac"), false},
        {"Mac slot unnamed, Mac bit clear", slot(2, 1, ""), true},
        {"phone slot named, phone bit set", slot(1, 1, "Phone"), true},
        {"tab in the name", slot(1, 3, "a\tb"), false},
        {"U+0085 in the name", slot(1, 3, "a\xC2\x85"), false},
        {"U+00A0 in the name", slot(1, 3, "a\xC2\xA0"), true},
        {"ill-formed name", slot(1, 3, "a\xC3"), false},
        {"32-byte name", slot(1, 3, std::string(32, 'n')), true},
        {"length byte 33", slot(1, 3, std::string(33, 'n')), false},
        {"length byte past the end", slot(1, 3, "abc", 1, 4), false},
        {"byte after the name", resized(slot(1, 3, "abc"), 19), false},
        {"endpoint 3", slot(3, 3, ""), false},
        {"selected 3", slot(1, 3, "", 3), false},
        {"bound mask 4", slot(1, 4, ""), false},
        {"14 bytes", resized(slot(1, 3, ""), 14), false},
    };
    for (const auto& row : rows) EXPECT_EQ(parseEvent(row.value).has_value(), row.parses) << row.name;
}

TEST(RingPacketsTest, StartedSealedAndUpdates) {
    EXPECT_EQ(as<Started>(parseEvent(started())), (Started{kId, {1, 2, 3, 4, 1700000000}}));
    EXPECT_FALSE(parseEvent(started(36)));
    EXPECT_FALSE(parseEvent(started(38)));
    // This packet has no time field, so the route's last number is 0 rather than a start time.
    EXPECT_EQ(as<Sealed>(parseEvent(sealed())),
              (Sealed{kId, 300, 2, 0xCAFEBABE, SealReason::routeSwitch, {11, 12, 13, 14, 0}}));
    EXPECT_EQ(as<Sealed>(parseEvent(sealed(200)))->reason, SealReason::none);
    EXPECT_FALSE(parseEvent(resized(sealed(), 45)));

    // An update is kept as its raw bytes; 0x88 is accepted with 44 and 0x89 with 42.
    const Bytes update88 = resized(Bytes{0x88}, 44), update89 = resized(Bytes{0x89}, 42);
    EXPECT_EQ(as<Update>(parseEvent(update88)), Update{update88});
    EXPECT_EQ(as<Update>(parseEvent(update89)), Update{update89});
    for (const Bytes& refused : {resized(Bytes{0x88}, 43), resized(Bytes{0x89}, 44), resized(Bytes{0x84}, 40), Bytes{},
                                 resized(Bytes{0x91}, 60)})
        EXPECT_FALSE(parseEvent(refused));
}

// 0x91 and 0x92 are read like 0x81 and 0x82 and give the same event types. The two parsers do not
// share opcodes: parseHealthEvent refuses 0x81, and parseEvent refuses 0x91.
TEST(RingPacketsTest, HealthValuesAreManifestsOneOpcodeHigher) {
    Bytes item = manifest();
    item[0] = 0x91;
    EXPECT_EQ(parseHealthEvent(item), parseEvent(manifest()));
    EXPECT_EQ(as<ManifestEnd>(parseHealthEvent(Bytes{0x92, 3})), ManifestEnd{3});
    EXPECT_FALSE(parseHealthEvent(manifest()));
    EXPECT_FALSE(parseHealthEvent(Bytes{}));
    EXPECT_FALSE(parseHealthEvent(Bytes{0x93, 0, 0}));
    EXPECT_FALSE(parseHealthEvent(resized(item, 50)));
}

TEST(RingPacketsTest, AudioPacketRules) {
    const auto chunk = parseAudio(audio(7, 1792, 256, 256));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->id, kId);
    EXPECT_EQ(chunk->index, 7u);
    EXPECT_EQ(chunk->offset, 1792u);
    EXPECT_EQ(chunk->data, Bytes(256, 0x5A));
    EXPECT_EQ(chunk->hash, crc32(chunk->data));

    // A wrong hash still parses: the checksum is compared when RingRecordStore::put takes the
    // chunk, which then answers invalid.
    Bytes wrongHash = audio(0, 0, 10, 10);
    wrongHash[26] ^= 1;
    EXPECT_TRUE(parseAudio(wrongHash));
    // An index must be below 2048 and a chunk must end at or before 524288, which is 2048 times
    // 256: 524032 + 256 just fits. With offset 4294967295 and 10 bytes, a 32-bit sum would wrap to
    // 9 and look small. 0x8000 | 10 is 32778, beyond the limit of 256 bytes.
    struct Row {
        const char* name;
        Bytes value;
        bool parses;
    } rows[] = {
        {"29 bytes", resized(audio(0, 0, 1, 0), 29), false},
        {"n 0", audio(0, 0, 0, 0), false},
        {"n 257", audio(0, 0, 257, 257), false},
        {"a byte short", audio(0, 0, 10, 9), false},
        {"a byte long", audio(0, 0, 10, 11), false},
        {"index 2047", audio(2047, 0, 10, 10), true},
        {"index 2048", audio(2048, 0, 10, 10), false},
        {"ends at 524,288", audio(0, 524032, 256, 256), true},
        {"ends at 524,289", audio(0, 524033, 256, 256), false},
        {"offset near 2^32", audio(0, 4294967295u, 10, 10), false},
        {"fragment bit", audio(0, 0, 0x8000 | 10, 10), false},
    };
    for (const auto& row : rows) EXPECT_EQ(parseAudio(row.value).has_value(), row.parses) << row.name;
}

}  // namespace
}  // namespace lumorra::ring::RingProtocol
