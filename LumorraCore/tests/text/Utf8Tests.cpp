/*
 * Checks the UTF-8 helpers against tables of byte strings, each row pairing an input with the
 * offset, repair, count or length it must give. The same kinds of damage (stray, overlong,
 * truncated, surrogate) come back in several tests, because validation, repair and measuring must
 * agree on what a sequence is. Offsets and lengths are in bytes, except in the UTF-16 test, which
 * counts 16-bit units. The tests share no state, so a row can be added to one without touching the
 * others.
 */
#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

using namespace lumorra::core;

// The expected offset is where the first broken sequence starts, not the byte that breaks it. In
// "truncated at the end" the whole character takes bytes 0 to 2 and the cut one starts at 3, so
// the answer is 3 although the text ends at 5.
TEST(Utf8, ValidatesWellFormedSequencesOnly) {
    const struct {
        const char* name;
        // A std::string carries its own length, which the NUL row needs: read as a C string,
        // "a\0b" would end after one byte.
        std::string text;
        std::size_t firstInvalid;
    } cases[] = {
        {"empty", "", std::string::npos},
        {"ASCII with NUL", std::string("a\0b", 3), std::string::npos},
        {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", std::string::npos},
        {"range edges", "\xc2\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         std::string::npos},
        {"stray continuation byte", "ab\x80", 2},
        {"overlong two bytes", "\xc0\x80", 0},
        {"overlong two bytes, C1", "\xc1\xbf", 0},
        {"overlong three bytes", "a\xe0\x9f\xbf", 1},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0},
        {"surrogate D800", "\xed\xa0\x80", 0},
        {"surrogate DFFF", "\xed\xbf\xbf", 0},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 0},
        {"F5 lead byte", "\xf5\x80\x80\x80", 0},
        {"FF byte", "\xff", 0},
        {"truncated at the end", "\xe2\x82\xac\xe2\x82", 3},
        {"continuation missing", "\xe2\x28\xa1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstInvalidUtf8(c.text), c.firstInvalid);
        EXPECT_EQ(isValidUtf8(c.text), c.firstInvalid == std::string::npos);
        // The byte-span overload must give the same verdict as the string one.
        EXPECT_EQ(isValidUtf8(asBytes(c.text)), c.firstInvalid == std::string::npos);
    }
    // The offset is that of the lead byte: F0 at index 1 calls for four bytes and all four are
    // there.
    EXPECT_EQ(utf8SequenceLength("a\xf0\x9f\x98\x80", 1), 4u);
    // An offset equal to the size is allowed and gives 0, the same answer as for an ill-formed
    // sequence.
    EXPECT_EQ(utf8SequenceLength("a", 1), 0u);
}

// Bytes that could still have become a valid sequence share one replacement; a byte that cannot
// continue it starts anew. E2 82 is a good beginning, so it gives one mark. After E0 the second
// byte must be A0 or higher, so in E0 80 80 the lead stands alone and both continuations are
// stray: three marks.
TEST(Utf8, RepairsEachMaximalIllFormedPartWithOneReplacement) {
    // U+FFFD in UTF-8.
    const std::string r = "\xef\xbf\xbd";
    const struct {
        const char* name;
        std::string text;
        // Some literals are split before an "a", because a hex escape would otherwise swallow that
        // letter as another digit.
        std::string repaired;
    } cases[] = {
        {"well-formed stays", "a\xc3\xa9\xf0\x9f\x98\x80", "a\xc3\xa9\xf0\x9f\x98\x80"},
        {"stray continuation bytes, one each", "\x80\x80", r + r},
        {"truncated three-byte sequence, one for both", "\xe2\x82z", r + "z"},
        {"truncated four-byte sequence at the end", "\xf0\x9f\x98", r},
        {"overlong lead alone, then its continuation", "\xe0\x80\x80", r + r + r},
        {"surrogate: the lead and each continuation", "\xed\xa0\x80", r + r + r},
        {"byte that leads nothing", "\xff\xc0" "a", r + r + "a"},
        {"a valid sequence right after a broken one", "\xe2\xe2\x82\xac", r + "\xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairedUtf8(c.text), c.repaired);
    }
}

TEST(Utf8, CountsGraphemeClusters) {
    const std::pair<const char*, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"e\xcc\x81", 1},                                                  // e + combining acute
        {"a\xcc\x88\xcc\xa3", 1},                                          // two combining marks
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1},  // ZWJ family
        {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1},                             // thumbs up + skin tone
        {"\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 1},                             // flag: two regional indicators
        {"\r\n", 1},
        {"\xe1\x84\x80\xe1\x85\xa1", 1},                                     // Hangul jamo L + V
        {"xe\xcc\x81\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd!", 4},
        {"\xff\xfe", 2},                                                   // each ill-formed byte as U+FFFD
    };
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(graphemeCount(text), count);
        // The views point into the string literal of the row, which outlives them.
        const auto clusters = graphemeClusters(text);
        EXPECT_EQ(clusters.size(), count);
        std::string joined;
        // Joining the clusters shows gaps, overlaps or a wrong order, which a correct count would
        // not.
        for (std::string_view cluster : clusters) joined += cluster;
        EXPECT_EQ(joined, text);  // contiguous views covering the whole text
    }
    // Checks where the boundaries fall and not just how many there are: 1, 3 and 1 bytes.
    EXPECT_EQ(graphemeClusters("xe\xcc\x81!"), (std::vector<std::string_view>{"x", "e\xcc\x81", "!"}));
}

