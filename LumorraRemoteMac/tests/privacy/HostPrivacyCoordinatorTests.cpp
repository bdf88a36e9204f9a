/*
 * Tests the coordinator that turns privacy requests into covers, capture exclusion, mute, screen
 * lock and a release hotkey, and publishes the resulting state. A pass stages the covers, has
 * their windows excluded from capture and only then reveals them; a pending exclusion or an
 * uncovered display is tried again on timers. The scripted collaborators write their calls into
 * one shared World, which lets a test check the order across them. Time is a ManualClock attached
 * to the World's io_context, so retries and back-off run only when a test advances it. Nothing is
 * published until controlReady(), and end() decides whether the covers may come down.
 */
#include "LumorraRemoteMac/privacy/HostPrivacyCoordinator.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"
#include "LumorraRemoteMac/privacy/HostOutputMuteError.h"
#include "LumorraRemoteProtocol/privacy/RemotePrivacyReason.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace {

using namespace lumorra;
using namespace lumorra::host;
using namespace std::chrono_literals;
namespace asio = core::asio;
using protocol::RemotePrivacyScreenStatus;
using protocol::RemotePrivacySettings;
using protocol::RemotePrivacyState;
using Result = HostCaptureExclusionResult;

// An await a test opens and closes.
struct Gate {
    asio::io_context& context;
    bool armed = false;
    // Serves as an event, not as a timeout: it is set to the end of time and wakes only when
    // open() cancels it.
    std::unique_ptr<asio::steady_timer> timer;
    // Lets callers straight through unless armed. Arming holds one caller only, because the flag
    // is cleared before the wait; a second pass during or after it is not stopped.
    asio::awaitable<void> pass() {
        if (!armed) co_return;
        armed = false;
        timer = std::make_unique<asio::steady_timer>(context, asio::steady_timer::time_point::max());
        // Cancelling completes the wait with an error. as_tuple returns that error as a value,
        // where plain use_awaitable would throw it into the capture code.
        co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    void open() {
        if (timer) timer->cancel();
    }
};

// Shared by the scripted collaborators and the coordinator's callbacks. Keeping all calls in one
// events list is what makes their order across objects testable.
struct World {
    asio::io_context context;
    std::vector<std::string> events;
    std::vector<std::string> lines;
    std::vector<RemotePrivacyState> published;
};

class ScriptedCovers final : public HostPrivacyCovering {
public:
    explicit ScriptedCovers(World& world) : world_(world) {}
    // Window ids, then the number of covered and of uncovered displays. It is returned by each
    // stageCovers(), so a test changes it between passes to simulate a display being added or
    // covered.
    HostPrivacyCoverLayout layout{{11}, 1, 0};
    int stages = 0;
    asio::awaitable<HostPrivacyCoverLayout> stageCovers() override {
        ++stages;
        world_.events.push_back("stage");
        co_return layout;
    }
    asio::awaitable<void> revealCovers() override {
        world_.events.push_back("reveal");
        co_return;
    }
    asio::awaitable<void> removeCovers() override {
        world_.events.push_back("remove");
        co_return;
    }
    asio::awaitable<void> invalidate() override {
        world_.events.push_back("invalidate");
        co_return;
    }

private:
    World& world_;
};

class ScriptedCapture final : public HostPrivacyCaptureExcluding {
public:
    // The gate is built from the parameter, because world_ is declared after it and is not yet
    // bound at that point.
    explicit ScriptedCapture(World& world) : gate{world.context, false, nullptr}, world_(world) {}
    std::deque<Result> answers;  // then `applied`
    Gate gate;
    asio::awaitable<Result> applyPrivacyExclusion(std::set<std::uint32_t> windowIDs) override {
        // Recorded before the gate, so a test can see that the call was made while its answer is
        // still held back. The number is how many windows were passed: three ids give "apply:3".
        world_.events.push_back("apply:" + std::to_string(windowIDs.size()));
        co_await gate.pass();
        // An empty queue means success, so a test lists only the answers that come before it.
        if (answers.empty()) co_return Result::applied;
        const Result result = answers.front();
        answers.pop_front();
        co_return result;
    }
    asio::awaitable<void> clearPrivacyExclusion() override {
        world_.events.push_back("clear");
        co_return;
    }

private:
    World& world_;
};

class ScriptedMuter final : public HostOutputMuting {
public:
    bool muted = false;
    bool fail = false;
    int restores = 0;
    bool isMuted() override { return muted; }
    // The record is fixed, so tests built on this fake check that a restore happened, not which
    // volume came back.
    HostOutputMuteRecord mute() override {
        if (fail) throw HostOutputMuteError::noOutputDevice();
        muted = true;
        return {"sink", HostOutputMuteRecord::Method::volume, false, 0.5f};
    }
    void restore(const HostOutputMuteRecord&) override {
        muted = false;
        ++restores;
    }
};

class ScriptedLocker final : public HostScreenLocking {
public:
    HostScreenLockOutcome outcome = HostScreenLockOutcome::locked;
    int calls = 0;
    asio::awaitable<HostScreenLockOutcome> lockScreen() override {
        ++calls;
        co_return outcome;
    }
};

class ScriptedHotkeys final : public HostPrivacyHotkeyRegistering {
public:
    explicit ScriptedHotkeys(World& world) : world_(world) {}
    bool accept = true;
    std::function<void()> handler;
    asio::awaitable<bool> registerHotkey(HostPrivacyHotkey, std::function<void()> h) override {
        world_.events.push_back("register");
        // A refused registration leaves handler empty, as there is then no hotkey that could call
        // it.
        if (accept) handler = std::move(h);
        co_return accept;
    }
    asio::awaitable<void> unregister() override {
        world_.events.push_back("unregister");
        // Also frees whatever the callback captured, which the test for covers held after the end
        // relies on.
        handler = nullptr;
        co_return;
    }

private:
    World& world_;
};

// The fields are screen, mute and lock, in that order.
RemotePrivacySettings screenOn(bool mute = false, bool lock = false) { return {true, mute, lock}; }

class HostPrivacyCoordinatorTest : public ::testing::Test {
protected:
    HostPrivacyCoordinatorTest() {
        clock.attach(world.context);
        coordinator = makeCoordinator(true);
    }

