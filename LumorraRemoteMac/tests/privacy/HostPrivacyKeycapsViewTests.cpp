#include "LumorraRemoteMac/privacy/HostLocalPrivacyIntroView.h"
#include "LumorraRemoteMac/privacy/HostPrivacyChordPractice.h"
#include "LumorraRemoteMac/privacy/HostPrivacyKeycapsView.h"

#include <gtest/gtest.h>

#include <chrono>

namespace lumorra::host {
namespace {

using M = protocol::RemoteKeyModifiers;
using Outcome = HostPrivacyChordPractice::Outcome;
using namespace std::chrono_literals;

const HostPrivacyHotkey chord = HostPrivacyHotkey::defaultRelease();  // ⌃⌥⌘P

TEST(HostPrivacyKeycapsViewTest, MeasuresAreFractionsOfTheSize) {
    const HostPrivacyKeycapsView view{chord.keycaps(), {"option"}, HostPrivacyKeycapsView::Style::dark, 76};
    const auto layout = view.layout();
    EXPECT_DOUBLE_EQ(layout.separatorSize, 22.8);
    EXPECT_DOUBLE_EQ(layout.spacing, 12.16);
    ASSERT_EQ(layout.caps.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const auto& cap = layout.caps[i];
        EXPECT_TRUE(cap.word.has_value()) << i;
        EXPECT_DOUBLE_EQ(cap.glyphSize, 27.36);
        EXPECT_DOUBLE_EQ(cap.wordSize, 11.4);
        EXPECT_DOUBLE_EQ(cap.horizontalPadding, 6.08);
        EXPECT_DOUBLE_EQ(cap.cornerRadius, 12.16);
    }
    const auto& key = layout.caps[3];
    EXPECT_EQ(key.symbol, "P");
    EXPECT_FALSE(key.word.has_value());
    EXPECT_DOUBLE_EQ(key.glyphSize, 31.92);
    EXPECT_DOUBLE_EQ(key.horizontalPadding, 0);
    // An unpressed cap shows a ledge; a pressed one sinks onto its base.
    EXPECT_DOUBLE_EQ(layout.caps[0].ledge, 0.07 * 76);
    EXPECT_DOUBLE_EQ(layout.caps[0].sink, 0);
    EXPECT_TRUE(layout.caps[1].pressed);
    EXPECT_DOUBLE_EQ(layout.caps[1].ledge, 0);
    EXPECT_DOUBLE_EQ(layout.caps[1].sink, 0.07 * 76);

    EXPECT_EQ(layout.accessibilityLabel, "control + option + command + P");
}

TEST(HostLocalPrivacyIntroViewTest, RemainingRoundsUpWithinOneAndSeconds) {
    const core::WallPoint now{std::chrono::seconds(1'000'000)};
    struct Case {
        std::chrono::milliseconds ahead;
        int seconds;
        int expected;
    };
    for (const auto& c : {Case{9200ms, 10, 10}, Case{300ms, 10, 1}, Case{-5000ms, 10, 1}, Case{30000ms, 10, 10},
                          Case{5000ms, 0, 0}, Case{3000ms, 10, 3}})
        EXPECT_EQ(HostLocalPrivacyIntroView::remaining(now + c.ahead, now, c.seconds), c.expected)
            << c.ahead.count() << " " << c.seconds;

    HostLocalPrivacyIntroView view{chord, "en", 10, now + 4500ms};
    const auto layout = view.layout(now);
    EXPECT_EQ(layout.number, 5);
    EXPECT_DOUBLE_EQ(layout.arcFraction, 0.5);
    EXPECT_EQ(layout.pressKeys, "Press these keys to unlock");
    EXPECT_EQ(layout.countdown, "This hint hides in 5 s; the screen stays black");
    EXPECT_DOUBLE_EQ(layout.keycaps.size, 76);
    EXPECT_TRUE(layout.keycaps.lit.empty());
    EXPECT_EQ(layout.keycaps.style, HostPrivacyKeycapsView::Style::dark);

    view.seconds = 0;
    EXPECT_DOUBLE_EQ(view.layout(now).arcFraction, 0);
}

TEST(HostPrivacyChordPracticeTest, LightsOnlyTheChordsCapsAndJudgesTheKeyPress) {
    HostPrivacyChordPractice practice;
    const M all{M::control(), M::option(), M::command()};
    practice.flagsChanged(M::control(), chord);
    practice.flagsChanged(M{M::control(), M::option()}, chord);
    EXPECT_EQ(practice.lit, (std::set<std::string>{"control", "option"}));

    EXPECT_EQ(practice.keyDown(35, all, false, chord), Outcome::confirm);
    EXPECT_EQ(practice.lit, (std::set<std::string>{"control", "option", "command", "key"}));
    EXPECT_EQ(practice.keyDown(35, all, true, chord), Outcome::none);
    practice.keyUp(35, all, chord);
    EXPECT_FALSE(practice.keyHeld);
    EXPECT_EQ(practice.keyDown(35, all | M::shift(), false, chord), Outcome::wrongModifiers);
    EXPECT_EQ(practice.keyDown(35, M::capsLock(), false, chord), Outcome::wrongModifiers);
    practice.reset();
    EXPECT_EQ(practice.keyDown(35, M{}, false, chord), Outcome::none);

    practice.reset();
    EXPECT_EQ(practice.keyDown(12, all, false, chord), Outcome::none);
    EXPECT_FALSE(practice.keyHeld);
    EXPECT_EQ(practice.lit, (std::set<std::string>{"control", "option", "command"}));

    practice.reset();
    practice.flagsChanged(M::shift(), chord);
    EXPECT_TRUE(practice.lit.empty());
}

}  // namespace
}  // namespace lumorra::host
