/*
 * Checks how an agent's engine is told from a picture of its pane: first the separate steps, then
 * whole reads on a manual clock. A read asks the mailbox for a frame, lets the settle delay pass,
 * cuts the bottom strip out of the frame, gets word boxes from a scripted recogniser, joins them
 * into lines and matches those against the candidates. The fixture shares one clock, one mailbox
 * and one spacing record between these steps. A frame has to be offered after the read has asked
 * for it, because the mailbox keeps nothing that was not asked for.
 */
#include "LumorraRemoteMac/agent/HostAgentVisualProbe.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraPlatform/testing/media/ScriptedTextRecognizer.h"
#include "LumorraRemoteMac/agent/HostAgentFrameMailbox.h"
#include "tests/agent/HostAgentFrameMailboxProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::host {
namespace {

using namespace std::chrono_literals;
using protocol::RemoteAgentEngine;
using Engines = std::vector<RemoteAgentEngine>;
using PixelRect = HostAgentVisualProbe::PixelRect;
using platform::TextObservation;

const Engines claudeAndGrok{RemoteAgentEngine::claude, RemoteAgentEngine::grok};

HostDisplayGeometry displayAt(HostRect frame) {
    HostDisplayGeometry display;
    // The same id that startRead() passes to read().
    display.id = "1";
    display.framePoints = frame;
    return display;
}

// The expected strips count y from the bottom, while panes and displays count it from the top. In
// the first case the pane ends 100 - 50 + 1000 = 1050 points below the display's top, so the strip
// starts at 1200 - 1050 = 150; its height is the smaller of 160 and 30 % of 1000.
TEST(HostAgentVisualProbeTest, TheStripIsTheBottomOfThePaneAtMostOneHundredSixtyPointsHigh) {
    const HostDisplayGeometry display = displayAt({100, 50, 1000, 1200});
    struct Case {
        HostRect pane;
        std::int64_t width, height;
        std::optional<PixelRect> strip;
    };
    // In the 2x case the 100 points to the left become 200 pixels and the 90 points of height
    // become 180. In the fractional case the edges 100.5 and 500.5 widen to 100 and 501, hence
    // 401. A pane that leaves the display gives no strip at all, not a clipped one.
    const Case cases[] = {
        {{200, 100, 400, 1000}, 1000, 1200, PixelRect{100, 150, 400, 160}},   // 30 % would be 300
        {{200, 100, 400, 300}, 1000, 1200, PixelRect{100, 850, 400, 90}},     // 30 % of 300
        {{200, 100, 400, 300}, 2000, 2400, PixelRect{200, 1700, 800, 180}},   // in pixels of a 2x frame
        {{200.5, 100, 400, 300}, 1000, 1200, PixelRect{100, 850, 401, 90}},   // integral edges around it
        {{100, 50, 1000, 1200}, 1000, 1200, PixelRect{0, 0, 1000, 160}},      // the whole display
        {{50, 100, 400, 300}, 1000, 1200, std::nullopt},                      // past the left edge
        {{900, 100, 400, 300}, 1000, 1200, std::nullopt},                     // past the right edge
        {{200, 1000, 400, 300}, 1000, 1200, std::nullopt},                    // past the bottom
        {{200, 100, 0, 300}, 1000, 1200, std::nullopt},
        {{200, 100, 400, 0}, 1000, 1200, std::nullopt},
        {{200, 100, 400, 300}, 0, 1200, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HostAgentVisualProbe::cropRect(c.pane, display, c.width, c.height), c.strip)
            << c.pane.x << "," << c.pane.y << " " << c.pane.width << "x" << c.pane.height;
    }
    // A display without width gives no ratio of pixels to points, so there is no strip either.
    EXPECT_FALSE(HostAgentVisualProbe::cropRect({0, 0, 10, 10}, displayAt({0, 0, 0, 100}), 10, 10));
}

// The bounds follow from the numbers: 2400 * 0.5 is 1200 pixels of width, 480 * 0.5 is 240 of
// height. The smaller ratio is taken, for 2400 by 320 that is 0.5 rather than 0.75, and it is
// capped at 1.
TEST(HostAgentVisualProbeTest, StripsAreScaledDownToFitOnlyNeverUp) {
    EXPECT_DOUBLE_EQ(HostAgentVisualProbe::scaleFor(2400, 320), 0.5);  // the width bound wins
    EXPECT_DOUBLE_EQ(HostAgentVisualProbe::scaleFor(600, 480), 0.5);   // the height bound wins
    EXPECT_DOUBLE_EQ(HostAgentVisualProbe::scaleFor(300, 100), 1);
}

// Each pixel holds its column and its row from the top.
std::shared_ptr<platform::PixelBuffer> numberedBuffer(std::int64_t width, std::int64_t height) {
    auto buffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{width, height});
    // Held for the writes and released on return, before stripImage gets the buffer.
    const platform::PixelBufferLock lock(*buffer, platform::PixelBufferLockMode::readWrite);
    for (std::int64_t row = 0; row < height; ++row) {
        // Goes by bytesPerRow because a buffer may pad its rows beyond width * 4 bytes.
        std::uint8_t* line = buffer->baseAddress(0) + row * buffer->bytesPerRow(0);
        for (std::int64_t column = 0; column < width; ++column) {
            // The column wraps at 256, so a value names one column only in the first 256; the
            // checks on the wide buffer stay below that.
            const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(column % 256), static_cast<std::uint8_t>(row), 7,
                                           255};
            std::memcpy(line + column * 4, pixel, 4);
        }
    }
    return buffer;
}

