/*
 * Checks the text forms of a UUID, strict parsing, and the random version-4 layout. Parsing
 * reports refusal with an empty optional, so valid and refused texts are compared through the same
 * call. Seeded generators make the random path repeatable where that is needed.
 */
#include "LumorraCore/crypto/Uuid.h"

#include <gtest/gtest.h>

#include <regex>

#include "LumorraCore/crypto/SeededRandom.h"

namespace {

using lumorra::core::SeededRandom;
using lumorra::core::Uuid;

TEST(Uuid, TextForms) {
    Uuid id({0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F});
    EXPECT_EQ(id.upperText(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(id.lowerText(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
}

TEST(Uuid, ReadsTheHyphenatedFormInEitherCase) {
    const Uuid id({0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A, 0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F});
    for (const char* text : {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                             "e621E1F8-c36C-495a-93Fc-0C247a3e6E5f"}) {
        EXPECT_EQ(Uuid::fromText(text), id) << text;
    }
    // Several entries keep the right length of 36 characters, so a length check alone would let
    // them through. The leading space and the plus sign are characters that lenient number parsers
    // tend to accept.
    const char* refused[] = {
        "",
        "E621E1F8C36C495A93FC0C247A3E6E5F",       // no hyphens
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",  // braces
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",     // one digit short
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",   // one digit over
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",    // a hyphen out of place
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",    // not a hex digit
        " 621E1F8-C36C-495A-93FC-0C247A3E6E5F",
        "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",
    };
    for (const char* text : refused) EXPECT_EQ(Uuid::fromText(text), std::nullopt) << text;
    // Random values reach digit combinations that the fixed example does not have.
    for (int i = 0; i < 3; ++i) {
        const Uuid random = Uuid::random();
        EXPECT_EQ(Uuid::fromText(random.upperText()), random);
        EXPECT_EQ(Uuid::fromText(random.lowerText()), random);
    }
}

TEST(Uuid, RandomIsVersionFourFromItsSource) {
    // The third group must start with the version digit 4 and the fourth with 8, 9, A or B, the
    // variant bits 10 followed by two free bits.
    const std::regex v4("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    // Equal seeds give equal sequences, so the first draw from b matches the first from a. The
    // second draw from a must differ, which shows that the source moves on.
    SeededRandom a(1), b(1);
    Uuid seeded = Uuid::random(a);
    EXPECT_EQ(seeded, Uuid::random(b));
    EXPECT_NE(seeded, Uuid::random(a));
    for (const Uuid& id : {seeded, Uuid::random(), Uuid::random()}) {
        EXPECT_TRUE(std::regex_match(id.upperText(), v4)) << id.upperText();
    }
    EXPECT_NE(Uuid::random(), Uuid::random());
}

}  // namespace
