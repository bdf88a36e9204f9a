/*
 * Feeds the pending content policy scripted sequences of source snapshots and encoded frame
 * counts, and checks after each tick whether new source content still waits for an encoded frame.
 * The policy carries state from one tick to the next, so order within a case matters, while each
 * case starts afresh from its own seed.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoPendingContentPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace lumorra::webrtc {
namespace {

using Policy = WebRTCVideoPendingContentPolicy;
using Snapshot = WebRTCVideoSourceDemandSnapshot;

TEST(WebRTCVideoPendingContentPolicyTest, TicksInOrder) {
    struct Tick {
        Snapshot source;
        std::optional<std::int64_t> encoded;
        bool pending;
    };
    struct Case {
        const char* name;
        Snapshot seed;
        std::vector<Tick> ticks;
    };
    // Snapshots list updates, revision and baseline in that order. When the revision changes,
    // content is judged against the new baseline instead of the previous count: 14 updates over
    // baseline 12 are pending, 12 over 12 are not.
    const Case cases[] = {
        {"new content persists until a frame",
         {10, 1, 0},
         {{{12, 1, 0}, 0, true}, {{12, 1, 0}, 0, true}, {{12, 1, 0}, 1, false}, {{12, 1, 0}, 0, false}}},
        {"no new content", {10, 1, 0}, {{{10, 1, 0}, 0, false}}},
        {"encoded absent or negative clears",
         {10, 1, 0},
         {{{11, 1, 0}, std::nullopt, false}, {{12, 1, 0}, -1, false}, {{12, 1, 0}, 0, false}}},
        {"counter going back resets",
         {10, 1, 0},
         {{{12, 1, 0}, 0, true}, {{5, 1, 0}, 0, false}, {{5, 1, 0}, 0, false}, {{6, 1, 0}, 0, true}}},
        {"new revision with baseline equal to updates",
         {10, 1, 0},
         {{{12, 1, 0}, 0, true}, {{12, 2, 12}, 0, false}, {{12, 2, 12}, 0, false}, {{13, 2, 12}, 0, true}}},
        {"new revision with content after its baseline", {10, 1, 0}, {{{14, 2, 12}, 0, true}}},
        {"new revision with baseline above updates",
         {10, 1, 0},
         {{{8, 2, 9}, 0, false}, {{8, 2, 9}, 0, false}, {{9, 2, 9}, 0, true}}},
        {"revision wraps", {10, ~std::uint64_t{0}, 0}, {{{12, 0, 11}, 0, true}}},
    };
    for (const Case& c : cases) {
        Policy policy(c.seed);
        int index = 0;
        for (const Tick& tick : c.ticks) {
            EXPECT_EQ(policy.consume(tick.source, tick.encoded), tick.pending) << c.name << " tick " << index;
            // The remembered count and revision follow the source even on ticks that clear or
            // reset, so the next comparison starts from them: once 12 has fallen to 5, a count of
            // 6 is new content.
            EXPECT_EQ(policy.previousCount(), tick.source.updates) << c.name << " tick " << index;
            EXPECT_EQ(policy.previousRevision(), tick.source.revision) << c.name << " tick " << index;
            ++index;
        }
    }
}

TEST(WebRTCVideoPendingContentPolicyTest, ADefaultPolicyCountsFromZero) {
    Policy policy;
    EXPECT_TRUE(policy.consume({3, 0, 0}, 0));
}

}  // namespace
}  // namespace lumorra::webrtc