TEST(HostAgentVisualProbeTest, TheStripImageCountsRowsFromTheBottomAndAveragesWhenScaled) {
    auto buffer = numberedBuffer(8, 8);
    const auto strip = HostAgentVisualProbe::stripImage(*buffer, {2, 1, 3, 2});
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->width, 3);
    EXPECT_EQ(strip->height, 2);
    // From the bottom 1..3 are rows 5 and 6 from the top.
    EXPECT_EQ(strip->pixels[0], 2);
    EXPECT_EQ(strip->pixels[1], 5);
    // The last pixel of the strip, its row 1 and column 2, comes from column 2 + 2 = 4 and row 5 +
    // 1 = 6 of the buffer.
    EXPECT_EQ(strip->pixels[(1 * 3 + 2) * 4 + 0], 4);
    EXPECT_EQ(strip->pixels[(1 * 3 + 2) * 4 + 1], 6);

    // 2400 columns are twice the width bound, so the scale is 0.5 and an output pixel averages two
    // by two pixels: 20.5 becomes 21 and 2.5 becomes 3.
    auto wide = numberedBuffer(2400, 4);
    const auto scaled = HostAgentVisualProbe::stripImage(*wide, {0, 0, 2400, 4});
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, 1200);
    EXPECT_EQ(scaled->height, 2);
    EXPECT_EQ(scaled->pixels[10 * 4 + 0], 21);  // columns 20 and 21 rounded half up
    EXPECT_EQ(scaled->pixels[(1 * 1200 + 10) * 4 + 1], 3);  // rows 2 and 3

    // The columns are 0 to 7, so a strip starting at 8 shares none with the buffer.
    EXPECT_FALSE(HostAgentVisualProbe::stripImage(*buffer, {8, 0, 2, 2}));  // misses the buffer
    // This format keeps brightness and colour in separate planes instead of four bytes per pixel,
    // so it cannot be cut as BGRA.
    platform::PixelBuffer planar({8, 8, platform::PixelFormat::yuv420VideoRange});
    EXPECT_FALSE(HostAgentVisualProbe::stripImage(planar, {0, 0, 2, 2}));
}

// One row of the table below. The lines run from top to bottom; an empty engine means that no
// candidate was recognised.
struct EngineCase {
    const char* what;
    std::vector<std::string> lines;
    Engines candidates;
    std::optional<RemoteAgentEngine> engine;
};

const std::string grokHints = "enter: expand  ctrl+e: expand thinking  ctrl+c: cancel  ? shortcuts";

