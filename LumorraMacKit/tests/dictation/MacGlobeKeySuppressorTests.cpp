/*
 * Checks when MacGlobeKeySuppressor swallows the globe key, sent here as key code 179, and when it
 * gives up its event tap. arm() opens the swallow window and creates a tap, release() lets the
 * window run out, and a delayed teardown then removes the tap. Events enter through the scripted
 * tap or straight through filter(), and a manual clock moves the deadlines. The window and the tap
 * are separate state: the window still answers when no tap could be made.
 */
#include "dictation/MacGlobeKeySuppressor.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/input/ScriptedGlobeKeyTap.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumorra::mackit {
namespace {

using platform::GlobeKeyTap;

class MacGlobeKeySuppressorTest : public ::testing::Test {
protected:
    MacGlobeKeySuppressorTest() {
        clock.attach(main);
        suppressor = MacGlobeKeySuppressor::make(main.get_executor(), taps, permissions, clock);
    }
    // The suppressor is released first, so that its cancelled waits can finish on the clock before
    // the members go away.
    ~MacGlobeKeySuppressorTest() override {
        suppressor.reset();
        clock.runUntilIdle();
    }

    void advance(double seconds) {
        clock.advance(std::chrono::duration_cast<core::Duration>(std::chrono::duration<double>(seconds)));
    }
    std::optional<bool> globe(std::uint32_t type = GlobeKeyTap::keyDown) { return taps.deliver(type, 179); }
    // Asks the filter directly, which gives an answer even when there is no tap to deliver an
    // event.
    bool dropsGlobe() const { return MacGlobeKeySuppressor::filter(suppressor, GlobeKeyTap::keyDown, 179); }

