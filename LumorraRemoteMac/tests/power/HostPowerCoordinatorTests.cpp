/*
 * Runs a HostPowerCoordinator against in-memory fakes and checks the keep-awake level, the
 * assertions held and the delayed screen lock. Tests set the fakes' public fields, build the
 * coordinator with make(), then report hosting, claims and ends in the order a host would. The
 * coordinator reads mode, lock switch and power through the fakes, so a changed field shows only
 * once a call, a timer or a notification makes it look again. Grace periods and polling run on the
 * manual clock, so tests can stop one second before a deadline and then cross it.
 */
#include "LumorraRemoteMac/power/HostPowerCoordinator.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/notifications/RecordingDistributedNotificationCenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using lumorra::testing::ManualClock;
using protocol::RemoteHostKeepAwakeLevel;
using protocol::RemoteHostKeepAwakeMode;
using Decision = protocol::RemoteHostSessionEndLockDecision;

class FakeBackend final : public HostPowerAssertionBackend {
public:
    // Ids start at 1 because nextID is incremented before use. A refused create still counts in
    // creations but uses up no id and leaves held as it was.
    std::optional<AssertionID> create(HostPowerAssertionType type, const std::string& name) override {
        ++creations;
        if (refuse) return std::nullopt;
        held[++nextID] = {type, name};
        return nextID;
    }
    // Erasing an id that is not in the map does nothing.
    void release(AssertionID id) override { held.erase(id); }
    void declareUserActivity(const std::string& name) override { activities.push_back(name); }
    std::optional<bool> externalPowerConnected() override { return power; }

    // Names come out in creation order, because the map sorts by id and ids only grow. Comparing
    // with a one-element vector therefore also proves that no second assertion is held.
    std::vector<std::string> heldNames() const {
        std::vector<std::string> names;
        for (const auto& [id, entry] : held) names.push_back(entry.second);
        return names;
    }

    std::map<AssertionID, std::pair<HostPowerAssertionType, std::string>> held;
    std::vector<std::string> activities;
    // Three states: true, false, and nullopt when the power source cannot be told.
    std::optional<bool> power = true;
    bool refuse = false;
    int creations = 0;
    AssertionID nextID = 0;
};

class FixedSettings final : public HostPowerSettingsReading {
public:
    RemoteHostKeepAwakeMode keepAwakeMode() const override { return mode; }
    bool lockOnSessionEnd() const override { return lock; }
    RemoteHostKeepAwakeMode mode = RemoteHostKeepAwakeMode::pluggedIn;
    bool lock = false;
};

class CountingLocker final : public HostScreenLocking {
public:
    core::asio::awaitable<HostScreenLockOutcome> lockScreen() override {
        // Counted when the coroutine body runs, not when lockScreen() is called, so attempts shows
        // locks that were really started.
        ++attempts;
        co_return HostScreenLockOutcome::locked;
    }
    int attempts = 0;
};

class Lines final : public HostDiagLog {
public:
    // The view is copied into a string, since the text behind it need not outlive the call.
    void log(std::string_view message) override { lines.emplace_back(message); }
    // Matches a whole line, so the tests pin the exact log wording.
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

class HostPowerCoordinatorTest : public ::testing::Test {
protected:
    std::shared_ptr<HostPowerCoordinator> make(bool lockAgent = false) {
        auto coordinator = HostPowerCoordinator::create(runtime.main(), backend, locker, settings, lockAgent,
                                                        notifications, log, clock);
        // Attached after create(), so levels records changes from here on and not anything during
        // construction.
        coordinator->setOnLevelChange([this](RemoteHostKeepAwakeLevel level) { levels.push_back(level); });
        return coordinator;
    }

