/*
 * Checks how the card moves over time: the loops of each mood, blinking, the entrance and exit,
 * reduced motion and the life of its timers. The fixture hands each test a card already running
 * its idle loops on a manual clock, so time passes only through rig.advance(). Animations are read
 * from the layers as data, and their effect is computed for a chosen moment. Opening runs
 * beginEntrance() and then land(); closing runs beginExit() and then a clean-up that ends in
 * stop().
 */
#include "TrayPanelKit/stage/PanelStageView.h"

#include "stage/StageTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumorra::tray {
namespace {

using stagetest::secondsOf;
using stagetest::StageRig;
using stagetest::stageOf;

// A card in a visible window, showing "idle" (not dimmed) with its loops running.
struct MotionTest : ::testing::Test {
    // Members are destroyed in reverse order, so the rig must stay above the card, which works
    // with the rig's clock and window.
    StageRig rig;
    std::shared_ptr<PanelStageView> stage = rig.make();

    void SetUp() override { stage->apply(stageOf("idle", "Ready"), "Lumorra"); }

    const ui::LayerAnimation* figureAnimation(const std::string& key) const { return stage->figure()->animation(key); }
    const ui::LayerAnimation* rigLoop() const { return stage->rig()->animation("loop"); }
    const ui::LayerAnimation* emblemLoop() const { return stage->emblemLayer()->animation("loop"); }
    // Compares image pointers. A name without a frame gives null, which would match an empty body,
    // so ask only for names that sampleFrames() has.
    bool shows(const std::string& frame) const { return stage->body()->contents == stage->frameImage(frame); }
    bool still() const {
        return stage->rig()->animationKeys().empty() && stage->emblemLayer()->animationKeys().empty() &&
               stage->figure()->animationKeys().empty() && !stage->blinkArmed();
    }
};

TEST_F(MotionTest, EachMoodHasItsLoopsAsRecorded) {
    const core::UptimePoint start = rig.clock.uptime();
    stage->apply(stageOf("work"), "Lumorra");
    // The pop of a new mood.
    const ui::LayerAnimation* squash = figureAnimation("squash");
    ASSERT_TRUE(squash);
    EXPECT_EQ(squash->keyPath(), "transform");
    EXPECT_EQ(squash->transformValues, (std::vector<ui::LayerTransform>{{}, ui::LayerTransform::scaled(1.04, 0.94),
                                                                        ui::LayerTransform::scaled(0.98, 1.03), {}}));
    EXPECT_EQ(squash->keyTimes, (std::vector<double>{0, 0.3, 0.65, 1}));
    EXPECT_EQ(squash->duration, secondsOf(0.36));
    EXPECT_EQ(squash->repeatCount, 0);
    EXPECT_EQ(squash->begin, start);

    const ui::LayerAnimation* breathing = rigLoop();
    ASSERT_TRUE(breathing);
    EXPECT_EQ(breathing->keyPath(), "transform.scale.y");
    EXPECT_EQ(breathing->values, (std::vector<double>{1, 0.982, 1}));
    EXPECT_EQ(breathing->keyTimes, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(breathing->duration, secondsOf(1.6));
    EXPECT_EQ(breathing->timing, ui::TimingCurve::easeInEaseOut());
    EXPECT_EQ(breathing->repeatCount, ui::kRepeatForever);
    // The values already return to 1, so one breath is the full 1.6 seconds and no reversal is
    // needed. The emblem's loop below has just two values and does reverse, so its 0.45 seconds is
    // one way and a full bob takes 0.9.
    EXPECT_FALSE(breathing->autoreverses);

    const ui::LayerAnimation* bob = emblemLoop();
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->keyPath(), "transform.translation.y");
    EXPECT_EQ(bob->values, (std::vector<double>{0, 1.5}));
    EXPECT_EQ(bob->duration, secondsOf(0.45));
    EXPECT_TRUE(bob->autoreverses);
    EXPECT_EQ(bob->repeatCount, ui::kRepeatForever);
    EXPECT_EQ(bob->timing, ui::TimingCurve::easeInEaseOut());
    EXPECT_EQ(stage->emblemLayer()->animation("flicker"), nullptr);
    EXPECT_TRUE(stage->blinkArmed());
    EXPECT_TRUE(shows("work"));

    const struct {
        const char* mood;
        double breath;
        std::string_view keyPath;
        double from, to, period;
        bool blinks;
    } moods[] = {
        {"ask", 3.2, "transform.rotation.z", 0, -0.12, 0.9, false},
        {"listen", 3.2, "transform.rotation.z", 0, -0.12, 0.9, true},
        {"dispatch", 3.2, "transform.rotation.z", -0.05, -0.16, 0.5, true},
        {"connecting", 3.2, "transform.rotation.z", 0.03, -0.03, 1.2, true},
        {"oops", 3.2, "transform.rotation.z", 0.2, 0.24, 1.4, false},
        {"sleep", 4.5, "transform.rotation.z", 0.18, 0.22, 2.2, false},
        {"idle", 3.2, "transform.rotation.z", 0.052, -0.052, 2.1, true},
        {"offline", 3.2, "transform.rotation.z", 0.052, -0.052, 2.1, false},
    };
    // The moods follow one another on the same card, so a row also checks that the previous mood's
    // loops were replaced: "oops" comes after "connecting" and must have lost the flicker.
    for (const auto& m : moods) {
        // "offline" is in the dim list: dim the stage's own flag off to see its loops by a frame set without it.
        stage->apply(stageOf(m.mood), "Lumorra");
        if (std::string_view(m.mood) == "offline") {
            ASSERT_TRUE(stage->dimmed());
            continue;
        }
        ASSERT_TRUE(rigLoop()) << m.mood;
        EXPECT_EQ(rigLoop()->duration, secondsOf(m.breath)) << m.mood;
        ASSERT_TRUE(emblemLoop()) << m.mood;
        EXPECT_EQ(emblemLoop()->keyPath(), m.keyPath) << m.mood;
        EXPECT_EQ(emblemLoop()->values, (std::vector<double>{m.from, m.to})) << m.mood;
        EXPECT_EQ(emblemLoop()->duration, secondsOf(m.period)) << m.mood;
        EXPECT_TRUE(emblemLoop()->autoreverses) << m.mood;
        EXPECT_EQ(stage->blinkArmed(), m.blinks) << m.mood;
        EXPECT_EQ(stage->emblemLayer()->animation("flicker") != nullptr, std::string_view(m.mood) == "connecting") << m.mood;
    }

    stage->apply(stageOf("connecting"), "Lumorra");
    const ui::LayerAnimation* flicker = stage->emblemLayer()->animation("flicker");
    ASSERT_TRUE(flicker);
    EXPECT_EQ(flicker->keyPath(), "opacity");
    EXPECT_EQ(flicker->values, (std::vector<double>{1, 0.25, 1, 0.35, 1, 1}));
    EXPECT_EQ(flicker->keyTimes, (std::vector<double>{0, 0.08, 0.16, 0.24, 0.32, 1}));
    EXPECT_EQ(flicker->calculation, ui::CalculationMode::discrete);
    EXPECT_EQ(flicker->duration, secondsOf(1.8));
    EXPECT_EQ(flicker->repeatCount, ui::kRepeatForever);
    // Two brief drops at the start of each cycle, then steady.
    const core::UptimePoint cycle = flicker->begin;
    // With discrete calculation a value holds until the next key time. Of 1.8 seconds, 0.08 to
    // 0.16 is 0.144 to 0.288 s, so 0.2 s reads 0.25; 0.24 to 0.32 is 0.432 to 0.576 s, so 0.5 s
    // reads 0.35. The last check lands at 0.2 s of the second cycle.
    EXPECT_EQ(flicker->valueAt(cycle + secondsOf(0.2)), 0.25);
    EXPECT_EQ(flicker->valueAt(cycle + secondsOf(0.5)), 0.35);
    EXPECT_EQ(flicker->valueAt(cycle + secondsOf(1.0)), 1);
    EXPECT_EQ(flicker->valueAt(cycle + secondsOf(1.8 + 0.2)), 0.25);
}

TEST_F(MotionTest, ADimmedStageHasNoLoopsAndNoBlink) {
    stage->apply(stageOf("work", "Busy", std::nullopt, true), "Lumorra");
    EXPECT_EQ(stage->figure()->opacity, 0.42);
    // SetUp had these loops running, so dimming has to remove them and not merely refrain from
    // starting them.
    EXPECT_EQ(rigLoop(), nullptr);
    EXPECT_TRUE(stage->emblemLayer()->animationKeys().empty());
    EXPECT_FALSE(stage->blinkArmed());
    rig.advance(10);
    EXPECT_TRUE(shows("work"));
}

TEST_F(MotionTest, OnlyAChangedMoodPopsAndOnlyAChangedMoodOrDimmingRestartsTheMotion) {
    stage->apply(stageOf("work", "Busy"), "Lumorra");
    const core::UptimePoint popped = figureAnimation("squash")->begin;
    const core::UptimePoint looped = rigLoop()->begin;
    // Without this step a restarted animation would have the same begin time as the old one, and
    // the comparisons below could not tell them apart.
    rig.advance(1);

    // The same stage twice: nothing restarts.
    stage->apply(stageOf("work", "Busy"), "Lumorra");
    EXPECT_EQ(figureAnimation("squash")->begin, popped);
    EXPECT_EQ(rigLoop()->begin, looped);
    // Only the title: the texts change, the motion does not.
    stage->apply(stageOf("work", "Still busy"), "Lumorra");
    EXPECT_EQ(stage->titleLabel().text(), "Still busy");
    EXPECT_EQ(figureAnimation("squash")->begin, popped);
    EXPECT_EQ(rigLoop()->begin, looped);
    // Only "dim": the mood changes without a pop.
    stage->apply(stageOf("work", "Still busy", std::nullopt, true), "Lumorra");
    EXPECT_EQ(stage->figure()->opacity, 0.42);
    EXPECT_EQ(figureAnimation("squash")->begin, popped);
    EXPECT_EQ(rigLoop(), nullptr);
    stage->apply(stageOf("work", "Still busy", std::nullopt, false), "Lumorra");
    EXPECT_EQ(stage->figure()->opacity, 1);
    EXPECT_EQ(figureAnimation("squash")->begin, popped);
    ASSERT_TRUE(rigLoop());
    // The loop starts afresh on undimming; it does not resume from where it was before.
    EXPECT_EQ(rigLoop()->begin, rig.clock.uptime());

    // A new mood while the window is hidden: the frame changes, nothing moves.
    stage->stop();
    // stop() has already cleared the old motion, so whatever still() found after the next apply()
    // would have been started by it.
    rig.window.visible = false;
    stage->apply(stageOf("sleep"), "Lumorra");
    EXPECT_TRUE(shows("sleep"));
    EXPECT_TRUE(still());
    // Without a window at all, likewise.
    stage->setWindow(nullptr);
    stage->apply(stageOf("work"), "Lumorra");
    EXPECT_TRUE(shows("work"));
    EXPECT_TRUE(still());
}

TEST_F(MotionTest, BlinkDelaysAreUniformWithinTheirBoundsAndTheBlinkLastsAnInstant) {
    std::vector<double> delays;
    std::vector<double> blinkLengths;
    core::UptimePoint armed = rig.clock.uptime();
    std::optional<core::UptimePoint> blinkedAt;
    // The window hears of every frame change at the moment it happens.
    rig.window.onFrames = [&] {
        const core::UptimePoint now = rig.clock.uptime();
        // The handler runs on each request for frames, not just when the picture changes.
        // blinkedAt makes a blink count once, however many requests arrive while it shows.
        if (shows("blink") && !blinkedAt) {
            blinkedAt = now;
            delays.push_back(std::chrono::duration<double>(now - armed).count());
        } else if (!shows("blink") && blinkedAt) {
            blinkLengths.push_back(std::chrono::duration<double>(now - *blinkedAt).count());
            blinkedAt.reset();
            armed = now;  // the next blink is armed as the mood's frame returns
        }
    };
    while (delays.size() < 1000) rig.advance(60);
    // The handler refers to locals of this test, while the rig lives on in the fixture until after
    // they are gone, so it has to be removed here.
    rig.window.onFrames = nullptr;
    const auto [low, high] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_GE(*low, 2.2 - 1e-9);
    EXPECT_LE(*high, 4.6 + 1e-9);
    // Spread over the range, not one fixed delay.
    EXPECT_LT(*low, 2.3);
    // A uniform draw misses the top tenth of a second of this 2.4 second range 23 times in 24, so
    // a thousand misses in a row are practically impossible. The rig's fixed seed also makes the
    // run repeatable.
    EXPECT_GT(*high, 4.5);
    for (double length : blinkLengths) ASSERT_NEAR(length, 0.13, 1e-6);
    EXPECT_TRUE(shows("idle"));
}

TEST_F(MotionTest, ABlinkWhileHiddenOrLandingArmsNothing) {
    ASSERT_TRUE(stage->blinkArmed());
    // The card is not told of this; it finds out when the pending blink comes due. Five seconds is
    // enough, since the longest delay is 4.6.
    rig.window.visible = false;
    rig.advance(5);
    EXPECT_FALSE(stage->blinkArmed());
    EXPECT_TRUE(shows("idle"));
    rig.window.visible = true;
    rig.advance(10);
    // Becoming visible again does not arm a blink by itself, because the chain ended with the one
    // that found the window hidden.
    EXPECT_FALSE(stage->blinkArmed());

    // Landing: the entrance stops the loops; a mood change during it arms a blink that finds the card landing.
    stage->beginEntrance();
    stage->apply(stageOf("work"), "Lumorra");
    EXPECT_TRUE(stage->blinkArmed());
    rig.advance(5);
    EXPECT_FALSE(stage->blinkArmed());
    // land() has not been called, so the card is still landing and keeps the "idle" picture
    // although its mood is "work".
    EXPECT_TRUE(shows("idle"));
}

TEST_F(MotionTest, EntranceRisesOnASpringAndLandingShowsHappyForAWhile) {
    rig.advance(1);
    const core::UptimePoint opened = rig.clock.uptime();
    stage->beginEntrance();
    EXPECT_TRUE(stage->landing());
    EXPECT_EQ(stage->emblemLayer()->opacity, 0);
    EXPECT_TRUE(shows("idle"));
    EXPECT_EQ(rigLoop(), nullptr);
    EXPECT_FALSE(stage->blinkArmed());
    const ui::LayerAnimation* rise = figureAnimation("rise");
    ASSERT_TRUE(rise);
    EXPECT_EQ(rise->keyPath(), "transform.translation.y");
    EXPECT_EQ(rise->values, (std::vector<double>{-0.8 * 90, 0}));
    EXPECT_EQ(rise->spring, (ui::Spring{1, 170, 14}));
    EXPECT_EQ(rise->begin, opened + secondsOf(0.08));
    EXPECT_EQ(rise->duration, ui::Spring({1, 170, 14}).settlingDuration());
    // The spring starts 0.08 seconds late, and the backwards fill applies its first value, -0.8 x
    // 90 = -72, during that wait. Without it the figure would stand at its resting place for a
    // moment before dropping.
    EXPECT_EQ(rise->fill, ui::FillMode::backwards);
    // Sunk until the spring starts, then rising, then at rest.
    const ui::Rect card = stage->bounds();
    EXPECT_EQ(stage->figure()->presentation(card, opened).transform.translateY, -72);
    EXPECT_GT(stage->figure()->presentation(card, opened + secondsOf(0.3)).transform.translateY, -72);
    EXPECT_EQ(stage->figure()->presentation(card, rise->begin + rise->duration).transform.translateY, 0);

    // A mood change during the landing is stored; the frame stays.
    rig.advance(0.42);
    stage->land();
    EXPECT_EQ(stage->emblemLayer()->opacity, 1);
    const ui::LayerAnimation* squash = figureAnimation("squash");
    ASSERT_TRUE(squash);
    // The landing reuses the key of the mood pop with a stronger squeeze, 1.06 by 0.9 where the
    // pop has 1.04 by 0.94.
    EXPECT_EQ(squash->transformValues[1], ui::LayerTransform::scaled(1.06, 0.9));
    EXPECT_TRUE(shows("happy"));
    stage->apply(stageOf("work"), "Lumorra");
    EXPECT_EQ(stage->mood(), "work");
    EXPECT_TRUE(shows("happy"));
    // The two steps bracket the end of the "happy" picture: still there a millisecond before 0.7
    // seconds, gone at 0.7.
    rig.advance(0.7 - 0.001);
    EXPECT_TRUE(shows("happy"));
    EXPECT_TRUE(stage->landing());
    rig.advance(0.001);
    EXPECT_FALSE(stage->landing());
    EXPECT_TRUE(shows("work"));
    ASSERT_TRUE(rigLoop());
    // 1.6 seconds is the breath of "work", so the loops follow the mood stored during the landing
    // and not the 3.2 of "idle".
    EXPECT_EQ(rigLoop()->duration, secondsOf(1.6));
    EXPECT_TRUE(stage->blinkArmed());
}

TEST_F(MotionTest, ExitSinksAndKeepsTheFigureDownAndEndsALanding) {
    stage->beginEntrance();
    stage->land();
    stage->beginExit();
    EXPECT_FALSE(stage->landing());
    EXPECT_EQ(stage->emblemLayer()->opacity, 0);
    EXPECT_FALSE(stage->blinkArmed());
    const ui::LayerAnimation* sink = figureAnimation("sink");
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->keyPath(), "transform.translation.y");
    EXPECT_EQ(sink->values, (std::vector<double>{0, -72}));
    EXPECT_EQ(sink->duration, secondsOf(0.2));
    EXPECT_EQ(sink->timing, (ui::TimingCurve{0.5, 0, 0.8, 0.4}));
    EXPECT_EQ(sink->fill, ui::FillMode::forwards);
    // The forwards fill and staying on after completion work together: they hold the figure at -72
    // once the 0.2 seconds are over. Otherwise it would jump back up while the panel is still on
    // screen.
    EXPECT_FALSE(sink->removedOnCompletion);
    EXPECT_EQ(stage->figure()->presentation(stage->bounds(), rig.clock.uptime() + secondsOf(60)).transform.translateY, -72);

