/*
 * Checks that a slot overview survives a trip through JSON with its seven keys, that freshness
 * counts for equality, and that decoding throws JsonReadError when a key is missing or has the
 * wrong type.
 */
#include "ring/protocol/RingSlotOverview.h"

#include "LumorraCore/json/CanonicalJson.h"

#include <gtest/gtest.h>

namespace lumorra::ring {
namespace {

TEST(RingSlotOverviewTest, SevenKeysRoundTrip) {
    // 1700000000.125 has an exact binary value, so it prints and reads back without rounding.
    const RingSlotOverview overview{1, 3, 255, "", "Mac \xC3\xA9", true, 1700000000.125};
    const nlohmann::json encoded = overview.dictionary();
    EXPECT_EQ(core::writeCanonicalJson(encoded),
              R"({"boundMask":3,"flags":255,"fresh":true,"macName":"Mac é","observedAt":1700000000.125,"phoneName":"","selected":1})");
    EXPECT_EQ(RingSlotOverview::fromJson(core::JsonReader(encoded)), overview);

    RingSlotOverview stale = overview;
    stale.fresh = false;
    EXPECT_NE(stale, overview);
}

TEST(RingSlotOverviewTest, EveryKeyIsRequiredWithItsType) {
    const nlohmann::json good = RingSlotOverview{1, 3, 0, "P", "M", false, 5}.dictionary();
    // A null here means that the key is erased, not set to null.
    for (const auto& [key, value] : {std::pair<const char*, nlohmann::json>{"observedAt", nullptr},
                                     {"fresh", 1}, {"selected", 1.5}, {"phoneName", 3}, {"observedAt", "now"}}) {
        nlohmann::json spoiled = good;
        if (value.is_null()) {
            spoiled.erase(key);
        } else {
            spoiled[key] = value;
        }
        EXPECT_THROW(RingSlotOverview::fromJson(core::JsonReader(spoiled)), core::JsonReadError) << key;
    }
}

}  // namespace
}  // namespace lumorra::ring