    // Declared before the clock that refers to it: members are destroyed in reverse order, so the
    // runtime outlives the clock.
    core::Runtime runtime{0, 0};
    ManualClock clock{runtime};
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    std::shared_ptr<CountingLocker> locker = std::make_shared<CountingLocker>();
    std::shared_ptr<FixedSettings> settings = std::make_shared<FixedSettings>();
    std::shared_ptr<lumorra::testing::RecordingDistributedNotificationCenter> notifications =
        std::make_shared<lumorra::testing::RecordingDistributedNotificationCenter>();
    std::shared_ptr<Lines> log = std::make_shared<Lines>();
    std::vector<RemoteHostKeepAwakeLevel> levels;
};

TEST_F(HostPowerCoordinatorTest, TheLevelFollowsModePowerAndSessions) {
    struct Case {
        RemoteHostKeepAwakeMode mode;
        std::optional<bool> power;
        RemoteHostKeepAwakeLevel hostingLevel;
    };
    // Expected level while hosting with no session. Unknown power counts as plugged in, always
    // ignores power, and sessionOnly gives no standby even on external power.
    const std::vector<Case> cases{
        {RemoteHostKeepAwakeMode::pluggedIn, false, RemoteHostKeepAwakeLevel::off},
        {RemoteHostKeepAwakeMode::pluggedIn, true, RemoteHostKeepAwakeLevel::standby},
        {RemoteHostKeepAwakeMode::pluggedIn, std::nullopt, RemoteHostKeepAwakeLevel::standby},
        {RemoteHostKeepAwakeMode::always, false, RemoteHostKeepAwakeLevel::standby},
        {RemoteHostKeepAwakeMode::sessionOnly, true, RemoteHostKeepAwakeLevel::off},
    };
    for (const auto& c : cases) {
        // The backend is shared by all passes, so each starts with an empty table before its own
        // coordinator is made.
        backend->held.clear();
        settings->mode = c.mode;
        backend->power = c.power;
        auto coordinator = make();
        coordinator->setHosting(true);
        EXPECT_EQ(coordinator->level(), c.hostingLevel);
        if (c.hostingLevel == RemoteHostKeepAwakeLevel::standby) {
            EXPECT_EQ(backend->heldNames(), std::vector<std::string>{"Lumorra keeps this Mac reachable for remote control"});
            EXPECT_EQ(backend->held.begin()->second.first, HostPowerAssertionType::preventIdleSystemSleep);
        } else {
            EXPECT_TRUE(backend->held.empty());
        }
        // A claim raises the level to session whatever the mode. The single name below shows that
        // the session assertion replaces the standby one instead of joining it.
        coordinator->sessionClaimed("s1", false);
        EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::session);
        EXPECT_EQ(backend->heldNames(), std::vector<std::string>{"Lumorra remote control session"});
        EXPECT_EQ(backend->held.begin()->second.first, HostPowerAssertionType::preventIdleDisplaySleep);
        // The lock switch is off here, so ending the session only drops the level back to what the
        // mode and power allow.
        coordinator->sessionEnded("s1", "controller_closed", true, false);
        EXPECT_EQ(coordinator->level(), c.hostingLevel);
        coordinator->shutdown();
        EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::off);
        EXPECT_TRUE(backend->held.empty());
    }
    // Five passes with one claim each leave five activity declarations in total.
    EXPECT_EQ(backend->activities.size(), cases.size());
    EXPECT_TRUE(log->has("keep-awake level=standby"));
    EXPECT_TRUE(log->has("keep-awake level=session"));
    EXPECT_TRUE(log->has("keep-awake level=off"));
}

TEST_F(HostPowerCoordinatorTest, TheLockAgentNeverStandsByNorLocks) {
    settings->lock = true;
    // Passing true makes this the lock agent. With the same default mode and external power an
    // ordinary host would reach standby, and the same ending would lock at once.
    auto coordinator = make(true);
    coordinator->setHosting(true);
    EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::off);
    coordinator->sessionClaimed("s1", false);
    EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::session);
    EXPECT_EQ(coordinator->sessionEnded("s1", "host_terminated", true, false), Decision::skip());
    // Longer than the longest grace used in these tests, 60 s, so a wrongly scheduled lock would
    // have fired.
    clock.advance(120s);
    EXPECT_EQ(locker->attempts, 0);
    EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::off);
}

