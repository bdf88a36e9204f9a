#include "LumorraRemoteMac/privacy/HostShortcutScreenLocker.h"

#include "LumorraRemoteMac/input/HostEventPoster.h"
#include "LumorraRemoteMac/input/HostInjectedKeyLedger.h"
#include "LumorraRemoteMac/input/HostInputError.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/capture/ScriptedWindowServer.h"
#include "LumorraPlatform/testing/input/RecordingInputEventSink.h"

#include <gtest/gtest.h>

#include <functional>
#include <chrono>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using lumorra::testing::TestTask;
using protocol::RemoteKeyModifiers;

// Records the keys and fails the post with the given index.
class KeyRecorder final : public HostEventPosting {
public:
    core::asio::awaitable<HostPoint> pointerLocation() override { co_return HostPoint{}; }
    core::asio::awaitable<void> post(HostPostedEvent event) override {
        const auto index = keys.size();
        keys.push_back(std::get<HostPostedEvent::Key>(event.value));
        if (failing && *failing == index) throw HostInputError::invalidEvent();
        co_return;
    }
    std::vector<HostPostedEvent::Key> keys;
    std::optional<std::size_t> failing;
};

class HostShortcutScreenLockerTest : public ::testing::Test {
protected:
    HostShortcutScreenLocker make(std::shared_ptr<HostEventPosting> poster) {
        return HostShortcutScreenLocker(
            runtime.workers(),
            [this] {
                ++checks;
                return lockedNow();
            },
            [this] { return trusted; }, HostShortcutScreenLocker::shortcut(std::move(poster)), clock);
    }
    HostScreenLockOutcome run(HostShortcutScreenLocker& locker) {
        start = clock.continuous();
        TestTask<HostScreenLockOutcome> task(runtime.main(), locker.lockScreen());
        clock.runUntilIdle();
        clock.advance(10s);
        EXPECT_TRUE(task.done());
        return task.value();
    }

    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    std::shared_ptr<KeyRecorder> recorder = std::make_shared<KeyRecorder>();
    std::function<bool()> lockedNow = [] { return false; };
    bool trusted = true;
    int checks = 0;
    core::ContinuousPoint start;
};

TEST_F(HostShortcutScreenLockerTest, NothingIsPostedWhenLockedOrUntrusted) {
    auto locker = make(recorder);
    lockedNow = [] { return true; };
    EXPECT_EQ(run(locker), HostScreenLockOutcome::alreadyLocked);
    lockedNow = [] { return false; };
    trusted = false;
    EXPECT_EQ(run(locker), HostScreenLockOutcome::accessibilityUnavailable);
    EXPECT_TRUE(recorder->keys.empty());
}

TEST_F(HostShortcutScreenLockerTest, TheOutcomeComesFromTheChecksAfterTheShortcut) {
    struct Case {
        const char* name;
        std::function<bool()> locked;
        HostScreenLockOutcome outcome;
        int checks;  // before, right after the keys, then one per sleep
        core::Duration elapsed;
    };
    const std::vector<Case> cases{
        {"right after the keys", [this] { return recorder->keys.size() == 6; }, HostScreenLockOutcome::locked, 2, 0ms},
        {"after 1.2 s", [this] { return clock.continuous() - start >= 1200ms; }, HostScreenLockOutcome::locked, 14,
         1200ms},
        {"never", [] { return false; }, HostScreenLockOutcome::notConfirmed, 32, 3000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        checks = 0;
        recorder->keys.clear();
        lockedNow = c.locked;
        auto locker = make(recorder);
        start = clock.continuous();
        TestTask<HostScreenLockOutcome> task(runtime.main(), locker.lockScreen());
        clock.runUntilIdle();
        while (!task.done() && clock.continuous() - start < 10s) clock.advance(100ms);
        ASSERT_TRUE(task.done());
        EXPECT_EQ(task.value(), c.outcome);
        EXPECT_EQ(recorder->keys.size(), 6u);
        EXPECT_EQ(checks, c.checks);
        EXPECT_EQ(clock.continuous() - start, c.elapsed);
    }
}

TEST_F(HostShortcutScreenLockerTest, ACancelledCallerStillGetsAnOutcomeWithoutWaiting) {
    lockedNow = [] { return false; };
    auto locker = make(recorder);
    start = clock.continuous();
    TestTask<HostScreenLockOutcome> task(runtime.main(), locker.lockScreen());
    task.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), HostScreenLockOutcome::notConfirmed);
    EXPECT_EQ(clock.continuous(), start);
}

