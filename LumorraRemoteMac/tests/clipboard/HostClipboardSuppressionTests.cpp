#include "LumorraRemoteMac/clipboard/HostClipboardSuppression.h"

#include <gtest/gtest.h>

namespace lumorra::host {
namespace {

using Snapshot = HostClipboardSuppression::Snapshot;

TEST(HostClipboardSuppression, WindowsNestAndEveryBeginAndEndMovesTheEpoch) {
    HostClipboardSuppression suppression;
    EXPECT_EQ(suppression.snapshot(), (Snapshot{false, 0}));
    const auto first = suppression.begin();
    const auto second = suppression.begin();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    suppression.end(first);
    EXPECT_EQ(suppression.snapshot(), (Snapshot{true, 3}));
    suppression.end(second);
    EXPECT_EQ(suppression.snapshot(), (Snapshot{false, 4}));
}

TEST(HostClipboardSuppression, AnEndWithoutABeginKeepsActiveAtZero) {
    HostClipboardSuppression suppression;
    suppression.end(7);
    EXPECT_EQ(suppression.snapshot(), (Snapshot{false, 1}));
    suppression.begin();
    EXPECT_EQ(suppression.snapshot(), (Snapshot{true, 2}));
}

}  // namespace
}  // namespace lumorra::host