TEST_F(HostPowerCoordinatorTest, ARefusedAssertionLeavesOffAndIsRetried) {
    auto coordinator = make();
    coordinator->setHosting(true);
    // Refusal starts after standby was granted, so the claim fails on a host that already holds an
    // assertion.
    backend->refuse = true;
    coordinator->sessionClaimed("s1", false);
    // The level tells what is really held, not what is wanted: the failed session request does not
    // leave standby showing.
    EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::off);
    EXPECT_TRUE(log->has("keep-awake assertion unavailable level=session"));
    backend->refuse = false;
    // The session is still claimed, so looking again is enough to ask for its assertion a second
    // time.
    coordinator->reevaluate();
    EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::session);
    // The callback hears each change once and in order, including the drop to off caused by the
    // refusal.
    EXPECT_EQ(levels, (std::vector{RemoteHostKeepAwakeLevel::standby, RemoteHostKeepAwakeLevel::off,
                                   RemoteHostKeepAwakeLevel::session}));
}

TEST_F(HostPowerCoordinatorTest, AControllersCloseLocksAfterItsGraceUnlessASessionIsClaimed) {
    settings->lock = true;
    auto coordinator = make();
    coordinator->setHosting(true);
    coordinator->sessionClaimed("s1", false);
    EXPECT_EQ(coordinator->sessionEnded("s1", "controller_closed", true, false), Decision::lockAfterGrace(15));
    // The deadline is an absolute point on the continuous clock; no time has passed since the end,
    // so it lies exactly 15 s ahead.
    EXPECT_EQ(coordinator->pendingLockDeadline(), clock.continuous() + 15s);
    EXPECT_TRUE(log->has("session-end lock pending reason=controller_closed"));

    clock.advance(10s);
    coordinator->sessionClaimed("s2", false);  // cancels the timer, the lock stays owed
    EXPECT_FALSE(coordinator->pendingLockDeadline());
    // Now 40 s after the first end, well past its 15 s deadline, and the cancelled timer must not
    // have fired.
    clock.advance(30s);
    EXPECT_EQ(locker->attempts, 0);

    // This end is uncontrolled (third argument false) and would owe nothing by itself. It locks
    // because the debt from s1 is still open, now with the 60 s grace of its own reason.
    EXPECT_EQ(coordinator->sessionEnded("s2", "peer_unreachable_timeout", false, false), Decision::lockAfterGrace(60));
    // Stops one second short of the 60 s grace, so the next step proves the lock comes neither
    // early nor late.
    clock.advance(59s);
    EXPECT_EQ(locker->attempts, 0);
    clock.advance(1s);
    EXPECT_EQ(locker->attempts, 1);
    EXPECT_TRUE(log->has("session-end lock outcome=locked reason=peer_unreachable_timeout"));
    EXPECT_FALSE(coordinator->pendingLockDeadline());

    // Uninterrupted, the 15 s grace locks.
    coordinator->sessionClaimed("s3", false);
    // The lock above settled the old debt, so this one rests on s3's own controlled end.
    coordinator->sessionEnded("s3", "controller_closed", true, false);
    clock.advance(15s);
    EXPECT_EQ(locker->attempts, 2);
}

TEST_F(HostPowerCoordinatorTest, UncontrolledEndsKeepOrDropTheOwedLock) {
    settings->lock = true;
    auto coordinator = make();
    coordinator->setHosting(true);
    // Nothing owed: an uncontrolled end skips.
    coordinator->sessionClaimed("a", false);
    // The same reason gave a 60 s grace where a lock was owed; without a debt it gives none.
    EXPECT_EQ(coordinator->sessionEnded("a", "peer_unreachable_timeout", false, false), Decision::skip());
    // Owed, then an uncontrolled local end drops it.
    coordinator->sessionClaimed("b", false);
    coordinator->sessionEnded("b", "controller_closed", true, false);
    // Claiming c stops the timer started by b's end but keeps the debt, so the next end decides
    // what becomes of it.
    coordinator->sessionClaimed("c", false);
    // Unlike peer_unreachable_timeout, this reason clears the debt instead of carrying it on.
    EXPECT_EQ(coordinator->sessionEnded("c", "cancelled", false, false), Decision::skip());
    clock.advance(120s);
    EXPECT_EQ(locker->attempts, 0);
}

TEST_F(HostPowerCoordinatorTest, ALocalEndLocksAfterAZeroWait) {
    settings->lock = true;
    auto coordinator = make();
    coordinator->setHosting(true);
    coordinator->sessionClaimed("s1", false);
    EXPECT_EQ(coordinator->sessionEnded("s1", "host_terminated", true, false), Decision::lockAfterGrace(0));
    // Even a zero grace goes through the clock, so it has to be run once, without moving time,
    // before the attempt can be counted.
    clock.advance(0s);
    EXPECT_EQ(locker->attempts, 1);
    EXPECT_TRUE(log->has("session-end lock outcome=locked reason=host_terminated"));
}

