/*
 * Checks how a user's correction of dictated text becomes a term worth learning. The lower steps
 * come first: splitting text into grapheme clusters, classing characters, making tokens, counting
 * changed tokens, and finding the common prefix and suffix of two texts. insertedRange and
 * correctedTerm then work on those, with ranges that are half-open and count grapheme clusters,
 * not bytes or UTF-16 units. correctedTerm gives no value whenever the edit does not look like one
 * short word or phrase replaced by another.
 */
#include "dictation/MacDictationEditLearning.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using L = MacDictationEditLearning;
using Range = L::CharacterRange;
using Tokens = std::vector<std::string>;

TEST(MacDictationEditLearningTest, CharactersAreGraphemeClusters) {
    // Four characters: a letter with a combining accent, a CR LF pair, an emoji with its skin
    // tone, and a flag made of two code points. Splitting any of them would shift the ranges used
    // further down.
    EXPECT_EQ(L::characters("e\u0301\r\n👍🏽🇫🇷"), (L::Characters{"e\u0301", "\r\n", "👍🏽", "🇫🇷"}));
    EXPECT_TRUE(L::characters("").empty());
    EXPECT_TRUE(L::isLetter("é") && L::isLetter("中") && !L::isLetter("2") && !L::isLetter("-"));
    EXPECT_TRUE(L::isNumber("7") && L::isNumber("½") && L::isNumber("四") && !L::isNumber("x"));
    EXPECT_TRUE(L::isLatinWordCharacter("a") && L::isLatinWordCharacter("9") && L::isLatinWordCharacter("-"));
    // Only ASCII letters, digits and the hyphen pass here, so é is a letter without being a Latin
    // word character, whether it is precomposed or built with a combining accent.
    EXPECT_FALSE(L::isLatinWordCharacter("é") || L::isLatinWordCharacter("e\u0301") || L::isLatinWordCharacter("_"));
}