// Claude is decided by the last line alone, Grok by a version line above its hints. After the
// separator Grok's line takes a single word, so "auto-edit" passes and "auto edit" does not.
// Repairs cover misread words, but a hyphen is not taken for the dot, and a version ending in a
// dot, such as "0.1.", fails.
TEST(HostAgentVisualProbeTest, TheStatusLinesOfClaudeAndGrokAfterRepairs) {
    const EngineCase cases[] = {
        {"claude at work", {"x", "Bypass Permissions · esc to interrupt · ctrl+t to show tasks"}, claudeAndGrok,
         RemoteAgentEngine::claude},
        {"claude idle", {"⏵⏵ bypass permissions on (shift+tab to cycle) + for agents"}, claudeAndGrok,
         RemoteAgentEngine::claude},
        {"misread permissions", {"bypass pernissions on (shift+tab to cycle) + for agents"}, claudeAndGrok,
         RemoteAgentEngine::claude},
        {"misread words", {"dypass permessions on · esc co interrupt · ctrltt tasks"}, claudeAndGrok,
         RemoteAgentEngine::claude},
        {"misread agents", {"bypass permissions on (shift+tab to cycle) + ror adents"}, claudeAndGrok,
         RemoteAgentEngine::claude},
        {"only the last line counts", {"bypass permissions on to cycle + for agents", "$"}, claudeAndGrok, std::nullopt},
        {"claude not a candidate", {"bypass permissions on to cycle + for agents"}, {RemoteAgentEngine::grok},
         std::nullopt},
        {"no lines", {}, claudeAndGrok, std::nullopt},
        {"grok", {"Grok 0.1.42 (beta) · auto-edit", grokHints}, claudeAndGrok, RemoteAgentEngine::grok},
        {"grok with a bullet and trimmed", {"  grok 2 (fast) • plan\n", grokHints}, {RemoteAgentEngine::grok},
         RemoteAgentEngine::grok},
        {"grok misread ctrl+e", {"grok 1.0 (beta) · edit", "enter: expand ctrlte: expand thinking ctrl+c: cancel shortcuts"},
         claudeAndGrok, RemoteAgentEngine::grok},
        {"two words after the dot", {"grok 0.1.42 (beta) · auto edit", grokHints}, claudeAndGrok, std::nullopt},
        {"a hyphen for the dot", {"grok 0.1.42 (beta) - auto", grokHints}, claudeAndGrok, std::nullopt},
        {"a bad version", {"grok 0.1. (beta) · auto", grokHints}, claudeAndGrok, std::nullopt},
        {"a single line", {grokHints}, claudeAndGrok, std::nullopt},
        {"a hint missing", {"grok 0.1 (beta) · auto", "enter: expand ctrl+c: cancel shortcuts"}, claudeAndGrok,
         std::nullopt},
        {"grok not a candidate", {"grok 0.1 (beta) · auto", grokHints}, {RemoteAgentEngine::claude}, std::nullopt},
        {"never another engine", {"bypass permissions on to cycle + for agents"},
         {RemoteAgentEngine::codex, RemoteAgentEngine::cursor}, std::nullopt},
    };
    // A matching line is not enough, the engine must also be among the candidates: a Claude line
    // yields nothing when only Grok is asked for.
    for (const EngineCase& c : cases) {
        EXPECT_EQ(HostAgentVisualProbe::engine(c.lines, c.candidates), c.engine) << c.what;
    }
}

// Takes the vertical centre, by which lines are grouped, and stores the lower edge that a box
// holds: a centre of 0.2 with a height of 0.1 gives y = 0.15. Without text it stands for a box
// that has a place but no reading.
TextObservation word(double x, double centre, std::optional<std::string> text, double height = 0.1) {
    return {{x, centre - height / 2, 0.1, height}, std::move(text)};
}

class HostAgentVisualProbeReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The recogniser's scripted duration counts on the test's own clock, so a slow answer
        // costs no real time.
        recognizer->clock = &clock;
        // 1600 by 1200 pixels for a display of 800 by 600 points make this a 2x frame.
        frame.pixelBuffer = std::make_shared<platform::PixelBuffer>(platform::PixelBufferSpec{1600, 1200});
        frame.display = displayAt({0, 0, 800, 600});
        frame.hasNewContent = true;
        recognizer->observations = claudeLine();
    }

    // The boxes are not in reading order and their centres differ by up to 0.04. The probe has to
    // sort them by x and still see one line.
    static std::vector<TextObservation> claudeLine() {
        return {word(0.5, 0.2, "+ for agents"), word(0.1, 0.22, "bypass permissions on"),
                word(0.3, 0.18, "(shift+tab to cycle)")};
    }

    // Leaves out frame and crop. The scripted recogniser answers with the given boxes whatever the
    // picture shows, so one pixel with its four bytes is enough.
    std::optional<RemoteAgentEngine> recognizeWith(std::vector<TextObservation> observations) {
        recognizer->observations = std::move(observations);
        return probe.recognize(platform::BgraImage{1, 1, {0, 0, 0, 0}}, claudeAndGrok);
    }

    // Starts a read of the pane (100, 100, 400, 300); with `offer`, the capture path delivers a frame at once.
    lumorra::testing::TestTask<std::optional<RemoteAgentEngine>> startRead(Engines candidates = claudeAndGrok,
                                                                          bool offer = true) {
        lumorra::testing::TestTask<std::optional<RemoteAgentEngine>> task(
            runtime.workers(), probe.read(mailbox, "1", {100, 100, 400, 300}, std::move(candidates)));
        // Runs the read up to its first wait, by which time it has asked for a frame if the
        // spacing let it start. Offering before this step would lose the frame.
        clock.runUntilIdle();
        if (offer) mailbox->offer(frame);
        return task;
    }
    // Advances only by the settle delay, so it suits reads that may start at once: the first one,
    // or one at least five seconds after the last start.
    std::optional<RemoteAgentEngine> read() {
        auto task = startRead();
        clock.advance(HostAgentVisualProbe::settleDelay);
        EXPECT_TRUE(task.done());
        return task.value();
    }
    // Needs a read that has started, as lastStarted is empty until then.
    core::Duration sinceStart() const { return *spacing.lastStarted - origin; }

    // The order of these members matters: the clock is built on the runtime, origin is taken from
    // the clock, and the probe receives recogniser, clock and spacing, so each must follow what it
    // uses.
    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    core::ContinuousPoint origin = clock.continuous();
    std::shared_ptr<lumorra::testing::ScriptedTextRecognizer> recognizer =
        std::make_shared<lumorra::testing::ScriptedTextRecognizer>();
    // The probe notes its last start here and measures the next read against it; the tests look at
    // the same record.
    HostAgentVisualProbe::Spacing spacing;
    HostAgentVisualProbe probe{recognizer, clock, spacing};
    std::shared_ptr<HostAgentFrameMailbox> mailbox = std::make_shared<HostAgentFrameMailbox>();
    HostCapturedFrame frame;
};