TEST_F(HostPowerCoordinatorTest, TurningTheSwitchOffOrHostingOffDropsThePendingLock) {
    settings->lock = true;
    auto coordinator = make();
    coordinator->setHosting(true);
    coordinator->sessionClaimed("s1", false);
    coordinator->sessionEnded("s1", "controller_closed", true, false);
    // Changed without telling the coordinator: the switch is read again when the timer fires, and
    // off means no lock.
    settings->lock = false;
    clock.advance(15s);
    EXPECT_EQ(locker->attempts, 0);
    settings->lock = true;
    clock.advance(60s);  // the owed lock was dropped when the timer fired
    EXPECT_EQ(locker->attempts, 0);

    coordinator->sessionClaimed("s2", false);
    coordinator->sessionEnded("s2", "controller_closed", true, false);
    // Stopping hosting cancels at once, so the deadline is gone before the clock moves.
    coordinator->setHosting(false);
    EXPECT_FALSE(coordinator->pendingLockDeadline());
    clock.advance(60s);
    EXPECT_EQ(locker->attempts, 0);
}

TEST_F(HostPowerCoordinatorTest, AnotherSessionsEndChangesNothing) {
    settings->lock = true;
    auto coordinator = make();
    coordinator->setHosting(true);
    coordinator->sessionClaimed("s1", false);
    // The id does not match the claimed session. For s1 these same arguments would lock after a
    // zero wait, so one second is enough to show that nothing was scheduled.
    EXPECT_EQ(coordinator->sessionEnded("other", "host_terminated", true, false), Decision::skip());
    EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::session);
    clock.advance(1s);
    EXPECT_EQ(locker->attempts, 0);
}

TEST_F(HostPowerCoordinatorTest, FileOnlySessionsShareOneAssertion) {
    auto coordinator = make();
    coordinator->setHosting(true);
    // One assertion, since hosting on external power stands by; the two file sessions below bring
    // the count to two, not three.
    const auto before = backend->held.size();
    coordinator->sessionClaimed("f1", true);
    coordinator->sessionClaimed("f2", true);
    EXPECT_EQ(backend->held.size(), before + 1);
    EXPECT_TRUE(coordinator->isHoldingFileTransferAssertion());
    EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::standby);
    // Ending one of the two keeps the shared assertion; it is released with the last file session.
    coordinator->sessionEnded("f1", "", false, true);
    EXPECT_TRUE(coordinator->isHoldingFileTransferAssertion());
    coordinator->sessionEnded("f2", "", false, true);
    EXPECT_FALSE(coordinator->isHoldingFileTransferAssertion());
    EXPECT_EQ(backend->held.size(), before);
}

TEST_F(HostPowerCoordinatorTest, MonitoringRegistersOnceAndReevaluates) {
    auto coordinator = make();
    coordinator->setHosting(true);
    // Set after hosting began, so the level stays at standby until the first poll notices the
    // change.
    backend->power = false;
    coordinator->startMonitoring(30s);
    coordinator->startMonitoring(30s);
    EXPECT_EQ(notifications->observerCount("ai.lumorra.remote-host.power-settings-changed"), 1u);
    // One second before the 30 s interval is up, so the old level still stands.
    clock.advance(29s);
    EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::standby);
    clock.advance(1s);
    EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::off);

    settings->mode = RemoteHostKeepAwakeMode::always;
    notifications->post("ai.lumorra.remote-host.power-settings-changed");
    // Lets the reaction to the notification run without moving time, which shows that the change
    // did not wait for the next poll.
    clock.runUntilIdle();
    EXPECT_EQ(coordinator->level(), RemoteHostKeepAwakeLevel::standby);

    coordinator->shutdown();
    EXPECT_EQ(notifications->observerCount("ai.lumorra.remote-host.power-settings-changed"), 0u);
    clock.runUntilIdle();
    // Shutdown must end the polling wait as well as the observer; a wait left on the clock would
    // show here.
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

}  // namespace
}  // namespace lumorra::host