TEST(MacDictationEditLearningTest, Tokens) {
    // ASCII letters and digits group into lower-cased runs, while each other letter stands alone
    // and breaks the run: "wörld-2" gives w, ö, rld and 2. The hyphen separates tokens here,
    // although it counts as a Latin word character, and Ç keeps its case.
    const std::vector<std::pair<std::string, Tokens>> cases{
        {"", {}},
        {"a-b", {"a", "b"}},
        {"Ça va", {"Ç", "a", "va"}},
        {"Hello, wörld-2 中文", {"hello", "w", "ö", "rld", "2", "中", "文"}},
        {"--  ,.!", {}},
        {"ABC123 x", {"abc123", "x"}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(L::tokens(text), expected) << text;
}

TEST(MacDictationEditLearningTest, ChangedTokenCountIsTheTokenEditDistance) {
    struct Case {
        std::string before, after;
        std::int64_t expected;
    };
    // A replaced, added or removed token costs one each: "the" to "a" plus the new "down" makes 2.
    // Swapping two tokens is no single step and also costs 2, and a change of case costs nothing
    // because tokens are lower-cased.
    const std::vector<Case> cases{
        {"the cat sat", "the cat sat", 0},
        {"the cat sat", "a cat sat down", 2},
        {"", "x y", 2},
        {"x y z", "", 3},
        {"The Cat", "the cat", 0},
        {"kitten sitting", "sitting kitten", 2},
        {"a b c", "b c a", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(L::changedTokenCount(c.before, c.after), c.expected) << c.before << " / " << c.after;
    }
}

TEST(MacDictationEditLearningTest, AffixesNeverOverlap) {
    const L::Characters aa{"a", "a"};
    const L::Characters aaa{"a", "a", "a"};
    const L::Characters abc{"a", "b", "c"};
    const L::Characters axc{"a", "x", "c"};
    // The prefix is taken first and the suffix gets only what is left. In "aa" against "aaa" the
    // prefix uses up both characters of the shorter text, so the suffix is 0 although the ends
    // match too.
    EXPECT_EQ(L::commonAffixes(aa, aaa), std::make_pair(std::int64_t{2}, std::int64_t{0}));
    EXPECT_EQ(L::commonAffixes(abc, axc), std::make_pair(std::int64_t{1}, std::int64_t{1}));
    EXPECT_EQ(L::commonAffixes(abc, abc), std::make_pair(std::int64_t{3}, std::int64_t{0}));
    EXPECT_EQ(L::commonAffixes({}, abc), std::make_pair(std::int64_t{0}, std::int64_t{0}));
}

TEST(MacDictationEditLearningTest, InsertedRange) {
    struct Case {
        std::string before, after;
        std::optional<Range> expected;
    };
    // The range indexes the text after the edit, and exists only if nothing was removed: "aXc"
    // replaces the b and so gives none. When the place is ambiguous, as from "aa" to "aaa", the
    // prefix-first rule puts the insertion at the end.
    const std::vector<Case> cases{
        {"ab", "aXYb", Range{1, 3}},
        {"ab", "ab", std::nullopt},
        {"abc", "aXc", std::nullopt},
        {"", "hé👍🏽", Range{0, 3}},
        {"aa", "aaa", Range{2, 3}},
        {"abc", "ab", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(L::insertedRange(c.before, c.after), c.expected) << c.before << " / " << c.after;
}

TEST(MacDictationEditLearningTest, CorrectedTerm) {
    const std::string dictated = "I use Kubernetis daily";
    const Range whole{0, 22};
    // Exactly at the length limit: 24 characters are accepted and one more is refused, both for
    // the replaced text and for the new term.
    const std::string letters24 = "abcdefghijklmnopqrstuvwx";
    struct Case {
        std::string name, baseline;
        Range inserted;
        std::string current;
        std::optional<std::string> expected;
    };
    // From "Kubernetis" to "Kubernetes" the affixes leave a single letter, i to e, which is then
    // widened to the whole word. Pure insertions and deletions are refused because one side of the
    // change is empty. The rows with five and six changed tokens replace only 9 and 11 characters,
    // so it is the token limit that separates them, not the length limit.
    const std::vector<Case> cases{
        {"one letter inside a word", dictated, whole, "I use Kubernetes daily", "Kubernetes"},
        {"dictated text ends before the word", dictated, Range{0, 5}, "I use Kubernetes daily", std::nullopt},
        {"dictated text inside a longer value", "Note: " + dictated, Range{6, 28}, "Note: I use Kubernetes daily",
         "Kubernetes"},
        {"only the case changed", "I use kubernetes daily", whole, "I use Kubernetes daily", std::nullopt},
        {"a pure insertion", "I use Kubernets daily", Range{0, 21}, "I use Kubernetes daily", std::nullopt},
        {"a pure deletion", dictated, whole, "I use Kubernets daily", std::nullopt},
        {"24 replaced characters", "I use " + letters24 + " daily", Range{0, 36}, "I use Kubernetes daily",
         "Kubernetes"},
        {"25 replaced characters", "I use " + letters24 + "y daily", Range{0, 37}, "I use Kubernetes daily",
         std::nullopt},
        {"a 24-character term", dictated, whole, "I use " + letters24 + " daily", letters24},
        {"a 25-character term", dictated, whole, "I use " + letters24 + "y daily", std::nullopt},
        {"new text with a space keeps its span", "I use abcd daily", Range{0, 16}, "I use xy zw daily", "xy zw"},
        {"a term with a line break", "I use abcd daily", Range{0, 16}, "I use xy\nzw daily", std::nullopt},
        {"five changed tokens", "I use a b c d e daily", Range{0, 21}, "I use Kubernetes daily", "Kubernetes"},
        {"six changed tokens", "I use a b c d e f daily", Range{0, 23}, "I use Kubernetes daily", std::nullopt},
        {"a one-character term", "I use x daily", Range{0, 13}, "I use y daily", std::nullopt},
        {"a term without a letter", "call 1234 now", Range{0, 13}, "call 5678 now", std::nullopt},
        {"a range past the baseline", dictated, Range{0, 23}, "I use Kubernetes daily", std::nullopt},
        {"a negative range", dictated, Range{-1, 22}, "I use Kubernetes daily", std::nullopt},
        {"widening stops at a non-ASCII letter", "ÜberKubernetis", Range{0, 14}, "ÜberKubernetes", "berKubernetes"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(L::correctedTerm(c.baseline, c.inserted, c.current), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace lumorra::mackit