    // Builds a coordinator over the fixture's collaborators and store, so a second one sees the
    // same remembered settings. Without withHandOver the callback stays empty, which means that
    // nobody can take over an unconfirmed lock.
    std::shared_ptr<HostPrivacyCoordinator> makeCoordinator(bool withHandOver) {
        HostPrivacyCoordinator::Dependencies deps;
        deps.store = store;
        deps.covers = covers;
        deps.capture = capture;
        deps.muter = muter;
        deps.locker = locker;
        deps.hotkeys = hotkeys;
        // Pending exclusions are retried up to 20 times, 300ms apart, which is 6 seconds in all.
        // Cover re-checks start at 100ms and double: 100, 200, 400, 800 and 1600ms. After those
        // five, a re-check follows every 2 seconds.
        deps.retryDelay = 300ms;
        deps.maximumPendingAttempts = 20;
        deps.verifyDelay = 100ms;
        deps.maximumVerifyAttempts = 5;
        deps.recoveryDelay = 2s;
        deps.log = [this](std::string_view line) { world.lines.emplace_back(line); };
        if (withHandOver) {
            deps.onLockOnEndUnconfirmed = [this](HostScreenLockOutcome) -> asio::awaitable<bool> {
                world.events.push_back("handover");
                co_return handOver;
            };
        }
        deps.publish = [this](RemotePrivacyState state) -> asio::awaitable<void> {
            world.published.push_back(std::move(state));
            co_return;
        };
        return HostPrivacyCoordinator::create(world.context.get_executor(), std::move(deps), clock);
    }

    // Returns when nothing more can run at the current time, which does not mean that op has
    // finished: one held at a gate or a timer stays suspended until the test opens the gate or
    // advances the clock.
    void run(asio::awaitable<void> op) {
        asio::co_spawn(world.context, std::move(op), asio::detached);
        clock.runUntilIdle();
    }
    void advance(core::Duration d) {
        clock.advance(d);
        clock.runUntilIdle();
    }
    int count(const std::string& event) const {
        return static_cast<int>(std::count(world.events.begin(), world.events.end(), event));
    }
    int countLines(const std::string& line) const {
        return static_cast<int>(std::count(world.lines.begin(), world.lines.end(), line));
    }
    RemotePrivacyState current() {
        RemotePrivacyState state;
        // The lambda needs a name because its coroutine uses the captures through the lambda
        // object, which must live until run() returns.
        auto read = [&]() -> asio::awaitable<void> { state = co_await coordinator->currentState(); };
        run(read());
        return state;
    }