TEST_F(HostShortcutScreenLockerTest, AFailedKeyStillLetsTheOthersOut) {
    recorder->failing = 1;  // the Command key-down
    auto locker = make(recorder);
    EXPECT_EQ(run(locker), HostScreenLockOutcome::notConfirmed);
    const auto control = RemoteKeyModifiers::control();
    const auto both = control | RemoteKeyModifiers::command();
    const std::vector<HostPostedEvent::Key> expected{
        {59, true, control}, {55, true, both},     {12, true, both},
        {12, false, both},   {55, false, control}, {59, false, RemoteKeyModifiers{}},
    };
    EXPECT_EQ(recorder->keys, expected);
}

TEST_F(HostShortcutScreenLockerTest, TheKeyDownsOfAnUnmarkedPosterAreInTheLedger) {
    auto sink = std::make_shared<lumorra::testing::RecordingInputEventSink>();
    auto poster = HostEventPoster::create(runtime.workers(), sink,
                                          std::make_shared<lumorra::testing::ScriptedWindowServer>(), std::nullopt,
                                          clock);
    clock.advance(100s);  // past any earlier entry
    for (const std::uint16_t key : {59, 55, 12}) {
        EXPECT_FALSE(HostInjectedKeyLedger::wasInjected(key, 0.75, HostInjectedKeyLedger::uptimeSeconds(clock)));
    }
    auto locker = make(poster);
    lockedNow = [&] { return sink->posted().size() == 6; };
    TestTask<HostScreenLockOutcome> task(runtime.main(), locker.lockScreen());
    clock.runUntilIdle();
    clock.advance(100ms);
    ASSERT_TRUE(task.done());
    EXPECT_EQ(task.value(), HostScreenLockOutcome::locked);
    EXPECT_EQ(sink->posted().size(), 6u);
    for (const auto& posted : sink->posted()) EXPECT_NE(posted.event.userData, HostEventPoster::agentControlMark);
    for (const std::uint16_t key : {59, 55, 12}) {
        EXPECT_TRUE(HostInjectedKeyLedger::wasInjected(key, 0.75, HostInjectedKeyLedger::uptimeSeconds(clock)));
    }
}

class CountingLockRequest final : public platform::ScreenLockRequest {
public:
    bool requestLock() override {
        ++requests;
        return false;
    }
    int requests = 0;
};

TEST_F(HostShortcutScreenLockerTest, TheSystemFormAsksOnceAndTrustsOnlyTheSessionFlag) {
    auto windowServer = std::make_shared<lumorra::testing::ScriptedWindowServer>();
    auto permissions = std::make_shared<lumorra::testing::FixedHostPermissions>(
        platform::HostPermissionSnapshot{false, true});
    auto request = std::make_shared<CountingLockRequest>();
    const auto locker = HostShortcutScreenLocker::system(runtime.workers(), windowServer, permissions, request, clock);
    EXPECT_EQ(run(*locker), HostScreenLockOutcome::notConfirmed);  // a refused request is not a lock
    EXPECT_EQ(request->requests, 1);
    windowServer->session = platform::SessionDictionary{{"CGSSessionScreenIsLocked", true}};
    EXPECT_EQ(run(*locker), HostScreenLockOutcome::alreadyLocked);
    EXPECT_EQ(request->requests, 1);
}

TEST(HostScreenLockOutcomeTest, RawTextsRoundTrip) {
    for (const auto& [outcome, text] : std::vector<std::pair<HostScreenLockOutcome, std::string>>{
             {HostScreenLockOutcome::locked, "locked"},
             {HostScreenLockOutcome::alreadyLocked, "already_locked"},
             {HostScreenLockOutcome::accessibilityUnavailable, "accessibility_unavailable"},
             {HostScreenLockOutcome::notConfirmed, "not_confirmed"}}) {
        EXPECT_EQ(toRawText(outcome), text);
        EXPECT_EQ(hostScreenLockOutcomeFromRawText(text), outcome);
    }
    EXPECT_FALSE(hostScreenLockOutcomeFromRawText("Locked"));
}

}  // namespace
}  // namespace lumorra::host