    // The landing's delayed step finds the landing over and does nothing.
    rig.advance(1);
    EXPECT_TRUE(shows("happy"));
    EXPECT_EQ(rigLoop(), nullptr);
    EXPECT_FALSE(stage->blinkArmed());

    // What the controller does once the panel has hidden.
    stage->figure()->removeAnimation("sink");
    stage->emblemLayer()->opacity = 1;
    stage->stop();
    EXPECT_TRUE(still());
}

TEST_F(MotionTest, ReducedMotionLeavesOnlyFrameChanges) {
    rig.reduceMotion(true);
    // Clears the loops that SetUp started with motion allowed, so that still() judges only what
    // the following calls do.
    stage->stop();
    stage->apply(stageOf("work"), "Lumorra");
    EXPECT_TRUE(shows("work"));
    EXPECT_TRUE(still());

    // Opening: the mood's frame, no rise, no landing; land() only shows the emblem.
    stage->emblemLayer()->opacity = 0;
    stage->beginEntrance();
    EXPECT_FALSE(stage->landing());
    EXPECT_TRUE(shows("work"));
    stage->land();
    EXPECT_EQ(stage->emblemLayer()->opacity, 1);
    EXPECT_TRUE(shows("work"));
    EXPECT_TRUE(still());
    // Closing: the emblem hides, nothing sinks.
    stage->beginExit();
    EXPECT_EQ(stage->emblemLayer()->opacity, 0);
    EXPECT_TRUE(still());
    rig.advance(10);
    EXPECT_TRUE(still());
}

TEST_F(MotionTest, TimersHoldTheCardWeakly) {
    stage->beginEntrance();
    stage->land();
    const std::weak_ptr<PanelStageView> weak = stage;
    // This was the only owner the test kept. The landing's delayed step is still waiting at this
    // point, and had it held a shared pointer, the card would not expire.
    stage.reset();
    EXPECT_TRUE(weak.expired());
    rig.advance(10);
    EXPECT_EQ(rig.clock.pendingWaits(), 0u);
}

}  // namespace
}  // namespace lumorra::tray
