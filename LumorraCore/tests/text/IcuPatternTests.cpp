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
