#include "LumorraCore/text/CLocaleNumber.h"
#include "LumorraCore/text/StandardizedPath.h"
#include "LumorraCore/text/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace lumorra::core;

TEST(Text, AsciiLowercasingLeavesEveryOtherByteAlone) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"HTTPS://Host.EXAMPLE:443/Path", "https://host.example:443/path"},
        {"@AZ[`az{", "@az[`az{"},                    // the bytes around both letter ranges stay
        {"\xC3\x80\xC4\xB0X", "\xC3\x80\xC4\xB0x"},  // "À" and "İ" stay, only the X changes
        {"\xFF" "A", "\xFF" "a"},                     // ill-formed bytes pass through
    };
    for (const auto& [text, lowered] : cases) EXPECT_EQ(asciiLowercased(text), lowered) << text;
}

TEST(Text, TrimsWhiteSpaceByCodePointOrByCharacter) {
    const struct {
        std::string text;
        std::string byCodePoint, byGrapheme;
    } cases[] = {
        {"", "", ""},
        {"   ", "", ""},
        {" \t\r\na b\r\n\v\f", "a b", "a b"},
        {"\u00A0\u3000\u2028x\u0085\u2029", "x", "x"},  // no-break, ideographic, line and paragraph separators, NEL
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // a zero-width space is not White_Space
        {" \xFF ", "\xFF", "\xFF"},
        // A combining mark joins the space before it: one character, but not a space code point.
        {" \u0301x", "\u0301x", "x"},
        {"x \u0301", "x \u0301", "x"},
        {"\te\u0301 ", "e\u0301", "e\u0301"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmedWhiteSpaceByCodePoint(c.text), c.byCodePoint) << c.text;
        EXPECT_EQ(trimmedWhiteSpaceByGrapheme(c.text), c.byGrapheme) << c.text;
    }
    EXPECT_FALSE(isWhiteSpaceGrapheme(""));
    EXPECT_TRUE(isWhiteSpaceGrapheme("\r\n"));
    EXPECT_EQ(trimmedGraphemes("--a-b--", [](std::string_view c) noexcept { return c == "-"; }), "a-b");
}

TEST(Text, SplitsAtWhiteSpaceCodePointsDroppingEmptyPieces) {
    const struct {
        std::string text;
        std::vector<std::string_view> pieces;
    } cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"a b", {"a", "b"}},
        {"  a\t\tb\r\n", {"a", "b"}},
        {"a\u00A0b\u3000c\u2029d\u0085e", {"a", "b", "c", "d", "e"}},
        {"a\u200Bb", {"a\u200Bb"}},     // not White_Space
        {"a\xFF b", {"a\xFF", "b"}},      // ill-formed bytes stay in their piece
        {"a \u0301b", {"a", "\u0301b"}},  // split by code point, not by character
    };
    for (const auto& c : cases) EXPECT_EQ(splitAtWhiteSpace(c.text), c.pieces) << c.text;
}

TEST(StandardizedPath, RemovesDotSegmentsAndTrailingSlashesLexically) {
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {"", ""},
        {"/", "/"},
        {"//", "/"},
        {"/a/./b/../c/", "/a/c"},
        {"/a//b///", "/a/b"},
        {"/a/..", "/"},
        {"/..", "/"},
        {"a/b/", "a/b"},
        {"x/..", "."},
        {"/home/me/link/../file", "/home/me/file"},  // lexical: the link is not followed
    };
    for (const auto& [path, standardized] : cases) EXPECT_EQ(standardizedPath(path).string(), standardized) << path;
}

TEST(CLocaleNumber, ReadsTheWholeTextAsOneCLiteral) {
    const struct {
        std::string text;
        std::optional<double> value;
    } rows[] = {
        {"12.5", 12.5}, {"+1", 1.0},   {"0x1p3", 8.0}, {"-1e15", -1e15}, {" 12", {}},
        {"\t1", {}},    {"12 ", {}},   {"", {}},       {"12,5", {}},     {std::string("1\0" "2", 3), {}},
    };
    for (const auto& row : rows) EXPECT_EQ(cLocaleNumber(row.text), row.value) << row.text;
    EXPECT_TRUE(std::isinf(*cLocaleNumber("inf")));
    EXPECT_TRUE(std::isnan(*cLocaleNumber("nan")));
}
