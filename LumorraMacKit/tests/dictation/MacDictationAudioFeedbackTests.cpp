/*
 * Checks when dictation cues sound, what play returns, and how long playStart holds its caller
 * back. The tests drive one MacDictationAudioFeedback over in-memory defaults, fake players that
 * record what was asked of them, and a hand-moved clock, so no sound is made and no real time
 * passes. play returns the cue's length in seconds, or 0 when nothing sounds, and playStart turns
 * such an outcome into a wait.
 */
#include "dictation/MacDictationAudioFeedback.h"

#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/testing/audio/FakeCuePlayers.h"
#include "LumorraPlatform/testing/defaults/MemoryUserDefaults.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;

// The feedback object is built from the defaults, players and clock, so it is declared after them
// and destroyed before them. The clock is attached to io first, so that moving it also runs the
// coroutines waiting there.
struct Feedback : ::testing::Test {
    Feedback() { clock.attach(io); }

    boost::asio::io_context io;
    testing::MemoryUserDefaults defaults;
    testing::FakeCuePlayers players;
    testing::ManualClock clock;
    MacDictationAudioFeedback feedback{defaults, players, clock};
};

TEST_F(Feedback, TheSoundsSettingIsReadAtEveryPlay) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> value;
        bool plays;
    };
    // An absent setting and a value of the wrong type both count as on; only a stored false
    // silences the cues.
    const Case cases[] = {
        {"absent", std::nullopt, true},
        {"true", true, true},
        {"false", false, false},
        {"not a bool", "off", true},
    };
    for (const auto& c : cases) {
        if (c.value)
            defaults.setValue(MacDictationAudioFeedback::kSoundsKey, *c.value);
        else
            defaults.remove(MacDictationAudioFeedback::kSoundsKey);
        EXPECT_EQ(feedback.isEnabled(), c.plays) << c.name;
        const double seconds = feedback.play(MacDictationCue::stop);
        if (c.plays)
            EXPECT_DOUBLE_EQ(seconds, 0.11) << c.name;
        else
            EXPECT_EQ(seconds, 0) << c.name;
    }
    // Three of the four cases play, and they share one player: a count of 3 on a single made
    // player shows that turning the sounds off and on does not build another.
    ASSERT_EQ(players.made().size(), 1U);  // one player per cue, kept
    EXPECT_EQ(players.made()[0]->plays, 3);
    EXPECT_EQ(players.made()[0]->wav, wav(MacDictationCue::stop));
}

TEST_F(Feedback, PlayingACueCutsOffTheOneBefore) {
    feedback.play(MacDictationCue::start);
    feedback.play(MacDictationCue::cancel);
    ASSERT_EQ(players.made().size(), 2U);
    EXPECT_FALSE(players.made()[0]->playing);
    EXPECT_TRUE(players.made()[1]->playing);
    feedback.stop();
    EXPECT_FALSE(players.made()[1]->playing);
}

TEST_F(Feedback, APlayerThatCannotBeMadeIsTriedAgainNextTime) {
    players.failMake = true;
    EXPECT_EQ(feedback.play(MacDictationCue::inserted), 0);
    players.failMake = false;
    EXPECT_DOUBLE_EQ(feedback.play(MacDictationCue::inserted), 0.22);
    // The failed make counts as the first attempt and the successful one as the second. The later
    // play failure leaves the count at 2, because the player already exists and is kept even when
    // it cannot play.
    EXPECT_EQ(players.attempts, 2);
    players.failPlay = true;
    EXPECT_EQ(feedback.play(MacDictationCue::inserted), 0);
    EXPECT_EQ(players.attempts, 2);
}

struct PlayStartCase {
    const char* name;
    bool soundsOff;
    bool failPlay;
};

TEST_F(Feedback, PlayStartWaitsForTheCueAndItsTailOnlyWhenItPlays) {
    const PlayStartCase cases[] = {{"plays", false, false}, {"sounds off", true, false}, {"cannot play", false, true}};
    for (const auto& c : cases) {
        defaults.setBoolean(MacDictationAudioFeedback::kSoundsKey, !c.soundsOff);
        players.failPlay = c.failPlay;
        bool done = false;
        boost::asio::co_spawn(io, feedback.playStart(), [&](std::exception_ptr error) {
            EXPECT_FALSE(error) << c.name;
            done = true;
        });
        clock.runUntilIdle();
        if (c.soundsOff || c.failPlay) {
            EXPECT_TRUE(done) << c.name;
            continue;
        }
        EXPECT_FALSE(done);
        // The start cue lasts 160 ms and its tail 35 ms, 195 ms together, so the wait must still
        // be open at 194 ms and over at 196 ms. The skipped cases above finish without the clock
        // moving at all.
        clock.advance(194ms);
        EXPECT_FALSE(done) << "returned before the cue and its 35 ms tail";
        clock.advance(2ms);
        EXPECT_TRUE(done);
    }
}

}  // namespace
}  // namespace lumorra::mackit
