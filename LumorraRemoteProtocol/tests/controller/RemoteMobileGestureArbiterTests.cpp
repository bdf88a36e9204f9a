/*
 * Checks how a two-finger gesture is told apart as a pinch, a slide or a tap. A gesture runs
 * through begin, any number of moves and end. Moves compare the fingers' centre and span with the
 * start until an intent is decided, and that intent then shapes the motions until end clears it.
 * Single-finger input is held back during the gesture and briefly after it.
 */
#include "LumorraRemoteProtocol/controller/RemoteMobileGestureArbiter.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Arbiter = RemoteMobileGestureArbiter;
using Motion = Arbiter::Motion;
using Intent = Arbiter::Intent;
using Completion = Arbiter::Completion;

// The centre starts at (200, 200) with a span of 100, so the travel and spread in the cases below
// are distances from these values.
Arbiter begun(double span = 100, double time = 0, double scale = 1, bool trackpad = false, bool paused = false) {
    Arbiter arbiter;
    arbiter.begin({200, 200}, span, time, scale, trackpad, paused);
    return arbiter;
}

TEST(RemoteMobileGestureArbiter, DecidesOnceFromSpreadAndTravel) {
    struct Case {
        const char* name;
        RemotePoint center;
        double span;
        Intent intent;
    };
    // Spread counts in both directions, so a span of 87 is a spread of 13. Against a travel of 20
    // that is 0.65 and a pinch, while 10 against 16 is 0.625 and stays undecided. A spread of 9
    // also blocks a slide, even with a travel of 50.
    const Case cases[] = {
        {"pinch: spread 20, travel 10", {210, 200}, 120, Intent::pinchZoomAndPan},
        {"pinch at the ratio: spread 13, travel 20", {220, 200}, 87, Intent::pinchZoomAndPan},
        {"slide: spread 5, travel 12", {200, 212}, 105, Intent::twoFingerSlide},
        {"undecided: spread 9, travel 50", {250, 200}, 109, Intent::undecided},
        {"undecided: spread 10, travel 16", {216, 200}, 110, Intent::undecided},
        {"undecided: spread 2, travel 11", {211, 200}, 102, Intent::undecided},
    };
    for (const Case& c : cases) {
        Arbiter arbiter = begun();
        arbiter.move(c.center, c.span);
        EXPECT_EQ(arbiter.intent(), c.intent) << c.name;
    }
}

TEST(RemoteMobileGestureArbiter, FirstDecidedMotionCoversEverythingSinceTheStart) {
    Arbiter arbiter = begun();
    EXPECT_EQ(arbiter.move({205, 200}, 101), Motion{});  // undecided
    // Measured from the start and not from the undecided move, the scroll is (0, 15) rather than
    // (-5, 15), so no early movement is lost.
    EXPECT_EQ(arbiter.move({200, 215}, 102), (Motion{Motion::Scroll{{0, 15}}}));
    EXPECT_EQ(arbiter.move({200, 225}, 140), (Motion{Motion::Scroll{{0, 10}}}));  // stays a slide
    EXPECT_EQ(arbiter.intent(), Intent::twoFingerSlide);

    Arbiter pinch = begun();
    EXPECT_EQ(pinch.move({210, 200}, 120), (Motion{Motion::Pinch{{200, 200}, 1.2, {10, 0}}}));
    // Later pinch motions are relative to the previous move: 60 / 120 = 0.5, around the earlier
    // centre (210, 200).
    EXPECT_EQ(pinch.move({210, 205}, 60), (Motion{Motion::Pinch{{210, 200}, 0.5, {0, 5}}}));

    // Spans at or below 1 count as 1.
    Arbiter tiny = begun(0.5);
    EXPECT_EQ(tiny.move({200, 200}, 20), (Motion{Motion::Pinch{{200, 200}, 20, {0, 0}}}));
}

TEST(RemoteMobileGestureArbiter, SlideRoleFollowsZoomInputAndPause) {
    struct Case {
        const char* name;
        double scale;
        bool trackpad;
        bool paused;
        bool pans;
    };
    // A slide pans the view when it is zoomed on a touch screen. Pausing makes it pan in either
    // case, even on a trackpad at fit.
    const Case cases[] = {
        {"zoomed touch screen", 2, false, false, true},
        {"zoomed trackpad", 2, true, false, false},
        {"fit", 1, false, false, false},
        {"paused at fit", 1, true, true, true},
    };
    for (const Case& c : cases) {
        Arbiter arbiter = begun(100, 0, c.scale, c.trackpad, c.paused);
        const Motion motion = arbiter.move({200, 230}, 100);
        const Motion expected = c.pans ? Motion{Motion::Pan{{0, 30}}} : Motion{Motion::Scroll{{0, 30}}};
        EXPECT_EQ(motion, expected) << c.name;
    }
    EXPECT_EQ(remoteTwoFingerPanRole(1.01, false), RemoteTwoFingerPanRole::viewportPan);
    EXPECT_EQ(remoteTwoFingerPanRole(1, false), RemoteTwoFingerPanRole::remoteScroll);
}

TEST(RemoteMobileGestureArbiter, EndTellsTapAndPinch) {
    // 0.20 seconds is short enough for a tap and 0.30 is not. A true second argument rules the tap
    // out even after 0.10.
    EXPECT_EQ(begun(100, 10.00).end(10.20, false), Completion::secondaryTap);
    EXPECT_EQ(begun(100, 10.00).end(10.30, false), Completion::none);
    EXPECT_EQ(begun(100, 10.00).end(10.10, true), Completion::none);

    Arbiter pinch = begun();
    pinch.move({200, 200}, 150);
    // The time limit applies to taps alone: this pinch ends after 5 seconds and still reports its
    // result.
    EXPECT_EQ(pinch.end(5, false), Completion::snapToFit);
    EXPECT_EQ(pinch.intent(), Intent::undecided);
    EXPECT_EQ(pinch.move({300, 300}, 150), Motion{});  // the gesture is over
    EXPECT_EQ(pinch.end(6, false), Completion::none);

    Arbiter slide = begun();
    slide.move({200, 250}, 100);
    EXPECT_EQ(slide.end(0.1, false), Completion::none);  // a quick slide is not a tap
}

TEST(RemoteMobileGestureArbiter, SingleFingerWaitsAfterAGesture) {
    Arbiter arbiter;
    EXPECT_TRUE(arbiter.allowsSingleFinger(0));
    EXPECT_EQ(arbiter.end(1, false), Completion::none);
    EXPECT_TRUE(arbiter.allowsSingleFinger(1));  // an end without a gesture leaves no cooldown

    arbiter.begin({0, 0}, 50, 4.9, 1, false, false);
    // An open gesture blocks single-finger input however much time passes; only end starts the
    // cooldown.
    EXPECT_FALSE(arbiter.allowsSingleFinger(100));
    arbiter.end(5.0, false);
    // The wait counts from the end at 5.0: 0.05 seconds later is too soon, and 0.1 is enough.
    EXPECT_FALSE(arbiter.allowsSingleFinger(5.05));
    EXPECT_TRUE(arbiter.allowsSingleFinger(5.1));
}

}  // namespace
}  // namespace lumorra::protocol
