/*
 * Compares the command encoders' output with hex written out by hand, so a changed opcode, field
 * order or byte order shows up as a text difference. Encoders that read a nonce or a migration
 * code return an optional, empty when the text does not parse; the others return a Command
 * directly. Account and installation go out as the results of identity(), in that order. Integers
 * are sent least significant byte first.
 */
#include "ring/protocol/RingCommands.h"

#include "LumorraCore/text/Hex.h"
#include "ring/protocol/RingIdentity.h"

#include <gtest/gtest.h>

namespace lumorra::ring::RingProtocol {
namespace {

const RecordingID kId{{0xA2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
constexpr std::string_view kAccount = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
constexpr std::string_view kInstallation = "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9";
constexpr std::string_view kNonce = "00112233445566778899aabbccddeeff";

std::string hexOf(const Command& command) { return core::hexEncode(command); }
std::string hexOf(const Identity& identity) { return core::hexEncode(identity); }

TEST(RingCommandsTest, GoldenBytesOfTheFixedLayouts) {
    const std::string id = kId.hex();
    EXPECT_EQ(hexOf(route({1, 2, 3, 4, 5})), "01" "01000000" "02000000" "03000000" "04000000" "05000000");
    EXPECT_EQ(hexOf(ack(kId, 0x00080000, 0xCBF43926)), "02" + id + "00000800" "2639f4cb");
    EXPECT_EQ(hexOf(retrieve(kId)), "21" + id);
    EXPECT_EQ(hexOf(deliveryResult(kId, 300, 0x01020304, true)), "24" + id + "2c010000" "04030201" "01");
    // Hex offset 50 is the last byte: 2 digits of opcode, 32 of id and two integers of 8 digits
    // each come before it.
    EXPECT_EQ(hexOf(deliveryResult(kId, 300, 0x01020304, false)).substr(50), "00");
    EXPECT_EQ(hexOf(hapticTest()), "25");
    const std::string identities = hexOf(identity(kAccount)) + hexOf(identity(kInstallation));
    EXPECT_EQ(hexOf(auth(kAccount, kInstallation)), "0d" + identities);
    // The qualified name keeps argument-dependent lookup on the string_view arguments from also
    // considering std::bind.
    EXPECT_EQ(hexOf(*RingProtocol::bind(kNonce, kAccount, kInstallation)), "0a" + std::string(kNonce) + identities);
    EXPECT_EQ(hexOf(*recoveryErase(kNonce)), "33" + std::string(kNonce));

    const std::string code = "0123-4567-89AB-CDEF-0123-4567-89AB-CDEF";
    EXPECT_EQ(hexOf(*migrationPrepare(1, code)), "30" "01" "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(hexOf(*migrationPrepare(2, code)).substr(0, 4), "3002");
    EXPECT_EQ(hexOf(*migrationClaim(code, kAccount, kInstallation)), "31" "0123456789abcdef0123456789abcdef" + identities);
}

TEST(RingCommandsTest, EncodersOfTextGiveNothingWhenItDoesNotParse) {
    EXPECT_FALSE(RingProtocol::bind(kNonce.substr(1), kAccount, kInstallation));
    EXPECT_FALSE(RingProtocol::bind(std::string(kNonce) + "0", kAccount, kInstallation));
    EXPECT_FALSE(RingProtocol::bind("zz112233445566778899aabbccddeeff", kAccount, kInstallation));
    EXPECT_EQ(RingProtocol::bind("00112233445566778899AABBCCDDEEFF", kAccount, kInstallation),
              RingProtocol::bind(kNonce, kAccount, kInstallation));
    EXPECT_FALSE(recoveryErase("0011"));
    const std::string code = "0123-4567-89AB-CDEF-0123-4567-89AB-CDEF";
    EXPECT_FALSE(migrationPrepare(0, code));
    EXPECT_FALSE(migrationPrepare(3, code));
    EXPECT_FALSE(migrationPrepare(1, "0000-0000-0000-0000-0000-0000-0000-0000"));
    EXPECT_FALSE(migrationClaim("0123", kAccount, kInstallation));
}

TEST(RingCommandsTest, HaveSendsAtMostEightClampedRanges) {
    const std::string id = kId.hex();
    EXPECT_EQ(hexOf(have(kId, {})), "03" + id + "00");
    // Both numbers are clamped to 0 through 65535 before they are written as 16 bits: -5 becomes
    // 0, and 70000 and 65536 become ffff instead of wrapping to 4464 and 0.
    const std::vector<ChunkRange> odd{{-5, 70000}, {65535, 65536}};
    EXPECT_EQ(hexOf(have(kId, odd)), "03" + id + "02" "0000ffff" "ffffffff");
    std::vector<ChunkRange> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({i * 10, 1});
    const Command many = have(kId, ten);
    // 18 bytes of header (opcode, 16 id bytes, count) and eight ranges of 4 bytes make 50; the
    // ninth and tenth ranges are dropped and the count byte says 8.
    ASSERT_EQ(many.size(), 18u + 4 * 8);
    EXPECT_EQ(many[17], 8);
    EXPECT_EQ(hexOf(many).substr(36 + 7 * 8), "46000100");
}

// A name loses its control characters, is cut before the first scalar that would pass 32 bytes,
// and falls back to Device when nothing is left; request 0 is sent as 1. Eleven three-byte
// characters would take 33 bytes, so ten go out in 30. After 31 letters a two-byte character does
// not fit, and the letter behind it is dropped as well, though it alone would fit.
TEST(RingCommandsTest, SlotNameKeepsWholeScalarsWithinThirtyTwoBytes) {
    struct Row {
        const char* name;
        std::string text;
        std::uint32_t request;
        std::string sent;
        std::uint32_t requestSent;
    } rows[] = {
        {"empty", "", 0, "Device", 1},
        {"controls only", "\t\n\x7F\xC2\x85\xC2\x9F", 1, "Device", 1},
        {"controls dropped", "Mac\tBook\xC2\x80", 7, "MacBook", 7},
        {"40 letters", std::string(40, 'a'), 2, std::string(32, 'a'), 2},
        {"eleven three-byte characters", [] { std::string s; for (int i = 0; i < 11; ++i) s += "\xE4\xB8\xAD"; return s; }(),
         4294967295u, [] { std::string s; for (int i = 0; i < 10; ++i) s += "\xE4\xB8\xAD"; return s; }(), 4294967295u},
        {"cut ends the name", std::string(31, 'b') + "\xC3\xA9" + "c", 3, std::string(31, 'b'), 3},
        {"ill-formed byte", "A\xFF", 3, "A\xEF\xBF\xBD", 3},
    };
    for (const auto& row : rows) {
        const Command command = slotName(row.text, row.request);
        ASSERT_GE(command.size(), 6u) << row.name;
        EXPECT_EQ(command[0], 0x34) << row.name;
        // The top byte is widened to uint32_t before the shift, because shifting a promoted int by
        // 24 could reach its sign bit.
        const std::uint32_t request = command[1] | command[2] << 8 | command[3] << 16 | std::uint32_t{command[4]} << 24;
        EXPECT_EQ(request, row.requestSent) << row.name;
        EXPECT_EQ(command[5], row.sent.size()) << row.name;
        EXPECT_EQ(std::string(command.begin() + 6, command.end()), row.sent) << row.name;
    }
}

}  // namespace
}  // namespace lumorra::ring::RingProtocol
