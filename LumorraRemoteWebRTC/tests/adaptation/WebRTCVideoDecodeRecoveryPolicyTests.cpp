/*
 * Plays timelines of stalled video, with bytes arriving but no frame decoded, into the decode
 * recovery policy and compares the action of each tick. A stall first leads to refresh requests
 * spaced 3 s apart and, on a direct path, to one restart request. A decoded frame, an unusable
 * sample, a gap or a switch between direct and relayed paths resets that progress, and the tests
 * check when counting begins again.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCVideoDecodeRecoveryPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using Policy = WebRTCVideoDecodeRecoveryPolicy;
using Action = WebRTCVideoDecodeRecoveryPolicy::Action;
using protocol::RemoteTransportPath;

constexpr Action o = Action::none;
constexpr Action F = Action::requestRefresh;
constexpr Action R = Action::requestRestart;

core::ContinuousPoint at(std::chrono::milliseconds ms) { return core::ContinuousPoint(ms); }

// Bytes arriving, nothing decoded, one tick a second.
Policy::Sample stalled(int second, RemoteTransportPath path = RemoteTransportPath::p2p(), std::int64_t receivedFrames = 5) {
    // The interval of 1 s means the sample covers the second before its time stamp, which decides
    // where a stall is taken to start.
    return {.decodedFrames = 0,
            .receivedBytes = 4000,
            .intervalSeconds = 1.0,
            .path = std::move(path),
            .receivedFrames = receivedFrames,
            .now = at(std::chrono::seconds(second))};
}

// Both ends are included, so 1 to 14 gives 14 actions. The policy keeps its state between calls,
// which lets a test continue the same timeline after a disturbance.
std::vector<Action> run(Policy& policy, int from, int to, RemoteTransportPath path, std::int64_t receivedFrames,
                        std::int64_t bytes = 4000) {
    std::vector<Action> actions;
    for (int s = from; s <= to; ++s) {
        Policy::Sample sample = stalled(s, path, receivedFrames);
        sample.receivedBytes = bytes;
        actions.push_back(policy.consume(sample));
    }
    return actions;
}

// On a direct path refreshes come at 3 s, 6 s and 9 s, then one restart at 10 s and nothing more.
// A relayed path gets the refreshes but no restart, and with no received frames it gets no request
// although it is stalled. Without bytes there is no stall at all.
TEST(WebRTCVideoDecodeRecoveryPolicyTest, StallReactionsByPath) {
    struct Case {
        const char* name;
        RemoteTransportPath path;
        std::int64_t receivedFrames;
        std::int64_t bytes;
        std::vector<Action> actions;  // ticks at 1 s .. 14 s
        bool stalledAtEnd;
    };
    // The stall counts from the start of the first stalled interval (0 s), so 3 s have passed at the third tick.
    const Case cases[] = {
        {"direct", RemoteTransportPath::p2p(), 5, 4000, {o, o, F, o, o, F, o, o, F, R, o, o, o, o}, true},
        {"lan", RemoteTransportPath::lan(), 0, 4000, {o, o, F, o, o, F, o, o, F, R, o, o, o, o}, true},
        {"relay", RemoteTransportPath::relay(), 5, 4000, {o, o, F, o, o, F, o, o, F, o, o, o, o, o}, true},
        {"tcp fallback", RemoteTransportPath::tcpFallback(), 1, 4000, {o, o, F, o, o, F, o, o, F, o, o, o, o, o}, true},
        {"relay without received frames", RemoteTransportPath::relay(), 0, 4000, std::vector<Action>(14, o), true},
        {"relay without bytes", RemoteTransportPath::relay(), 5, 0, std::vector<Action>(14, o), false},
        {"direct without bytes", RemoteTransportPath::p2p(), 5, 0, std::vector<Action>(14, o), false},
    };
    for (const Case& c : cases) {
        Policy policy;
        EXPECT_EQ(run(policy, 1, 14, c.path, c.receivedFrames, c.bytes), c.actions) << c.name;
        EXPECT_EQ(policy.isStalled(), c.stalledAtEnd) << c.name;
    }
}

TEST(WebRTCVideoDecodeRecoveryPolicyTest, StallStartsAtTheStartOfTheInterval) {
    Policy policy;
    Policy::Sample first = stalled(10);
    // The stall is dated 10 s - 2.5 s = 7.5 s. At 10.4 s it has lasted 2.9 s, and at 11 s it has
    // lasted 3.5 s, which brings the first refresh.
    first.intervalSeconds = 2.5;
    EXPECT_EQ(policy.consume(first), o);
    EXPECT_EQ(policy.stalledSince(), at(7500ms));
    EXPECT_FALSE(policy.isStalled());
    // 2.9 s after the start: not yet.
    Policy::Sample second = stalled(10);
    second.now = at(10400ms);
    second.intervalSeconds = 0.4;
    EXPECT_EQ(policy.consume(second), o);
    EXPECT_EQ(policy.consume(stalled(11)), F);
    EXPECT_TRUE(policy.isStalled());
}

TEST(WebRTCVideoDecodeRecoveryPolicyTest, ADecodedFrameRearmsRefreshesAndRestart) {
    Policy policy;
    // The restart comes at 10 s, so it is already spent by 12 s. After the decoded frame the new
    // stall is dated 13 s, and the full sequence repeats with refreshes at 16 s, 19 s and 22 s and
    // a restart at 23 s.
    run(policy, 1, 12, RemoteTransportPath::p2p(), 5);
    ASSERT_TRUE(policy.restartRequested());

    Policy::Sample decoded = stalled(13);
    decoded.decodedFrames = 1;
    EXPECT_EQ(policy.consume(decoded), o);
    EXPECT_FALSE(policy.isStalled());
    EXPECT_EQ(policy.requests(), 0);
    EXPECT_EQ(run(policy, 14, 24, RemoteTransportPath::p2p(), 5), (std::vector<Action>{o, o, F, o, o, F, o, o, F, R, o}));
}

TEST(WebRTCVideoDecodeRecoveryPolicyTest, UnusableSamplesAndGapsReset) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::optional<std::int64_t> decoded;
        std::optional<std::int64_t> bytes;
        std::optional<double> interval;
        int second;  // of the disturbing tick, after stalled ticks at 1 s and 2 s
    };
    const Case cases[] = {
        {"decoded absent", std::nullopt, 4000, 1.0, 3},
        {"decoded negative", -1, 4000, 1.0, 3},
        {"bytes absent", 0, std::nullopt, 1.0, 3},
        {"bytes negative", 0, -1, 1.0, 3},
        {"interval absent", 0, 4000, std::nullopt, 3},
        {"interval zero", 0, 4000, 0.0, 3},
        {"interval over 2.5 s", 0, 4000, 2.51, 3},
        {"interval infinite", 0, 4000, inf, 3},
        {"interval NaN", 0, 4000, nan, 3},
        {"gap over 3 s", 0, 4000, 1.0, 6},
    };
    for (const Case& c : cases) {
        Policy policy;
        // The stall is dated 0 s, so an ordinary stalled tick at 3 s would ask for a refresh.
        // Getting none there shows that the sample reset the stall.
        run(policy, 1, 2, RemoteTransportPath::p2p(), 5);
        ASSERT_TRUE(policy.stalledSince()) << c.name;
        Policy::Sample sample = stalled(c.second);
        sample.decodedFrames = c.decoded;
        sample.receivedBytes = c.bytes;
        sample.intervalSeconds = c.interval;
        EXPECT_EQ(policy.consume(sample), o) << c.name;
        EXPECT_EQ(policy.stalledSince(), std::nullopt) << c.name;
        EXPECT_EQ(policy.lastSample(), std::nullopt) << c.name;
        // The stall is counted again from scratch.
        EXPECT_EQ(run(policy, c.second + 1, c.second + 3, RemoteTransportPath::p2p(), 5), (std::vector<Action>{o, o, F}))
            << c.name;
    }

    // Exactly 3 s between ticks is no gap; 2.5 s is a usable interval.
    Policy policy;
    // This tick dates the stall 0 s. The one at 4 s is exactly 3 s later, so the stall is kept and
    // has lasted 4 s.
    run(policy, 1, 1, RemoteTransportPath::p2p(), 5);
    Policy::Sample late = stalled(4);
    late.intervalSeconds = 2.5;
    EXPECT_EQ(policy.consume(late), F);
}

TEST(WebRTCVideoDecodeRecoveryPolicyTest, APathChangeResetsAndAnAbsentPathKeepsIt) {
    Policy policy;
    run(policy, 1, 3, RemoteTransportPath::p2p(), 5);
    EXPECT_EQ(policy.requests(), 1);

    // lan is still direct: nothing changes.
    EXPECT_EQ(policy.consume(stalled(4, RemoteTransportPath::lan())), o);
    EXPECT_EQ(policy.requests(), 1);

    Policy::Sample noPath = stalled(5);
    // With no path in the sample the last known kind, direct, stays in force and the request count
    // is kept.
    noPath.path.reset();
    EXPECT_EQ(policy.consume(noPath), o);
    EXPECT_EQ(policy.requests(), 1);
    EXPECT_FALSE(policy.relayPath());

    // The second refresh would be due at 6 s, but the change from direct to relay resets first.
    // Unlike an unusable sample, this tick already opens the new stall, dated 6 s - 1 s = 5 s.
    EXPECT_EQ(policy.consume(stalled(6, RemoteTransportPath::relay())), o);
    EXPECT_TRUE(policy.relayPath());
    EXPECT_EQ(policy.requests(), 0);
    EXPECT_EQ(policy.stalledSince(), at(5s));
}

}  // namespace
}  // namespace lumorra::webrtc
