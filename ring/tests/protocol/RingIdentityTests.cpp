/*
 * Checks how text becomes a 16-byte identity and how migration codes are made and read. identity()
 * trims the text, lower-cases it if it is a UUID, and keeps the first half of its SHA-256, which
 * firstHalfOfSha256 recomputes here for comparison. newMigrationCode() yields grouped text and
 * migrationCode() turns typed text back into bytes, so the two must agree.
 */
#include "ring/protocol/RingIdentity.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace lumorra::ring::RingProtocol {
namespace {

Identity firstHalfOfSha256(std::string_view text) {
    const auto digest = core::Sha256::hash(core::asBytes(text));
    Identity out{};
    std::copy_n(digest.begin(), 16, out.begin());
    return out;
}

TEST(RingIdentityTest, AUuidGivesOneIdentityWhateverItsCaseAndSpace) {
    const Identity lower = identity("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(lower, firstHalfOfSha256("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_EQ(identity(" E621E1F8-C36C-495A-93FC-0C247A3E6E5F\n"), lower);
    // The trimmed set goes beyond ASCII: C2 85 is U+0085 and E2 80 A8 is U+2028 in UTF-8.
    EXPECT_EQ(identity("\xC2\x85\xE2\x80\xA8\tE621e1f8-C36C-495A-93FC-0C247A3E6E5F\xE2\x80\xA8"), lower);
}

TEST(RingIdentityTest, OtherTextIsHashedTrimmedWithItsCaseKept) {
    EXPECT_EQ(identity("  Account-One \r\n"), firstHalfOfSha256("Account-One"));
    EXPECT_NE(identity("Account-One"), identity("account-one"));
    EXPECT_EQ(identity(""), firstHalfOfSha256(""));
}

TEST(RingIdentityTest, MigrationCodesReadBackHoweverTheyAreTyped) {
    const auto code = newMigrationCode();
    ASSERT_TRUE(code);
    // 32 hex digits in eight groups of four plus seven dashes make 39, which puts a dash at
    // indexes 4, 9, 14 and so on.
    ASSERT_EQ(code->size(), 39u);
    for (std::size_t i = 0; i < code->size(); ++i) {
        if (i % 5 == 4) {
            EXPECT_EQ((*code)[i], '-');
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>((*code)[i])) &&
                        !std::islower(static_cast<unsigned char>((*code)[i])));
        }
    }
    const auto bytes = migrationCode(*code);
    ASSERT_TRUE(bytes);
    std::string lower = *code, bare, spaced;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char c : *code)
        if (c != '-') bare.push_back(c);
    for (std::size_t i = 0; i < bare.size(); ++i) (spaced += bare[i]) += (i % 4 == 3 ? "  -\t" : " ");
    // Case, dashes, spaces, tabs, newlines and U+2028 make no difference to the bytes read.
    for (const std::string& typed : {lower, bare, spaced, "\n" + *code + "--\xE2\x80\xA8"})
        EXPECT_EQ(migrationCode(typed), bytes) << typed;
    EXPECT_NE(newMigrationCode(), code);
}

TEST(RingIdentityTest, MigrationCodeRefusesZerosAndOtherLengths) {
    // The rows hold 32 zeros, 31 digits, 33 digits, a letter outside hex, and two texts with no
    // digits.
    for (const char* text : {"0000-0000-0000-0000-0000-0000-0000-0000", "0123-4567-89AB-CDEF-0123-4567-89AB-CDE",
                             "0123-4567-89AB-CDEF-0123-4567-89AB-CDEF0", "0123-4567-89AB-CDEF-0123-4567-89AB-CDEG",
                             "", "----"})
        EXPECT_FALSE(migrationCode(text)) << text;
}

}  // namespace
}  // namespace lumorra::ring::RingProtocol