    core::asio::io_context main;
    lumorra::testing::ManualClock clock;
    lumorra::testing::ScriptedGlobeKeyTap taps;
    lumorra::testing::FixedHostPermissions permissions{{.screenRecording = false, .accessibility = true}};
    std::shared_ptr<MacGlobeKeySuppressor> suppressor;
};

TEST_F(MacGlobeKeySuppressorTest, SwallowsTheGlobeKeyWhileHeldAndShortlyAfterTheRelease) {
    suppressor->arm();
    ASSERT_EQ(taps.creates(), 1);
    EXPECT_TRUE(taps.enabled());
    EXPECT_EQ(globe(), true);
    EXPECT_EQ(globe(GlobeKeyTap::keyUp), true);
    EXPECT_EQ(taps.deliver(GlobeKeyTap::keyDown, 0), false);

    advance(2);
    suppressor->release();
    EXPECT_EQ(taps.deliver(GlobeKeyTap::keyDown, 0), false);
    // Times count from the release: at 0.30 s and 0.35 s the key is still swallowed, at 0.36 s it
    // passes. The tap stays until 0.40 s, so for the last stretch it exists but lets the key
    // through.
    advance(0.30);
    EXPECT_EQ(globe(), true);
    advance(0.05);  // the window's last instant
    EXPECT_EQ(globe(), true);
    advance(0.01);
    EXPECT_EQ(globe(), false);
    EXPECT_EQ(taps.removes(), 0);

    advance(0.04);  // 0.4 s after the release
    EXPECT_EQ(taps.removes(), 1);
    EXPECT_FALSE(suppressor->hasTap());
    EXPECT_FALSE(suppressor->teardownPending());
    EXPECT_EQ(suppressor->window(), MacGlobeSwallowWindow{});
    EXPECT_EQ(clock.pendingWaits(), 0u);

    suppressor->arm();
    EXPECT_EQ(taps.creates(), 2);
    EXPECT_EQ(globe(), true);
}

TEST_F(MacGlobeKeySuppressorTest, ArmingAgainKeepsTheTapAndRestartsTheSafetyNet) {
    suppressor->arm();
    advance(300);
    suppressor->arm();
    clock.runUntilIdle();
    EXPECT_EQ(taps.creates(), 1);
    EXPECT_EQ(clock.pendingWaits(), 1u);  // the first wait ended when it was cancelled

    // The first arm() would have run out 310 s after it, just 10 s from the second one. The tap is
    // still there after 300 s, so the count began again; at 310 s it is removed without a release.
    advance(300);
    EXPECT_TRUE(suppressor->hasTap());
    EXPECT_EQ(globe(), true);
    advance(10);
    EXPECT_EQ(taps.removes(), 1);
    EXPECT_EQ(suppressor->window(), MacGlobeSwallowWindow{});
}

TEST_F(MacGlobeKeySuppressorTest, AReleaseWithoutAHoldChangesNothing) {
    suppressor->release();
    EXPECT_FALSE(suppressor->teardownPending());
    EXPECT_EQ(clock.pendingWaits(), 0u);
    EXPECT_EQ(suppressor->window(), MacGlobeSwallowWindow{});

    suppressor->arm();
    advance(1);
    suppressor->release();
    // The second release must not move the end of the window or the teardown: 0.1 s and 0.3 s add
    // up to 0.4 s from the first one.
    const MacGlobeSwallowWindow released = suppressor->window();
    advance(0.1);
    suppressor->release();
    EXPECT_EQ(suppressor->window(), released);
    advance(0.3);  // still 0.4 s after the first release
    EXPECT_EQ(taps.removes(), 1);
}

TEST_F(MacGlobeKeySuppressorTest, WithoutATapTheWindowStillAnswers) {
    permissions.set({.screenRecording = false, .accessibility = false});
    suppressor->arm();
    EXPECT_EQ(taps.creates(), 0);
    // Held, with no release time yet.
    EXPECT_EQ(suppressor->window(), (MacGlobeSwallowWindow{true, std::nullopt}));
    EXPECT_TRUE(dropsGlobe());

    permissions.set({.screenRecording = false, .accessibility = true});
    taps.refuse = true;
    // Arming while already held tries for a tap again, because the first call had no permission to
    // make one. The refused attempt still counts as a create.
    suppressor->arm();
    EXPECT_EQ(taps.creates(), 1);
    EXPECT_FALSE(suppressor->hasTap());
    EXPECT_TRUE(dropsGlobe());
    suppressor->release();
    advance(0.36);
    EXPECT_FALSE(dropsGlobe());
}

TEST_F(MacGlobeKeySuppressorTest, ADisabledTapIsEnabledAgainAndTheNoticePasses) {
    suppressor->arm();
    ASSERT_EQ(taps.enables(), 1);
    // The system can switch a tap off and says so with one of these notices. Each brings one more
    // enable, so the one from arm() grows to three.
    for (const std::uint32_t notice : {GlobeKeyTap::disabledByTimeout, GlobeKeyTap::disabledByUserInput}) {
        taps.deliver(GlobeKeyTap::keyDown, 179);
        EXPECT_EQ(taps.deliver(notice), false);
    }
    EXPECT_EQ(taps.enables(), 3);
    EXPECT_EQ(taps.deliver(22, 179), false);  // neither key down nor key up
}

TEST_F(MacGlobeKeySuppressorTest, TheTapPassesEverythingOnceTheSuppressorIsGone) {
    EXPECT_FALSE(MacGlobeKeySuppressor::filter({}, GlobeKeyTap::keyDown, 179));

    suppressor->arm();
    // A weak pointer like the one the filter takes: once it has expired, the key passes.
    const std::weak_ptr<MacGlobeKeySuppressor> context = suppressor;
    suppressor.reset();  // the pending teardown holds it only weakly
    EXPECT_TRUE(context.expired());
    // Destroying the suppressor removes the tap at once, without waiting for the teardown.
    EXPECT_EQ(taps.removes(), 1);
    EXPECT_FALSE(MacGlobeKeySuppressor::filter(context, GlobeKeyTap::keyDown, 179));
    clock.runUntilIdle();
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

}  // namespace
}  // namespace lumorra::mackit