TEST_F(HostAgentVisualProbeReadTest, LinesAreAssembledFromTheLowerTextLeftToRight) {
    EXPECT_EQ(recognizeWith(claudeLine()), RemoteAgentEngine::claude);

    // The version line above the hints, split into words; text above 0.6 is not read.
    std::vector<TextObservation> grok = {word(0.4, 0.5, "(beta) ·"), word(0.1, 0.5, "grok 0.1"), word(0.7, 0.52, "auto"),
                                         word(0.1, 0.2, grokHints), word(0.05, 0.21, std::nullopt)};
    // The box without text lies left of the hints and must not disturb their line.
    EXPECT_EQ(recognizeWith(grok), RemoteAgentEngine::grok);
    // Moves only the version line, whose boxes start at 0.45 and 0.47; the hints start at 0.15 and
    // stay. Grok cannot be recognised from the hints alone.
    for (TextObservation& observation : grok) {
        if (observation.box.y > 0.4) observation.box.y += 0.2;
    }
    EXPECT_FALSE(recognizeWith(grok));  // one line left

    // A centre 0.65 of the box height or more from the line's first one starts a new line, here the last.
    std::vector<TextObservation> split = claudeLine();
    // With boxes 0.1 high the limit is 0.065, so 0.066 puts "x" on a line of its own, which then
    // is the last. The distance counts from the first centre, 0.22, although the word at 0.18 is
    // only 0.026 away.
    split.push_back(word(0.9, 0.22 - 0.066, "x"));
    EXPECT_FALSE(recognizeWith(split));
    split.back() = word(0.9, 0.22 - 0.064, "x");
    EXPECT_EQ(recognizeWith(split), RemoteAgentEngine::claude);

    // Only the first 32 observations count.
    std::vector<TextObservation> crowded(32, word(0.1, 0.5, "noise"));
    // After 32 noise boxes none of the three Claude boxes counts, after 31 only one does, and 29 +
    // 3 = 32 lets them all in. The noise then forms a line further up, which does not matter for
    // Claude.
    for (const TextObservation& observation : claudeLine()) crowded.push_back(observation);
    EXPECT_FALSE(recognizeWith(crowded));
    crowded.erase(crowded.begin());
    EXPECT_FALSE(recognizeWith(crowded));
    crowded.erase(crowded.begin(), crowded.begin() + 2);
    EXPECT_EQ(recognizeWith(crowded), RemoteAgentEngine::claude);

    // No list at all, as opposed to an empty one, must also end without an engine.
    recognizer->observations.reset();  // recognition failed
    EXPECT_FALSE(probe.recognize(platform::BgraImage{1, 1, {0, 0, 0, 0}}, claudeAndGrok));
}

