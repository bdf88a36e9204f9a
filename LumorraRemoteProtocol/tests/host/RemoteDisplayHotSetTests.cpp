#include "LumorraRemoteProtocol/host/RemoteDisplayHotSet.h"

#include <gtest/gtest.h>

#include <limits>

using lumorra::protocol::RemoteDisplayHotSet;
using Ids = std::vector<std::string>;

namespace {
RemoteDisplayHotSet visiting(const Ids& ids) {
    RemoteDisplayHotSet set;
    for (const std::string& id : ids) set.visit(id);
    return set;
}
}  // namespace

TEST(RemoteDisplayHotSet, VisitMovesTheDisplayToTheEnd) {
    RemoteDisplayHotSet set;
    EXPECT_EQ(set.current(), std::nullopt);
    set = visiting({"1", "2", "1"});
    EXPECT_EQ(set.visited, (Ids{"2", "1"}));
    EXPECT_EQ(set.current(), "1");
    set.visit("");
    EXPECT_EQ(set.visited, (Ids{"2", "1"}));
    set.visit("3");
    set.visit("2");
    EXPECT_EQ(set.visited, (Ids{"1", "3", "2"}));
    EXPECT_EQ(set.current(), "2");
}

TEST(RemoteDisplayHotSet, MaxHotCountPerBitrate) {
    constexpr auto unlimited = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t availableBps, expected;
    } cases[] = {
        {0, unlimited}, {-1, unlimited}, {std::numeric_limits<std::int64_t>::min(), unlimited},
        {1, 1}, {1'999'999, 1}, {2'000'000, 1}, {3'999'999, 1}, {4'000'000, 2}, {6'000'000, 3},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteDisplayHotSet::maxHotCount(c.availableBps), c.expected) << c.availableBps;
}

TEST(RemoteDisplayHotSet, EvictsTheOldestDisplaysTheBitrateCannotFeed) {
    const struct {
        std::int64_t availableBps;
        Ids evicted, kept;
    } cases[] = {
        {4'500'000, {"1"}, {"2", "3"}},
        {1'500'000, {"1", "2"}, {"3"}},
        {2'000'000, {"1", "2"}, {"3"}},
        {6'000'000, {}, {"1", "2", "3"}},
        {0, {}, {"1", "2", "3"}},
        {-5, {}, {"1", "2", "3"}},
    };
    for (const auto& c : cases) {
        RemoteDisplayHotSet set = visiting({"1", "2", "3"});
        EXPECT_EQ(set.evictIfCongested(c.availableBps), c.evicted) << c.availableBps;
        EXPECT_EQ(set.visited, c.kept) << c.availableBps;
        EXPECT_EQ(set.current(), "3") << c.availableBps;
    }
}

TEST(RemoteDisplayHotSet, NeverEvictsASingleOrMissingDisplay) {
    for (const std::int64_t bps : {std::int64_t{1}, std::int64_t{1'999'999}, std::int64_t{40'000'000}}) {
        RemoteDisplayHotSet single = visiting({"7"});
        EXPECT_EQ(single.evictIfCongested(bps), Ids{}) << bps;
        EXPECT_EQ(single.visited, Ids{"7"});
        RemoteDisplayHotSet empty;
        EXPECT_EQ(empty.evictIfCongested(bps), Ids{}) << bps;
    }
}
