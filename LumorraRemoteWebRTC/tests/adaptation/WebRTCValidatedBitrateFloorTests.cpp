/*
 * Checks how a bitrate floor is derived from readings taken under clean conditions. Each tick may
 * be accepted as a reading, marked as pressured, or neither; the floor follows the best reading
 * still held and falls back to 300'000 when there is none. Pressure, a path change, a long gap and
 * age each take readings away, and the tests separate these causes by timing.
 */
#include "LumorraRemoteWebRTC/adaptation/WebRTCValidatedBitrateFloor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace lumorra::webrtc {
namespace {

using namespace std::chrono_literals;
using Floor = WebRTCValidatedBitrateFloor;
using protocol::RemoteTransportPath;

core::ContinuousPoint at(std::chrono::seconds s) { return core::ContinuousPoint(s); }

Floor::Signals clean(std::chrono::seconds s, std::int64_t bps, double rtt = 40) {
    return {.availableBps = bps, .loss = 0.0, .roundTripTimeMs = rtt, .path = RemoteTransportPath::p2p(), .now = at(s)};
}

// A quarter of the best reading is rounded down to a step of 250'000 and kept between 300'000 and
// 1'500'000. So 3'999'999 gives 999'999 and then 750'000, 7'000'000 is capped, and 1'300'000 gives
// 325'000, then 250'000, and is raised to 300'000.
TEST(WebRTCValidatedBitrateFloorTest, TheFloorIsAQuarterOfTheBestCleanReadingInSteps) {
    struct Case {
        std::int64_t available;
        std::int64_t floor;
    };
    const Case cases[] = {
        {4'000'000, 1'000'000}, {7'000'000, 1'500'000}, {1'300'000, 300'000}, {2'000'000, 500'000},
        {3'999'999, 750'000},   {1'000'000, 300'000},   {1, 300'000},
    };
    for (const Case& c : cases) {
        Floor floor;
        EXPECT_EQ(floor.consume(clean(0s, c.available)), c.floor) << c.available;
        EXPECT_EQ(floor.estimates().size(), 1u) << c.available;
    }

    // The best reading counts, not the last.
    Floor floor;
    floor.consume(clean(0s, 7'000'000));
    EXPECT_EQ(floor.consume(clean(1s, 2'000'000)), 1'500'000);
}

// With a best round trip of 40 ms the limit is 40 × 1.5 + 100 = 160 ms. Exactly 160 is still
// accepted; 160.1 is pressure and its reading is not stored.
TEST(WebRTCValidatedBitrateFloorTest, ARoundTripSpikeIsMoreThanHalfAgainTheBestPlus100Ms) {
    Floor calm;
    calm.consume(clean(0s, 4'000'000, 40));
    calm.consume(clean(1s, 4'000'000, 160));
    EXPECT_EQ(calm.pressureHistory(), 0);
    EXPECT_EQ(calm.estimates().size(), 2u);

    Floor spiked;
    spiked.consume(clean(0s, 4'000'000, 40));
    spiked.consume(clean(1s, 4'000'000, 160.1));
    EXPECT_EQ(spiked.pressureHistory(), 1);
    EXPECT_EQ(spiked.estimates().size(), 1u);
    EXPECT_EQ(spiked.lastRttMs(), 160.1);

    // The same value again is the same measurement: no spike, however high.
    spiked.consume(clean(2s, 4'000'000, 160.1));
    // The 2 is not a count of pressured ticks. The history behaves like shifted bits with the
    // newest lowest, so a calm tick turns 1 into binary 10.
    EXPECT_EQ(spiked.pressureHistory(), 2);
    EXPECT_EQ(spiked.estimates().size(), 2u);

    // An invalid round trip is no spike, is not accepted and leaves the last one alone.
    spiked.consume({.availableBps = 4'000'000, .loss = 0.0, .roundTripTimeMs = 0, .now = at(3s)});
    EXPECT_EQ(spiked.lastRttMs(), 160.1);
    EXPECT_EQ(spiked.estimates().size(), 2u);
}

// Pressure at 0 s and 2 s with a clean tick between makes two of three. Trust ends until 2 s + 10
// s = 12 s, the stored readings go and the history starts from zero.
TEST(WebRTCValidatedBitrateFloorTest, TwoPressuredTicksOfThreeSuspendTrustForTenSeconds) {
    Floor floor;
    Floor::Signals lossy = clean(0s, 4'000'000);
    lossy.loss = 0.05;
    EXPECT_EQ(floor.consume(lossy), 300'000);
    EXPECT_EQ(floor.consume(clean(1s, 4'000'000)), 1'000'000);
    lossy.now = at(2s);
    EXPECT_EQ(floor.consume(lossy), 300'000);
    EXPECT_EQ(floor.suspendedUntil(), at(12s));
    EXPECT_TRUE(floor.estimates().empty());
    EXPECT_EQ(floor.roundTrips().size(), 1u);
    EXPECT_EQ(floor.pressureHistory(), 0);

    // Clean readings are not even stored during the suspension. The end is exclusive: the tick at
    // 12 s counts again and sets the floor alone.
    for (auto s = 3s; s < 12s; s += 1s) {
        EXPECT_EQ(floor.consume(clean(s, 4'000'000)), 300'000) << s.count();
        EXPECT_TRUE(floor.estimates().empty()) << s.count();
    }
    EXPECT_EQ(floor.consume(clean(12s, 4'000'000)), 1'000'000);
}

// Acceptance and pressure are separate results. A missing or out-of-range loss gives neither, so
// 1.5 is not treated as heavy loss, while limited playout is pressure even with no loss.
TEST(WebRTCValidatedBitrateFloorTest, LossDecidesAcceptanceAndPressure) {
    struct Case {
        const char* name;
        std::optional<double> loss;
        bool playoutLimited;
        bool accepted;
        bool pressured;
    };
    const Case cases[] = {
        {"0.019999", 0.019999, false, true, false},
        {"0.02", 0.02, false, false, true},
        {"missing", std::nullopt, false, false, false},
        {"above 1", 1.5, false, false, false},
        {"negative", -0.1, false, false, false},
        {"playout limited", 0.0, true, false, true},
    };
    for (const Case& c : cases) {
        Floor floor;
        floor.consume({.availableBps = 4'000'000, .loss = c.loss, .roundTripTimeMs = 40, .playoutLimited = c.playoutLimited,
                       .now = at(0s)});
        EXPECT_EQ(floor.estimates().size(), c.accepted ? 1u : 0u) << c.name;
        EXPECT_EQ(floor.pressureHistory(), c.pressured ? 1 : 0) << c.name;
    }
}

TEST(WebRTCValidatedBitrateFloorTest, PathChangesGapsAndAgeForgetTheReadings) {
    Floor floor;
    EXPECT_EQ(floor.consume(clean(0s, 7'000'000)), 1'500'000);
    // An absent path keeps the readings; relay drops them before the tick is judged.
    EXPECT_EQ(floor.consume({.availableBps = 1'000'000, .loss = 0.0, .roundTripTimeMs = 40, .now = at(1s)}), 1'500'000);
    EXPECT_EQ(floor.consume({.availableBps = 2'000'000, .loss = 0.0, .roundTripTimeMs = 40,
                             .path = RemoteTransportPath::relay(), .now = at(2s)}),
              500'000);
    EXPECT_EQ(floor.path(), RemoteTransportPath::relay());

    // Exactly 5 s later the readings stay; more than 5 s later they are gone.
    Floor gapped;
    gapped.consume(clean(0s, 7'000'000));
    EXPECT_EQ(gapped.consume(clean(5s, 1'300'000)), 1'500'000);
    // The gap is 6 s here. The reading from 0 s is only 11 s old, so the gap drops it and not its
    // age.
    EXPECT_EQ(gapped.consume(clean(11s, 1'300'000)), 300'000);

    // A reading counts for 60 s.
    Floor aging;
    aging.consume(clean(0s, 7'000'000));
    // These ticks have no loss value and are not accepted, so the reading from 0 s is the only one
    // held. Coming every second, they also keep the 5 s gap rule out of play.
    for (auto s = 1s; s <= 60s; s += 1s) {
        ASSERT_EQ(aging.consume({.availableBps = 7'000'000, .roundTripTimeMs = 40, .path = RemoteTransportPath::p2p(),
                                 .now = at(s)}),
                  1'500'000)
            << s.count();
    }
    EXPECT_EQ(aging.consume({.availableBps = 7'000'000, .roundTripTimeMs = 40, .path = RemoteTransportPath::p2p(),
                             .now = at(61s)}),
              300'000);
}

}  // namespace
}  // namespace lumorra::webrtc