TEST_F(HostAgentVisualProbeReadTest, AReadRecognisesTheStripOfAFreshFrameAndClearsTheMailbox) {
    EXPECT_EQ(read(), RemoteAgentEngine::claude);
    ASSERT_EQ(recognizer->images().size(), 1u);
    EXPECT_EQ(recognizer->images()[0].width, 800);  // 400 points at 2x, not scaled
    // 30 % of 300 points are 90, so 180 pixels at 2x, which is within the bound of 240.
    EXPECT_EQ(recognizer->images()[0].height, 180);
    // The start is noted before the settle delay, which has passed by now.
    EXPECT_EQ(sinceStart(), 0s);
    // Cleared: nothing is asked any more.
    mailbox->offer(frame);
    EXPECT_FALSE(HostAgentFrameMailboxProbe::take(*mailbox));
}

TEST_F(HostAgentVisualProbeReadTest, ReadsAreSpacedFiveSecondsApartWaitingAtMostThreeHundredFiftyMilliseconds) {
    EXPECT_EQ(read(), RemoteAgentEngine::claude);
    clock.advance(2s);
    // It is 2.1 s after the first start, as read() itself took the 100 ms of the settle delay. The
    // 2.9 s still missing are more than a read may wait.
    auto early = startRead();
    EXPECT_TRUE(early.done());  // at once, and no start recorded
    EXPECT_FALSE(early.value());
    EXPECT_EQ(sinceStart(), 0s);

    clock.advance(2700ms);  // 4.8 s after the first start
    // Now 200 ms are missing, which is within the limit, so the read waits. Its frame is offered
    // only once it has started.
    auto waiting = startRead({RemoteAgentEngine::claude}, false);
    clock.advance(199ms);
    EXPECT_EQ(sinceStart(), 0s);
    clock.advance(1ms);
    EXPECT_EQ(sinceStart(), 5s);
    mailbox->offer(frame);
    clock.advance(HostAgentVisualProbe::settleDelay);
    EXPECT_EQ(waiting.value(), RemoteAgentEngine::claude);
}

TEST_F(HostAgentVisualProbeReadTest, EveryReadThatStartsCountsForTheSpacingWhateverItsOutcome) {
    // Without a frame the read ends after the settle delay and never reaches the recogniser, yet
    // it has used its turn.
    auto withoutFrame = startRead(claudeAndGrok, false);
    clock.advance(HostAgentVisualProbe::settleDelay);
    EXPECT_FALSE(withoutFrame.value());
    EXPECT_EQ(sinceStart(), 0s);
    EXPECT_TRUE(recognizer->images().empty());

    // A pane that is not on the display's frame.
    clock.advance(5s);
    // The pane's left edge at 100 now lies outside a display that begins at 1000, so there is no
    // strip. The start at 5100 ms is the first read's 100 ms plus 5 s.
    frame.display = displayAt({1000, 0, 800, 600});
    EXPECT_FALSE(read());
    EXPECT_EQ(sinceStart(), 5100ms);
    EXPECT_TRUE(recognizer->images().empty());
}

TEST_F(HostAgentVisualProbeReadTest, OnlyCodexAndCursorAsCandidatesAsksForNoFrame) {
    // Neither engine can be told from the strip, so the read ends before it notes a start and does
    // not hold up the next one.
    auto task = startRead({RemoteAgentEngine::codex, RemoteAgentEngine::cursor}, false);
    EXPECT_TRUE(task.done());
    EXPECT_FALSE(task.value());
    EXPECT_FALSE(spacing.lastStarted);
    mailbox->offer(frame);  // nothing was asked
    EXPECT_FALSE(HostAgentFrameMailboxProbe::take(*mailbox));
}

TEST_F(HostAgentVisualProbeReadTest, AnAnswerLaterThanOneSecondAfterTheStartIsDropped) {
    recognizer->duration = 900ms;  // with the settle delay: exactly the budget
    EXPECT_EQ(read(), RemoteAgentEngine::claude);
    clock.advance(5s);
    recognizer->duration = 1100ms;  // 1.2 s from the read's start
    EXPECT_FALSE(read());
    // The second strip was recognised too; only its answer came too late.
    EXPECT_EQ(recognizer->images().size(), 2u);
}

TEST_F(HostAgentVisualProbeReadTest, ACancelledReadLeavesNothingAsked) {
    auto task = startRead(claudeAndGrok, false);
    // Cancelled while a frame is still awaited. The clock has to run once more before the read is
    // finished and the offer below can show that its request is gone.
    task.cancel();
    clock.runUntilIdle();
    ASSERT_TRUE(task.done());
    EXPECT_FALSE(task.value());
    mailbox->offer(frame);
    EXPECT_FALSE(HostAgentFrameMailboxProbe::take(*mailbox));
    EXPECT_TRUE(recognizer->images().empty());
}

}  // namespace
}  // namespace lumorra::host
