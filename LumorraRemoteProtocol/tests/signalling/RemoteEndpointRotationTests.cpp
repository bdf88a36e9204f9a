#include "LumorraRemoteProtocol/signalling/RemoteEndpointRotation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lumorra::protocol::RemoteEndpointFailureKind;
using lumorra::protocol::RemoteEndpointRotation;
using Kind = RemoteEndpointFailureKind;

const std::string kPrimary = "https://primary.lumorra.test";
const std::string kBackup = "https://backup.lumorra.test";
const std::string kThird = "https://third.lumorra.test";

RemoteEndpointRotation pair() { return RemoteEndpointRotation({kPrimary, kBackup}); }

TEST(RemoteEndpointRotation, ReprobeIntervalGrowsToItsMaximumAndResetsOnSuccess) {
    enum class Op { current, fail, succeed };
    struct Step {
        double now;
        Op op;
        std::string url;     // for fail and succeed
        bool changed;        // recordFailure's answer
        std::string expect;  // current(now) after the step
    };
    const Step steps[] = {
        {1000, Op::fail, kPrimary, true, kBackup},  // rotation
        {1299, Op::current, "", false, kBackup},
        {1300, Op::current, "", false, kPrimary},  // probe from 1300 ...
        {1301, Op::current, "", false, kPrimary},  // ... until its outcome
        {1300, Op::fail, kPrimary, true, kBackup},
        {1899, Op::current, "", false, kBackup},
        {1900, Op::current, "", false, kPrimary},
        {1900, Op::fail, kPrimary, true, kBackup},  // interval 600 -> 1200
        {3099, Op::current, "", false, kBackup},
        {3100, Op::current, "", false, kPrimary},
        {3100, Op::fail, kPrimary, true, kBackup},  // 1200 -> 1800
        {4899, Op::current, "", false, kBackup},
        {4900, Op::current, "", false, kPrimary},
        {4900, Op::fail, kPrimary, true, kBackup},  // stays at 1800
        {6699, Op::current, "", false, kBackup},
        {6700, Op::current, "", false, kPrimary},
        {6700, Op::succeed, kPrimary, false, kPrimary},  // back for good
        {7000, Op::fail, kPrimary, true, kBackup},
        {7299, Op::current, "", false, kBackup},
        {7300, Op::current, "", false, kPrimary},  // the interval is 300 again
    };
    auto rotation = pair();
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now);
        switch (s.op) {
            case Op::current: break;
            case Op::fail: EXPECT_EQ(rotation.recordFailure(Kind::notSent, s.url, s.now), s.changed); break;
            case Op::succeed: rotation.recordSuccess(s.url, s.now); break;
        }
        EXPECT_EQ(rotation.current(s.now), s.expect);
    }
}

TEST(RemoteEndpointRotation, PrimaryIsLeftAfterOneNotSentOrTwoConsecutiveMaybeSent) {
    enum Event { maybe, notSent, ignored, success };
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool rotated;
    };
    const Case cases[] = {
        {"one maybe-sent", {maybe}, false},
        {"maybe, success, maybe", {maybe, success, maybe}, false},
        {"maybe, maybe", {maybe, maybe}, true},
        {"maybe, ignored, maybe", {maybe, ignored, maybe}, true},
        {"not sent", {notSent}, true},
        {"only ignored", {ignored, ignored, ignored}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rotation = pair();
        bool changed = false;
        for (Event e : c.events) {
            switch (e) {
                case maybe: changed = rotation.recordFailure(Kind::maybeSent, kPrimary, 10); break;
                case notSent: changed = rotation.recordFailure(Kind::notSent, kPrimary, 10); break;
                case ignored: changed = rotation.recordFailure(Kind::ignored, kPrimary, 10); break;
                case success: rotation.recordSuccess(kPrimary, 10); changed = false; break;
            }
        }
        EXPECT_EQ(changed, c.rotated);
        EXPECT_EQ(rotation.activeIndex(), c.rotated ? 1 : 0);
    }
}

