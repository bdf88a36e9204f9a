/*
 * Runs the relay health policy through timed samples and compares whole decisions. A sample is
 * first judged eligible (relayed path, content pending, zero frames encoded) and then checked for
 * a bad signal in the queue, the loss or the round trip. Degraded ticks add up within an episode,
 * and the second one asks for a single refresh. The tests fix what ends an episode, what merely
 * clears the count, and where the limits lie.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCRelayHealthPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using Policy = WebRTCRelayHealthPolicy;
using Decision = WebRTCRelayHealthPolicy::Decision;
using protocol::RemoteTransportPath;

core::ContinuousPoint at(std::chrono::seconds s) { return core::ContinuousPoint(s); }

// Relayed, pending content, nothing encoded, a high send queue.
Policy::Sample degradedTick(std::chrono::seconds s) {
    // The queue of 200 ms is the only signal here and is enough by itself; bitrate, loss and round
    // trip stay absent. Tests change one field to take away either the signal or the eligibility.
    return {.path = RemoteTransportPath::relay(), .sendQueueMs = 200.0, .encodedFrames = 0, .pendingContent = true, .now = at(s)};
}

// The values of a Decision are refresh, degraded, degradedSamples and a number that goes from 0 to
// 1 with the refresh. While that last one is 1, further degraded ticks raise the count but ask for
// nothing.
TEST(WebRTCRelayHealthPolicyTest, OneRefreshPerEpisodeAtTheSecondDegradedTick) {
    Policy policy;
    EXPECT_EQ(policy.consume(degradedTick(1s)), (Decision{false, true, 1, 0}));
    EXPECT_EQ(policy.consume(degradedTick(2s)), (Decision{true, true, 2, 1}));
    EXPECT_EQ(policy.consume(degradedTick(3s)), (Decision{false, true, 3, 1}));

    // A healthy tick inside the episode clears the count but not the refresh.
    Policy::Sample healthy = degradedTick(4s);
    // The tick stays eligible and only loses its signal, so the episode goes on. That is why the
    // count reaches 2 again at 6 s without a second refresh.
    healthy.sendQueueMs = 10.0;
    EXPECT_EQ(policy.consume(healthy), (Decision{false, false, 0, 1}));
    EXPECT_EQ(policy.consume(degradedTick(5s)), (Decision{false, true, 1, 1}));
    EXPECT_EQ(policy.consume(degradedTick(6s)), (Decision{false, true, 2, 1}));
}

TEST(WebRTCRelayHealthPolicyTest, EpisodeEndsAndAsksAgain) {
    struct Case {
        const char* name;
        Policy::Sample between;  // the tick after the first refresh
        std::chrono::seconds next;
        Decision betweenDecision;
    };
    Policy::Sample encoded = degradedTick(3s);
    encoded.encodedFrames = 1;
    Policy::Sample other = degradedTick(3s);
    other.path = RemoteTransportPath::tcpFallback();
    // The encoded frame ends the episode on a tick that is not degraded, so two more degraded
    // ticks are needed. The other two are degraded themselves and count as the first of the new
    // episode: 7 s is 5 s after the tick at 2 s, the count restarts at 1, and the tick at 8 s
    // already asks for a refresh.
    const Case cases[] = {
        {"one encoded frame", encoded, 4s, {false, false, 0, 0}},
        {"path change", other, 4s, {false, true, 1, 0}},
        // More than 3 s since the last eligible tick starts a new episode.
        {"gap", degradedTick(7s), 8s, {false, true, 1, 0}},
    };
    for (const Case& c : cases) {
        Policy policy;
        policy.consume(degradedTick(1s));
        ASSERT_TRUE(policy.consume(degradedTick(2s)).refresh) << c.name;
        EXPECT_EQ(policy.consume(c.between), c.betweenDecision) << c.name;
        Policy::Sample next = degradedTick(c.next);
        // Keeps the path of the tick before, since going back to relay would be another path
        // change and restart the count.
        next.path = c.between.path;
        if (c.betweenDecision.degraded) {
            EXPECT_EQ(policy.consume(next), (Decision{true, true, 2, 1})) << c.name;
        } else {
            EXPECT_EQ(policy.consume(next), (Decision{false, true, 1, 0})) << c.name;
            next.now = at(c.next + 1s);
            EXPECT_EQ(policy.consume(next), (Decision{true, true, 2, 1})) << c.name;
        }
    }

    // Exactly 3 s apart is still the same episode.
    Policy policy;
    policy.consume(degradedTick(1s));
    EXPECT_EQ(policy.consume(degradedTick(4s)), (Decision{true, true, 2, 1}));
}

// The direct rows have all signals bad, so only the path can make them healthy. A queue of 150 ms
// is enough alone, while loss and a round trip of 500 ms count only together with a low bitrate:
// 800'000 is low, 900'000 is not, and 0 or an absent value does not count as low.
TEST(WebRTCRelayHealthPolicyTest, EligibilityAndSignals) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::optional<RemoteTransportPath> path;
        std::optional<std::int64_t> bitrate;
        std::optional<double> loss;
        std::optional<double> rtt;
        std::optional<double> queue;
        std::optional<std::int64_t> encoded;
        bool pending;
        bool degraded;
    };
    const auto relay = RemoteTransportPath::relay();
    const Case cases[] = {
        {"p2p never eligible", RemoteTransportPath::p2p(), 100'000, 0.5, 900.0, 900.0, 0, true, false},
        {"lan never eligible", RemoteTransportPath::lan(), 100'000, 0.5, 900.0, 900.0, 0, true, false},
        {"no path is direct", std::nullopt, 100'000, 0.5, 900.0, 900.0, 0, true, false},
        {"tcp fallback is relayed", RemoteTransportPath::tcpFallback(), std::nullopt, std::nullopt, std::nullopt, 150.0, 0, true, true},
        {"no pending content", relay, 100'000, 0.5, 900.0, 900.0, 0, false, false},
        {"encoded frames absent", relay, 100'000, 0.5, 900.0, 900.0, std::nullopt, true, false},
        {"negative encoded frames", relay, 100'000, 0.5, 900.0, 900.0, -1, true, false},
        {"queue just below", relay, std::nullopt, std::nullopt, std::nullopt, 149.9, 0, true, false},
        {"infinite queue", relay, std::nullopt, std::nullopt, std::nullopt, inf, 0, true, false},
        {"loss, bitrate not low", relay, 1'000'000, 0.05, std::nullopt, std::nullopt, 0, true, false},
        {"loss, bitrate low", relay, 800'000, 0.05, std::nullopt, std::nullopt, 0, true, true},
        {"loss, bitrate zero", relay, 0, 0.05, std::nullopt, std::nullopt, 0, true, false},
        {"loss, bitrate absent", relay, std::nullopt, 0.05, std::nullopt, std::nullopt, 0, true, false},
        {"loss just below", relay, 500'000, 0.0199, std::nullopt, std::nullopt, 0, true, false},
        {"loss NaN", relay, 500'000, nan, std::nullopt, std::nullopt, 0, true, false},
        {"loss with low rtt", relay, 500'000, 0.05, 40.0, std::nullopt, 0, true, true},
        {"rtt 500, bitrate low, no loss", relay, 500'000, 0.0, 500.0, std::nullopt, 0, true, true},
        {"rtt 499", relay, 500'000, 0.0, 499.0, std::nullopt, 0, true, false},
        {"rtt 500, bitrate high", relay, 900'000, 0.0, 500.0, std::nullopt, 0, true, false},
        {"infinite rtt counts as absent", relay, 500'000, 0.0, inf, std::nullopt, 0, true, false},
    };
    for (const Case& c : cases) {
        Policy policy;
        const Decision decision = policy.consume({.path = c.path,
                                                  .availableBitrateBps = c.bitrate,
                                                  .packetLossFraction = c.loss,
                                                  .roundTripTimeMs = c.rtt,
                                                  .sendQueueMs = c.queue,
                                                  .encodedFrames = c.encoded,
                                                  .pendingContent = c.pending,
                                                  .now = at(1s)});
        EXPECT_EQ(decision.degraded, c.degraded) << c.name;
        EXPECT_EQ(decision.degradedSamples, c.degraded ? 1 : 0) << c.name;
        // A single tick on a fresh policy has a count of at most 1, and a refresh needs 2.
        EXPECT_FALSE(decision.refresh) << c.name;
    }
}

TEST(WebRTCRelayHealthPolicyTest, AnAbsentPathKeepsTheStoredOne) {
    Policy policy;
    policy.consume(degradedTick(1s));
    Policy::Sample noPath = degradedTick(2s);
    // On a fresh policy a missing path is treated as direct and is not eligible. Here the relay
    // path from the first tick still applies, so the count goes on to 2.
    noPath.path.reset();
    EXPECT_EQ(policy.consume(noPath), (Decision{true, true, 2, 1}));
    EXPECT_EQ(policy.path(), RemoteTransportPath::relay());
}

TEST(WebRTCRelayHealthPolicyTest, TheCountStopsAt600) {
    Policy policy;
    // Ticks 1 s apart stay within the 3 s limit, so all of them belong to one episode. The count
    // stays at 600 from there on, and the refresh of tick 2 is not repeated.
    for (int i = 1; i <= 605; ++i) policy.consume(degradedTick(std::chrono::seconds(i)));
    EXPECT_EQ(policy.consume(degradedTick(606s)), (Decision{false, true, 600, 1}));
}

}  // namespace
}  // namespace lumorra::webrtc