TEST(Utf8, EndsGraphemeClustersOfUTF16InUnits) {
    // x, e + combining acute, thumbs up + skin tone (two surrogate pairs), !
    const std::vector<std::uint16_t> units{u'x', u'e', 0x0301, 0xD83D, 0xDC4D, 0xD83C, 0xDFFD, u'!'};
    // Ends are exclusive and cumulative: x ends at 1, e with its accent at 3, the thumb and its
    // tone add two units each to reach 7, and the last sign ends at 8.
    EXPECT_EQ(graphemeEndsUTF16(units), (std::vector<std::size_t>{1, 3, 7, 8}));
    // No units means no ends at all, not a single end at 0.
    EXPECT_TRUE(graphemeEndsUTF16({}).empty());
}

TEST(Utf8, NormalisesToNfc) {
    // Three bytes, a letter and a combining accent, compose into one two-byte character.
    EXPECT_EQ(nfc("e\xcc\x81"), "\xc3\xa9");
    EXPECT_EQ(nfc("\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(nfc("\xe2\x84\xab"), "\xc3\x85");  // ANGSTROM SIGN -> A with ring
    EXPECT_EQ(nfc("plain"), "plain");
    EXPECT_EQ(nfc(""), "");
    // An ill-formed byte does not make the call fail; it comes back as U+FFFD.
    EXPECT_EQ(nfc("a\xff"), "a\xef\xbf\xbd");
}

TEST(Utf8, MeasuresPrefixesAndSuffixesOfMatchingCodePoints) {
    // It captures nothing, so it converts to the plain function pointer that both functions take.
    const auto isSpaceOrIdeographicSpace = [](char32_t c) { return c == U' ' || c == U'\u3000'; };
    const struct {
        std::string text;
        // Both lengths are in bytes: in the third row the ideographic space takes 3, so the suffix
        // with its extra space is 4. They are measured independently, so for "   " both cover the
        // whole text.
        std::size_t prefix, suffix;
    } cases[] = {
        {"", 0, 0},
        {"  a ", 2, 1},
        {"\xE3\x80\x80" "a" "\xE3\x80\x80 ", 3, 4},
        {"   ", 3, 3},
        {" \xFF ", 1, 1},           // ill-formed bytes end the run from either side
        {"\xE3\x80 ", 0, 1},        // a truncated sequence is not a space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8PrefixWhile(c.text, isSpaceOrIdeographicSpace), c.prefix) << c.text;
        EXPECT_EQ(utf8SuffixWhile(c.text, isSpaceOrIdeographicSpace), c.suffix) << c.text;
    }
}
