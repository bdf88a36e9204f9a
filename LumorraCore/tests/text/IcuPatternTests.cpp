#include "LumorraCore/text/IcuPattern.h"

#include <gtest/gtest.h>

#include <stdexcept>

using lumorra::core::IcuPattern;

TEST(IcuPattern, SearchFindsAnywhereWhileAMatchMustCoverTheWholeText) {
    const IcuPattern anchored("^[a-z]+$");
    struct Case {
        const char* text;
        bool finds, matches;
    };
    // ICU's "$" also matches before a final line break, so only a whole match refuses "abc\n".
    for (const Case& c : {Case{"abc", true, true}, Case{"abc\n", true, false}, Case{"ab c", false, false},
                          Case{"", false, false}}) {
        EXPECT_EQ(anchored.finds(c.text), c.finds) << c.text;
        EXPECT_EQ(anchored.matches(c.text), c.matches) << c.text;
    }
    const IcuPattern inner("b+");
    EXPECT_TRUE(inner.finds("abba"));
    EXPECT_FALSE(inner.matches("abba"));
    EXPECT_TRUE(IcuPattern("\\u00e9").matches("\xC3\xA9"));
    EXPECT_THROW(IcuPattern("(unclosed"), std::logic_error);
}

TEST(IcuPattern, FirstMatchMustCoverTheWholeText) {
    struct Case {
        const char* pattern;
        const char* text;
        bool whole;
    };
    // "a|ab" matches "ab" as a whole, but a search stops at its first match "a".
    for (const Case& c : {Case{"a|ab", "ab", false}, Case{"ab|a", "ab", true}, Case{"^[a-z]+$", "abc", true},
                          Case{"^[a-z]+$", "abc\n", false}, Case{"b", "ab", false}, Case{"", "", true},
                          Case{"^[^\\u0000-\\u001f]+$", "tab\there", false}, Case{"x*", "", true}}) {
        const auto pattern = IcuPattern::tryCompile(c.pattern);
        ASSERT_NE(pattern, nullptr) << c.pattern;
        EXPECT_EQ(pattern->firstMatchIsWhole(c.text), c.whole) << c.pattern << " on " << c.text;
    }
    EXPECT_TRUE(IcuPattern("a|ab").matches("ab"));
    EXPECT_EQ(IcuPattern::tryCompile("(unclosed"), nullptr);
    EXPECT_EQ(IcuPattern::tryCompile("[z-a]"), nullptr);
}
