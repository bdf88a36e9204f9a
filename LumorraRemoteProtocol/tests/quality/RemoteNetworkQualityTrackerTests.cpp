#include "LumorraRemoteProtocol/quality/RemoteNetworkQualityTracker.h"

#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>

using namespace lumorra::protocol;
using lumorra::core::UptimePoint;
using Level = RemoteNetworkQualityLevel;
using namespace std::chrono_literals;

namespace {

// One measurement per level; `invalid` has no level.
enum class Sample { poor, fair, good, excellent, invalid };

struct Measurement {
    double rtt, loss;
};

Measurement measurement(Sample sample) {
    switch (sample) {
        case Sample::poor: return {300, 0};
        case Sample::fair: return {200, 0};
        case Sample::good: return {100, 0};
        case Sample::excellent: return {10, 0};
        case Sample::invalid: return {-1, 0};
    }
    return {-1, 0};
}

UptimePoint at(std::chrono::milliseconds ms) { return UptimePoint(ms); }

struct Step {
    Sample sample;
    std::optional<Level> shown;
};

// Feeds the steps one second apart, starting at 1 s, and checks what is shown after each.
void expectSequence(RemoteNetworkQualityTracker& tracker, std::initializer_list<Step> steps, const char* name) {
    std::chrono::milliseconds now = 1s;
    int index = 0;
    for (const Step& step : steps) {
        const Measurement m = measurement(step.sample);
        EXPECT_EQ(tracker.ingest(m.rtt, m.loss, at(now)), step.shown) << name << ", step " << index;
        EXPECT_EQ(tracker.level(), step.shown) << name << ", step " << index;
        now += 1s;
        ++index;
    }
}

}  // namespace

TEST(RemoteNetworkQualityTracker, UpgradesNeedAStreakOfOneBetterLevel) {
    using S = Sample;
    const struct {
        const char* name;
        std::int64_t required;
        std::initializer_list<Step> steps;
    } cases[] = {
        {"first sample is taken", 3, {{S::good, Level::good}}},
        {"three goods promote", 3,
         {{S::poor, Level::poor}, {S::good, Level::poor}, {S::good, Level::poor}, {S::good, Level::good}}},
        {"a changed candidate restarts the streak", 3,
         {{S::poor, Level::poor},
          {S::good, Level::poor},
          {S::excellent, Level::poor},
          {S::good, Level::poor},
          {S::good, Level::poor},
          {S::good, Level::good}}},
        {"an equal sample clears the candidate", 3,
         {{S::good, Level::good},
          {S::excellent, Level::good},
          {S::excellent, Level::good},
          {S::good, Level::good},
          {S::excellent, Level::good},
          {S::excellent, Level::good},
          {S::excellent, Level::excellent}}},
        {"a worse sample clears the candidate", 2,
         {{S::fair, Level::fair}, {S::excellent, Level::fair}, {S::poor, Level::poor}, {S::excellent, Level::poor},
          {S::excellent, Level::excellent}}},
        {"worse is shown at once", 3, {{S::excellent, Level::excellent}, {S::poor, Level::poor}}},
        {"an invalid sample neither counts nor breaks the streak", 2,
         {{S::poor, Level::poor}, {S::good, Level::poor}, {S::invalid, Level::poor}, {S::good, Level::good}}},
        {"invalid first sample shows nothing", 2, {{S::invalid, std::nullopt}, {S::fair, Level::fair}}},
        {"zero counts as one", 0, {{S::poor, Level::poor}, {S::fair, Level::fair}, {S::excellent, Level::excellent}}},
        {"negative counts as one", -4, {{S::poor, Level::poor}, {S::good, Level::good}}},
    };
    for (const auto& c : cases) {
        RemoteNetworkQualityTracker tracker(c.required);
        expectSequence(tracker, c.steps, c.name);
    }
    EXPECT_EQ(RemoteNetworkQualityTracker(-4).requiredUpgradeSamples(), 1);
}

TEST(RemoteNetworkQualityTracker, ForgetsTheLevelFiveSecondsAfterTheLastValidSample) {
    RemoteNetworkQualityTracker tracker(3);
    tracker.ingest(300, 0, at(10s));  // poor
    EXPECT_EQ(tracker.expire(at(14999ms)), Level::poor);
    EXPECT_EQ(tracker.expire(at(9s)), Level::poor);  // an earlier time expires nothing
    EXPECT_EQ(tracker.expire(at(15s)), std::nullopt);

    // A sample 5 s or more after the last valid one starts from no level, so a better level shows
    // at once.
    tracker.ingest(300, 0, at(20s));
    EXPECT_EQ(tracker.ingest(10, 0, at(25s)), Level::excellent);

    // Invalid measurements do not keep the level alive.
    tracker.ingest(300, 0, at(30s));
    EXPECT_EQ(tracker.ingest(-1, 0, at(33s)), Level::poor);
    EXPECT_EQ(tracker.ingest(-1, 0, at(35s)), std::nullopt);
}

TEST(RemoteNetworkQualityTracker, ExpiryClearsAPendingUpgrade) {
    RemoteNetworkQualityTracker tracker(2);
    tracker.ingest(300, 0, at(0s));
    EXPECT_EQ(tracker.ingest(10, 0, at(4s)), Level::poor);  // candidate excellent, streak 1
    EXPECT_EQ(tracker.ingest(200, 0, at(9s)), Level::fair);  // expired: fair is new, not a streak
    EXPECT_EQ(tracker.ingest(10, 0, at(10s)), Level::fair);
    EXPECT_EQ(tracker.ingest(10, 0, at(11s)), Level::excellent);
}

TEST(RemoteNetworkQualityTracker, ResetKeepsTheRequiredCount) {
    RemoteNetworkQualityTracker tracker(2);
    tracker.ingest(300, 0, at(0s));
    tracker.ingest(10, 0, at(1s));
    tracker.reset();
    EXPECT_EQ(tracker, RemoteNetworkQualityTracker(2));
    EXPECT_EQ(tracker.level(), std::nullopt);
}

TEST(RemoteNetworkQualityTracker, RunsOnTheKitClock) {
    lumorra::testing::ManualClock clock;
    RemoteNetworkQualityTracker tracker(1);
    tracker.ingest(100, 0, clock.uptime());
    clock.advance(4999ms);
    EXPECT_EQ(tracker.expire(clock.uptime()), Level::good);
    clock.advance(1ms);
    EXPECT_EQ(tracker.expire(clock.uptime()), std::nullopt);
}
