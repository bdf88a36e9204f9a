#include "LumorraCore/text/Graphemes.h"

#include <gtest/gtest.h>

namespace lumorra::core {
namespace {

TEST(Graphemes, TakesTheFirstUserPerceivedCharacters) {
    // A combining mark stays with its letter; counts at or past the end give the whole text.
    EXPECT_EQ(firstGraphemes("xe\xcc\x81!", 2), "xe\xcc\x81");
    EXPECT_EQ(firstGraphemes("xe\xcc\x81!", 3), "xe\xcc\x81!");
    EXPECT_EQ(firstGraphemes("xe\xcc\x81!", 9), "xe\xcc\x81!");
    EXPECT_EQ(firstGraphemes("abc", 0), "");
    EXPECT_EQ(firstGraphemes("", 0), "");
}

}  // namespace
}  // namespace lumorra::core