    World world;
    lumorra::testing::ManualClock clock;
    std::shared_ptr<lumorra::testing::MemoryUserDefaults> defaults = std::make_shared<lumorra::testing::MemoryUserDefaults>();
    std::shared_ptr<HostPrivacyPreferenceStore> store = std::make_shared<HostPrivacyPreferenceStore>(defaults);
    std::shared_ptr<ScriptedCovers> covers = std::make_shared<ScriptedCovers>(world);
    std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>(world);
    std::shared_ptr<ScriptedMuter> muter = std::make_shared<ScriptedMuter>();
    std::shared_ptr<ScriptedLocker> locker = std::make_shared<ScriptedLocker>();
    std::shared_ptr<ScriptedHotkeys> hotkeys = std::make_shared<ScriptedHotkeys>(world);
    bool handOver = true;
    // Declared last and so destroyed first, while the world and the collaborators that its
    // callbacks use still exist.
    std::shared_ptr<HostPrivacyCoordinator> coordinator;
};

// Publication ------------------------------------------------------------------------------------

TEST_F(HostPrivacyCoordinatorTest, ARequestBeforeControlReadyIsAppliedSilentlyThenPublishedOnceWithItsId) {
    // These remembered settings must lose to the request: the state published below has mute and
    // lock off.
    store->remember({false, true, true});
    run(coordinator->request(screenOn(), 7));
    EXPECT_EQ(count("reveal"), 1);
    EXPECT_TRUE(world.published.empty());

    run(coordinator->controlReady());
    ASSERT_EQ(world.published.size(), 1u);
    EXPECT_EQ(world.published[0].requestId, std::optional<std::uint64_t>(7));
    EXPECT_EQ(world.published[0].settings, screenOn());
    EXPECT_EQ(world.published[0].screen, RemotePrivacyScreenStatus::on());

    // The pass ends in the same state as before, and an unchanged state is not published again.
    run(coordinator->environmentChanged());
    EXPECT_EQ(world.published.size(), 1u);  // unchanged
}

TEST_F(HostPrivacyCoordinatorTest, ControlReadyWithNothingRememberedPublishesOneOffState) {
    run(coordinator->controlReady());
    ASSERT_EQ(world.published.size(), 1u);
    EXPECT_EQ(world.published[0].screen, RemotePrivacyScreenStatus::off());
    EXPECT_EQ(world.published[0].coveredDisplays, 0);
    EXPECT_EQ(world.published[0].requestId, std::nullopt);
    EXPECT_EQ(countLines("privacy apply remembered screen=false mute=false lock=false"), 1);
}

TEST_F(HostPrivacyCoordinatorTest, RequestsDuringAnOpenPassRunExactlyOneMorePassWithTheNewest) {
    run(coordinator->controlReady());
    // Holds the first pass inside the exclusion call, so requests 2 and 3 arrive while it is still
    // open.
    capture->gate.armed = true;
    run(coordinator->request(screenOn(), 1));
    EXPECT_EQ(covers->stages, 1);
    run(coordinator->request(screenOn(true), 2));
    run(coordinator->request(screenOn(true, true), 3));
    capture->gate.open();
    clock.runUntilIdle();

    // One pass for request 1 and one for request 3; request 2 is replaced before it gets a pass of
    // its own.
    EXPECT_EQ(covers->stages, 2);
    // The first publication is the off state from controlReady(). Ids 1 and 2 are not published,
    // because newer settings were already waiting when the open pass finished.
    ASSERT_EQ(world.published.size(), 2u);
    EXPECT_EQ(world.published[1].requestId, std::optional<std::uint64_t>(3));
    EXPECT_EQ(world.published[1].settings, screenOn(true, true));
    EXPECT_TRUE(world.published[1].muted);
}

TEST_F(HostPrivacyCoordinatorTest, AcknowledgeSendsNothingBeforeControlReadyOrAfterEnd) {
    run(coordinator->acknowledge(4));
    EXPECT_TRUE(world.published.empty());
    run(coordinator->controlReady());
    run(coordinator->acknowledge(5));
    // One publication comes from controlReady() and one from acknowledge(5), which goes out
    // although the state is unchanged, since the request id needs its answer.
    ASSERT_EQ(world.published.size(), 2u);
    EXPECT_EQ(world.published[1].requestId, std::optional<std::uint64_t>(5));
    run(coordinator->end());
    run(coordinator->acknowledge(6));
    EXPECT_EQ(world.published.size(), 2u);
}

// Exclusion --------------------------------------------------------------------------------------

TEST_F(HostPrivacyCoordinatorTest, TwentyPendingAnswersThenAppliedRevealsOnTheTwentiethRetry) {
    // The request itself uses up the first pending answer and the 19 retries in the loop use the
    // rest. The 20th retry finds the queue empty and gets applied.
    capture->answers.assign(20, Result::pending);
    run(coordinator->controlReady());
    run(coordinator->request(screenOn(), 1));
    EXPECT_EQ(world.published.back().screen, RemotePrivacyScreenStatus::applying());
    for (int retry = 1; retry < 20; ++retry) advance(300ms);
    EXPECT_EQ(count("reveal"), 0);
    advance(300ms);
    EXPECT_EQ(count("reveal"), 1);
    EXPECT_EQ(world.published.back().screen, RemotePrivacyScreenStatus::on());
}

TEST_F(HostPrivacyCoordinatorTest, ExclusionFailuresOpenTheCurtain) {
    struct Case {
        const char* name;
        std::deque<Result> answers;
        std::set<std::uint32_t> windows;
        int retries;
        std::string_view reason;
    };
    // With 21 pending answers the first attempt and all 20 retries are used up, which is one more
    // than the test above allows. An unavailable answer fails at once, without a retry. The last
    // case has no windows at all, which counts as an uncovered display.
    const std::vector<Case> cases = {
        {"21 pending", std::deque<Result>(21, Result::pending), {11}, 20,
         protocol::RemotePrivacyReason::captureExclusionUnavailable},
        {"unavailable", {Result::unavailable}, {11}, 0, protocol::RemotePrivacyReason::captureExclusionUnavailable},
        {"no display", {}, {}, 0, protocol::RemotePrivacyReason::displayUncovered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.published.clear();
        // The store outlives the coordinator of each case, so it is reset to let controlReady()
        // start from off.
        store->remember(RemotePrivacySettings::off());
        coordinator = makeCoordinator(true);
        capture->answers = c.answers;
        covers->layout = {c.windows, static_cast<std::int64_t>(c.windows.size()), 0};
        run(coordinator->controlReady());
        world.events.clear();
        run(coordinator->request(screenOn(), 1));
        for (int retry = 0; retry < c.retries; ++retry) advance(300ms);
        EXPECT_EQ(count("reveal"), 0);
        EXPECT_EQ(count("remove"), 1);
        EXPECT_EQ(world.published.back().screen, RemotePrivacyScreenStatus::failed());
        EXPECT_EQ(world.published.back().reason, std::optional<std::string>(std::string(c.reason)));
        // Long enough for both the 300ms retry and the 2-second recovery delay, so either would
        // show up here.
        advance(10s);
        EXPECT_EQ(count("remove"), 1);  // nothing keeps polling
    }
}

TEST_F(HostPrivacyCoordinatorTest, ANewDisplaySetIsExcludedBeforeItsCoversShowWhileTheStateStaysOn) {
    covers->layout = {{11, 12}, 2, 0};
    run(coordinator->controlReady());
    run(coordinator->request(screenOn(), 1));
    ASSERT_EQ(world.published.back().screen, RemotePrivacyScreenStatus::on());
    world.events.clear();

    covers->layout = {{11, 12, 13}, 3, 0};
    // Stops the pass between exclusion and reveal, the moment at which the new cover must not be
    // visible yet.
    capture->gate.armed = true;
    run(coordinator->environmentChanged());
    EXPECT_EQ(world.events, (std::vector<std::string>{"stage", "apply:3"}));
    EXPECT_EQ(current().screen, RemotePrivacyScreenStatus::on());
    capture->gate.open();
    clock.runUntilIdle();
    // No remove or register in between: the covers already showing stay up and the hotkey is not
    // registered again.
    EXPECT_EQ(world.events, (std::vector<std::string>{"stage", "apply:3", "reveal"}));
    EXPECT_EQ(world.published.back().coveredDisplays, 3);
}

// Verification -----------------------------------------------------------------------------------

TEST_F(HostPrivacyCoordinatorTest, AnUncoveredDisplayIsRecheckedWithBackOffThenFailsAndRecovers) {
    // One display is covered and one is not, so the state stays at applying instead of on.
    covers->layout = {{11}, 1, 1};
    run(coordinator->controlReady());
    run(coordinator->request(screenOn(), 1));
    EXPECT_EQ(world.published.back().screen, RemotePrivacyScreenStatus::applying());
    const std::vector<core::Duration> delays = {100ms, 200ms, 400ms, 800ms, 1600ms};
    for (const auto delay : delays) {
        const int before = covers->stages;
        // Stopping 1ms short proves that the re-check waits for its full delay; the last
        // millisecond then triggers exactly one.
        advance(delay - 1ms);
        EXPECT_EQ(covers->stages, before);
        advance(1ms);
        EXPECT_EQ(covers->stages, before + 1);
    }
    EXPECT_EQ(countLines("privacy cover unverified covered=1 uncovered=1"), 1);
    EXPECT_EQ(world.published.back().screen, RemotePrivacyScreenStatus::failed());
    EXPECT_EQ(world.published.back().reason,
              std::optional<std::string>(std::string(protocol::RemotePrivacyReason::displayUncovered)));

    // Recovery re-checks go on quietly: 1 first pass, 5 backed-off re-checks and 2 recoveries make
    // 8 stagings, with no new log line or publication while the failure is the same.
    const std::size_t publications = world.published.size();
    advance(2s);
    advance(2s);
    EXPECT_EQ(covers->stages, 8);
    EXPECT_EQ(countLines("privacy cover unverified covered=1 uncovered=1"), 1);
    EXPECT_EQ(world.published.size(), publications);

    covers->layout = {{11, 12}, 2, 0};
    // The third recovery finds both displays covered. That is re-check 8, or 5 plus 3, and staging
    // 9 with the first pass included.
    advance(2s);
    EXPECT_EQ(countLines("privacy cover verified after 8 re-checks"), 1);
    EXPECT_EQ(world.published.back().screen, RemotePrivacyScreenStatus::on());
    // Once verified, the timer must stop, so the count stays at 9.
    advance(10s);
    EXPECT_EQ(covers->stages, 9);
}

// Release ----------------------------------------------------------------------------------------

TEST_F(HostPrivacyCoordinatorTest, LocalReleaseActsOnlyOnACoveredScreenUntilTheNextRequest) {
    run(coordinator->controlReady());
    // With no cover up a local release does nothing; the one publication is from controlReady().
    run(coordinator->releaseLocally());
    EXPECT_EQ(world.published.size(), 1u);
    EXPECT_EQ(countLines("privacy released locally"), 0);

    run(coordinator->request(screenOn(), 1));
    ASSERT_TRUE(hotkeys->handler);
    world.events.clear();
    hotkeys->handler();
    clock.runUntilIdle();
    // The exclusion is cleared last, so the covers are gone before their windows could be captured
    // again.
    EXPECT_EQ(world.events, (std::vector<std::string>{"unregister", "remove", "clear"}));
    EXPECT_EQ(world.published.back().screen, RemotePrivacyScreenStatus::off());
    EXPECT_EQ(world.published.back().reason,
              std::optional<std::string>(std::string(protocol::RemotePrivacyReason::releasedLocally)));
    EXPECT_FALSE(world.published.back().settings.screen);

    // The local release does not block later requests: the next one covers the screen again. The
    // count is 1 because events was cleared after the first reveal.
    run(coordinator->request(screenOn(), 2));
    EXPECT_EQ(world.published.back().screen, RemotePrivacyScreenStatus::on());
    EXPECT_EQ(count("reveal"), 1);
}

// End --------------------------------------------------------------------------------------------

TEST_F(HostPrivacyCoordinatorTest, AConfirmedLockReleasesEverythingAndRestoresTheMute) {
    run(coordinator->controlReady());
    run(coordinator->request(screenOn(true, true), 1));
    // The record is in the store while muted, which is what lets a later process undo the mute.
    ASSERT_TRUE(store->pendingMuteRecord());
    world.events.clear();
    run(coordinator->end());
    // The second end() must do nothing: one lock, one restore and one teardown in total.
    run(coordinator->end());
    EXPECT_EQ(locker->calls, 1);
    EXPECT_EQ(world.events, (std::vector<std::string>{"unregister", "invalidate", "clear"}));
    EXPECT_EQ(muter->restores, 1);
    EXPECT_FALSE(store->pendingMuteRecord());
    EXPECT_EQ(countLines("privacy mute restored at end"), 1);
}

TEST_F(HostPrivacyCoordinatorTest, AnUnconfirmedLockHandedOverReleasesTheCovers) {
    locker->outcome = HostScreenLockOutcome::notConfirmed;
    run(coordinator->controlReady());
    run(coordinator->request(screenOn(false, true), 1));
    world.events.clear();
    run(coordinator->end());
    // The hand-over comes first, while the covers are still up, so the screen is not exposed
    // before someone else has accepted it.
    EXPECT_EQ(world.events, (std::vector<std::string>{"handover", "unregister", "invalidate", "clear"}));
    EXPECT_EQ(world.published.back().reason,
              std::optional<std::string>(std::string(protocol::RemotePrivacyReason::lockOnEndUnconfirmed)));
    EXPECT_EQ(countLines("privacy lock on end outcome=not_confirmed"), 1);
}

TEST_F(HostPrivacyCoordinatorTest, AnUnconfirmedLockWithNobodyToTakeOverHoldsTheCoversUntilTheHotkey) {
    coordinator = makeCoordinator(false);
    locker->outcome = HostScreenLockOutcome::accessibilityUnavailable;
    run(coordinator->controlReady());
    run(coordinator->request(screenOn(true, true), 1));
    world.events.clear();
    run(coordinator->end());
    // Only the exclusion is cleared. The missing unregister and invalidate mean that the covers
    // stay up and the hotkey stays live, while the sound is restored all the same.
    EXPECT_EQ(world.events, (std::vector<std::string>{"clear"}));
    EXPECT_EQ(muter->restores, 1);
    EXPECT_EQ(countLines("privacy lock on end unconfirmed; retaining fail-closed cover"), 1);
    const std::size_t publications = world.published.size();

    // The session lets go; the hotkey alone must still be able to lift the covers.
    std::weak_ptr<HostPrivacyCoordinator> weak = coordinator;
    // The coordinator must survive this. The registered handler keeps it alive, and through it the
    // covers that only the hotkey can now lift.
    coordinator.reset();
    ASSERT_FALSE(weak.expired());
    ASSERT_TRUE(hotkeys->handler);
    // Calls a copy, because unregister() empties the stored handler during the release. The copy
    // also keeps the coordinator alive, so it is cleared before the check that the coordinator is
    // gone.
    auto press = hotkeys->handler;
    press();
    clock.runUntilIdle();
    EXPECT_EQ(world.events, (std::vector<std::string>{"clear", "unregister", "invalidate"}));
    EXPECT_EQ(countLines("privacy post-end fail-closed cover released locally"), 1);
    // The session has ended, so this late release is logged but not published.
    EXPECT_EQ(world.published.size(), publications);
    press = nullptr;
    EXPECT_TRUE(weak.expired());  // the release broke the cycle
}

TEST_F(HostPrivacyCoordinatorTest, AnUnconfirmedLockWithoutAReleaseHotkeyLiftsTheCoversAtTheEnd) {
    coordinator = makeCoordinator(false);
    // With the hotkey refused, held covers could not be lifted by anyone, so end() takes them down
    // even though the lock is unconfirmed.
    hotkeys->accept = false;
    locker->outcome = HostScreenLockOutcome::accessibilityUnavailable;
    run(coordinator->controlReady());
    run(coordinator->request(screenOn(true, true), 1));
    world.events.clear();
    run(coordinator->end());
    // No unregister appears, since no registration was ever accepted.
    EXPECT_EQ(world.events, (std::vector<std::string>{"invalidate", "clear"}));
    EXPECT_EQ(countLines("privacy lock on end unconfirmed; no release hotkey, releasing cover"), 1);
    EXPECT_EQ(countLines("privacy lock on end unconfirmed; retaining fail-closed cover"), 0);
    EXPECT_EQ(muter->restores, 1);
}

// Stale mute -------------------------------------------------------------------------------------

TEST(HostPrivacyCoordinatorStatics, AStaleMuteRecordIsRestoredAndRemoved) {
    auto defaults = std::make_shared<lumorra::testing::MemoryUserDefaults>();
    // Written through a temporary store, so the second store below can know the record only from
    // the shared defaults.
    HostPrivacyPreferenceStore(defaults).setPendingMuteRecord(
        HostOutputMuteRecord{"sink", HostOutputMuteRecord::Method::volume, false, 0.25f});
    HostPrivacyPreferenceStore store(defaults);  // a fresh process
    ScriptedMuter muter;
    std::vector<std::string> lines;
    HostPrivacyCoordinator::restoreStaleMute(store, muter, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(muter.restores, 1);
    EXPECT_FALSE(store.pendingMuteRecord());
    EXPECT_EQ(lines, (std::vector<std::string>{"privacy restored stale mute method=volume"}));
    // The first call removed the record, so this one finds nothing and the restore count stays at
    // 1. A record left in place would overwrite the user's volume at a later start.
    HostPrivacyCoordinator::restoreStaleMute(store, muter, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(muter.restores, 1);
}

}  // namespace