TEST(RemoteEndpointRotation, OneElementListNeverRotates) {
    RemoteEndpointRotation rotation({kPrimary});
    for (Kind kind : {Kind::notSent, Kind::maybeSent, Kind::maybeSent, Kind::ignored}) {
        EXPECT_FALSE(rotation.recordFailure(kind, kPrimary, 5));
        EXPECT_EQ(rotation.current(1e6), kPrimary);
    }
}

TEST(RemoteEndpointRotation, LateOutcomesOfEndpointsNotInUseChangeNothing) {
    auto rotation = RemoteEndpointRotation({kPrimary, kBackup, kThird});
    ASSERT_TRUE(rotation.recordFailure(Kind::notSent, kPrimary, 100));
    ASSERT_TRUE(rotation.recordFailure(Kind::notSent, kBackup, 100));
    ASSERT_EQ(rotation.current(100), kThird);
    const auto before = rotation;
    EXPECT_FALSE(rotation.recordFailure(Kind::notSent, kPrimary, 150));  // primary, but no probe runs
    EXPECT_FALSE(rotation.recordFailure(Kind::maybeSent, kBackup, 150));
    EXPECT_FALSE(rotation.recordFailure(Kind::notSent, "https://unknown.lumorra.test", 150));
    rotation.recordSuccess(kBackup, 150);
    rotation.recordSuccess("not a url at all %%", 150);
    EXPECT_EQ(rotation, before);
}

TEST(RemoteEndpointRotation, IgnoredOutcomeLeavesAProbeRunning) {
    auto rotation = pair();
    ASSERT_TRUE(rotation.recordFailure(Kind::notSent, kPrimary, 0));
    ASSERT_EQ(rotation.current(300), kPrimary);
    EXPECT_FALSE(rotation.recordFailure(Kind::ignored, kPrimary, 301));
    EXPECT_TRUE(rotation.probingPrimary());
    EXPECT_EQ(rotation.current(302), kPrimary);
    // A success of the backup in the meantime does not end the probe either.
    rotation.recordSuccess(kBackup, 303);
    EXPECT_EQ(rotation.current(304), kPrimary);
}

TEST(RemoteEndpointRotation, FailureOfTheBackupWrapsToThePrimaryWithTheIntervalReset) {
    auto rotation = pair();
    ASSERT_TRUE(rotation.recordFailure(Kind::notSent, kPrimary, 1000));
    ASSERT_EQ(rotation.current(1300), kPrimary);
    ASSERT_TRUE(rotation.recordFailure(Kind::maybeSent, kPrimary, 1300));  // probe failed: 600
    ASSERT_FALSE(rotation.recordFailure(Kind::maybeSent, kBackup, 1400));
    ASSERT_TRUE(rotation.recordFailure(Kind::maybeSent, kBackup, 1401));
    EXPECT_EQ(rotation.activeIndex(), 0);
    EXPECT_EQ(rotation, pair());  // the state of a fresh start
    ASSERT_TRUE(rotation.recordFailure(Kind::notSent, kPrimary, 1500));
    EXPECT_EQ(rotation.current(1799), kBackup);
    EXPECT_EQ(rotation.current(1800), kPrimary);
}

TEST(RemoteEndpointRotation, EndpointIsHostAndPortWhateverTheSchemeOrPath) {
    struct Case {
        std::string url;
        bool isPrimary;
    };
    const Case cases[] = {
        {"wss://primary.lumorra.test/api/v1/remote/signal?sessionId=1", true},
        {"http://primary.lumorra.test", true},
        {"https://primary.lumorra.test:443", false},  // an explicit port is not an absent one
        {"https://PRIMARY.lumorra.test", false},      // host texts are compared exactly
        {"https://other.lumorra.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto rotation = pair();
        EXPECT_EQ(rotation.recordFailure(Kind::notSent, c.url, 1), c.isPrimary);
    }
    RemoteEndpointRotation ports({"https://[::1]:8443", "https://[::1]:9443"});
    EXPECT_TRUE(ports.recordFailure(Kind::notSent, "wss://[::1]:8443/room", 1));
    EXPECT_EQ(ports.current(1), "https://[::1]:9443");
}

TEST(RemoteEndpointRotationDeathTest, EmptyListStopsTheProcess) {
    EXPECT_DEATH(RemoteEndpointRotation({}), "empty");
}

}  // namespace
