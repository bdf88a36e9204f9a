/*
 * Checks how gestures become numbered input events. A mapper keeps a sequence counter, running
 * motion totals and whether the primary button is held, and its calls return the events to send,
 * or an empty list when the call is refused. Taps, drags and direct touches share the held button,
 * so the order of calls matters: a press must be released before another can start. Many tests
 * read the counter after a refusal, because a number used up without an event would leave a gap.
 * The last tests start close to the largest number to see what is still sent when numbers run out.
 */
#include "LumorraRemoteProtocol/controller/RemoteControllerGestureMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using Mapper = RemoteControllerGestureMapper;
using Phase = RemoteDirectTouchPhase;
using Events = std::vector<RemoteInputEvent>;
// Starting a mapper at or just below this value brings a test to the end of the numbering within a
// few calls.
constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
const RemotePointerButton kLeft = RemotePointerButton::left();

std::vector<std::uint64_t> numbers(const Events& events) {
    std::vector<std::uint64_t> result;
    for (const auto& event : events) result.push_back(event.sequence);
    return result;
}

// Sizes are in bytes, not characters. An event without text counts as 0, so it shows up as a
// mismatch instead of reading an empty optional.
std::vector<std::size_t> chunkSizes(const Events& events) {
    std::vector<std::size_t> result;
    for (const auto& event : events) result.push_back(event.text.value_or("").size());
    return result;
}

TEST(RemoteControllerGestureMapper, TapIsANumberedPressAndReleasePair) {
    Mapper mapper(10);
    // The constructor takes the last number already used, so a mapper started at 10 hands out 11
    // first.
    const Events events = mapper.tapPrimary(100, 50, 0.25, 0.5, 2);
    // This has to be an ASSERT: the lines below index the list, and a shorter one must stop the
    // test here.
    ASSERT_EQ(numbers(events), (std::vector<std::uint64_t>{11, 12}));
    EXPECT_EQ(mapper.sequence(), 12u);
    EXPECT_EQ(events[0], RemoteInputEvent::pointerButton(11, kLeft, true, 100, 50, 0.25, 0.5, 2));
    EXPECT_EQ(events[1], RemoteInputEvent::pointerButton(12, kLeft, false, 100, 50, 0.25, 0.5, 2));
    for (const auto& event : events) EXPECT_NO_THROW(event.validate());

    // Click counts of 0 and 4 are refused before a number is taken, so the counter stays at 12.
    EXPECT_TRUE(mapper.tapPrimary(1, 1, std::nullopt, std::nullopt, 0).empty());
    EXPECT_TRUE(mapper.tapPrimary(1, 1, std::nullopt, std::nullopt, 4).empty());
    EXPECT_EQ(mapper.sequence(), 12u);
    const Events plain = mapper.tapPrimary(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(plain.size(), 2u);
    // A click count left out stays unset in the event; it is not filled in as 1.
    EXPECT_EQ(plain[0].clickCount, std::nullopt);
    EXPECT_EQ(plain[0].positionX, std::nullopt);
}

TEST(RemoteControllerGestureMapper, DoubleTapIsTwoPairsWithClickCounts) {
    Mapper mapper;
    const Events events = mapper.doubleTapPrimary(5, 6, std::nullopt, std::nullopt);
    ASSERT_EQ(numbers(events), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    const std::vector<std::optional<std::uint8_t>> counts{events[0].clickCount, events[1].clickCount,
                                                          events[2].clickCount, events[3].clickCount};
    // Both halves of a pair carry the same count, and the second pair's 2 marks it as the second
    // click of the double tap.
    EXPECT_EQ(counts, (std::vector<std::optional<std::uint8_t>>{1, 1, 2, 2}));
    EXPECT_EQ(events[2].isDown, true);
    EXPECT_EQ(events[3].isDown, false);
}

TEST(RemoteControllerGestureMapper, PrimaryPressesAndReleasesPairUp) {
    Mapper mapper;
    EXPECT_TRUE(mapper.endPrimaryDrag().empty());
    const Events press = mapper.beginPrimaryDrag(10, 20, 0.1, 0.2);
    ASSERT_EQ(press.size(), 1u);
    EXPECT_EQ(press[0], RemoteInputEvent::pointerButton(1, kLeft, true, 10, 20, 0.1, 0.2));
    // While the primary is held, a second drag, a tap, a double tap and a touch are all refused,
    // so one press is never followed by another without a release between them.
    EXPECT_TRUE(mapper.beginPrimaryDrag(10, 20, 0.1, 0.2).empty());
    EXPECT_TRUE(mapper.tapPrimary(1, 1, std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(mapper.doubleTapPrimary(1, 1, std::nullopt, std::nullopt).empty());
    EXPECT_TRUE(mapper.directTouch(1, 1, std::nullopt, std::nullopt, Phase::began).empty());
    EXPECT_EQ(mapper.tapSecondary(3, 4, std::nullopt, std::nullopt).size(), 2u);  // the secondary is independent
    // The press took 1 and the secondary tap took 2 and 3. The refused calls took none, which is
    // why the release below is number 4.
    EXPECT_EQ(mapper.sequence(), 3u);

    const Events release = mapper.endPrimaryDrag();
    ASSERT_EQ(release.size(), 1u);
    // endPrimaryDrag is given no position, so its release has none, unlike the release that ends a
    // direct touch.
    EXPECT_EQ(release[0], RemoteInputEvent::pointerButton(4, kLeft, false));
    EXPECT_TRUE(mapper.endPrimaryDrag().empty());
}

TEST(RemoteControllerGestureMapper, MotionTotalsRunAndRefuseNonFiniteValues) {
    Mapper mapper;
    mapper.movePointer(3, -2);
    Events events = mapper.movePointer(1, 1);
    ASSERT_EQ(events.size(), 1u);
    // A move carries both its own step (1, 1) and the running total: 3 + 1 = 4 and -2 + 1 = -1.
    EXPECT_EQ(events[0], RemoteInputEvent::pointerMove(2, 1, 1, 4, -1));

    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(mapper.movePointer(nan, 0).empty());
    EXPECT_TRUE(mapper.movePointer(0, inf).empty());
    // The total may reach the largest double; a finite delta that would take it past is refused.
    EXPECT_EQ(mapper.movePointer(std::numeric_limits<double>::max(), 0).size(), 1u);
    EXPECT_TRUE(mapper.movePointer(std::numeric_limits<double>::max(), 0).empty());
    EXPECT_EQ(mapper.sequence(), 3u);

    mapper.beginPrimaryDrag(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // A move of zero is still sent. Its vertical total of -1 shows that the refused moves above
    // left the totals alone, and the drag just begun puts the left button in its list.
    events = mapper.movePointer(0, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pressedButtons, std::vector<RemotePointerButton>{kLeft});
    EXPECT_EQ(events[0].motionY, -1);
    EXPECT_EQ(events[0].deltaX, 0);
}

TEST(RemoteControllerGestureMapper, AbsolutePositionsAreCleaned) {
    Mapper mapper;
    Events events = mapper.hoverAbsolute(-5, 20, 1.2, -0.1);
    ASSERT_EQ(events.size(), 1u);
    // Positions below 0 become 0, and normalized values are held to the range 0 to 1: 1.2 becomes
    // 1 and -0.1 becomes 0.
    EXPECT_EQ(events[0], RemoteInputEvent::pointerAbsolute(1, 0, 20, 1, 0));
    // Normalized values come as a pair: one without the other refuses the whole event, while
    // leaving out both is fine. NaN cannot be clamped, so it is refused too.
    EXPECT_TRUE(mapper.hoverAbsolute(5, 5, 0.5, std::nullopt).empty());
    EXPECT_TRUE(mapper.hoverAbsolute(std::nan(""), 5).empty());
    EXPECT_TRUE(mapper.hoverAbsolute(5, 5, 0.5, std::nan("")).empty());
    events = mapper.hoverAbsolute(5, 6);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].normalizedX, std::nullopt);

    mapper.beginPrimaryDrag(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    events = mapper.hoverAbsolute(5, 6);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].pressedButtons.empty());  // a hover never reports held buttons
}

TEST(RemoteControllerGestureMapper, DirectTouchDrivesThePrimaryButton) {
    Mapper mapper;
    // A move or an end with no touch begun makes no event, so a stray one cannot release a button
    // that was never pressed.
    EXPECT_TRUE(mapper.directTouch(1, 1, std::nullopt, std::nullopt, Phase::moved).empty());
    EXPECT_TRUE(mapper.directTouch(1, 1, std::nullopt, std::nullopt, Phase::ended).empty());
    Events events = mapper.directTouch(-3, 4, 0.5, 2, Phase::began);
    // at(0) throws if the mapper returned nothing, where plain indexing would read past the end of
    // an empty list.
    events.push_back(mapper.directTouch(7, 8, std::nullopt, std::nullopt, Phase::moved).at(0));
    events.push_back(mapper.directTouch(9, -1, -1, 0.5, Phase::ended).at(0));
    ASSERT_EQ(events.size(), 3u);
    // The press gets the same clean-up as a hover: x goes from -3 to 0 and the normalized 2
    // becomes 1.
    EXPECT_EQ(events[0], RemoteInputEvent::pointerButton(1, kLeft, true, 0, 4, 0.5, 1));
    EXPECT_EQ(events[1], RemoteInputEvent::pointerAbsolute(2, 7, 8, std::nullopt, std::nullopt, {kLeft}));
    EXPECT_EQ(events[2], RemoteInputEvent::pointerButton(3, kLeft, false, 9, 0, 0, 0.5));

    mapper.directTouch(1, 1, std::nullopt, std::nullopt, Phase::began);
    // A cancelled touch must release the button as an ended one does. The drag on the next line
    // starts only if the button is free again.
    EXPECT_EQ(mapper.directTouch(1, 1, std::nullopt, std::nullopt, Phase::cancelled).size(), 1u);
    EXPECT_EQ(mapper.beginPrimaryDrag(std::nullopt, std::nullopt, std::nullopt, std::nullopt).size(), 1u);
}

TEST(RemoteControllerGestureMapper, SingleEventOperations) {
    Mapper mapper;
    EXPECT_EQ(mapper.scroll(1.5, -2, "pixel"), (Events{RemoteInputEvent::scroll(1, 1.5, -2, "pixel")}));
    EXPECT_EQ(mapper.scroll(1, 1).at(0).scrollUnit, std::nullopt);
    EXPECT_TRUE(mapper.scroll(std::nan(""), 1).empty());
    // Number 3 follows directly on the two scrolls that were sent, so the NaN scroll took none.
    EXPECT_EQ(mapper.selectDisplay("42"), (Events{RemoteInputEvent::selectDisplay(3, "42")}));
    EXPECT_TRUE(mapper.selectDisplay("").empty());
    // An id may be 256 bytes long but not 257. The accepted one takes number 4, which makes the
    // next event 5.
    EXPECT_TRUE(mapper.selectDisplay(std::string(257, 'd')).empty());
    EXPECT_EQ(mapper.selectDisplay(std::string(256, 'd')).size(), 1u);
    EXPECT_EQ(mapper.displayPresented(77), (Events{RemoteInputEvent::displayPresented(5, 77)}));
    const RemoteKeyModifiers mods{RemoteKeyModifiers::command()};
    EXPECT_EQ(mapper.physicalKey(12, mods, true), (Events{RemoteInputEvent::keyboard(6, 12, mods, true)}));
}

TEST(RemoteControllerGestureMapper, CancelReleasesThenReportsTheReleasedState) {
    Mapper mapper;
    EXPECT_TRUE(mapper.cancel("").empty());
    EXPECT_EQ(mapper.cancel("gen-1"), (Events{RemoteInputEvent::releasedStateSnapshot(1, "gen-1")}));

    mapper.beginPrimaryDrag(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // The release must come before the snapshot, which would otherwise report a released state
    // while the button was still down. The drag took 2, so these are 3 and 4.
    const Events events = mapper.cancel("gen-2");
    EXPECT_EQ(events, (Events{RemoteInputEvent::pointerButton(3, kLeft, false),
                              RemoteInputEvent::releasedStateSnapshot(4, "gen-2")}));
    EXPECT_EQ(mapper.beginPrimaryDrag(std::nullopt, std::nullopt, std::nullopt, std::nullopt).size(), 1u);
}

TEST(RemoteControllerGestureMapper, CommittedTextIsChunkedOnCharacterBoundaries) {
    const std::string e_acute = "\xC3\xA9";  // "é", two bytes
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::size_t> chunks;
    };
    // A chunk holds at most 4096 bytes. After 4095 letters the two-byte character would end at
    // 4097, so it moves whole into the next chunk and the first stays one byte short.
    const Case cases[] = {
        {"empty", "", {}},
        {"one chunk", std::string(4096, 'a'), {4096}},
        {"one over", std::string(4097, 'a'), {4096, 1}},
        {"character kept whole", std::string(4095, 'a') + e_acute, {4095, 2}},
        {"three chunks", std::string(8193, 'a'), {4096, 4096, 1}},
    };
    for (const Case& c : cases) {
        Mapper mapper(100);
        const Events events = mapper.committedText(c.text);
        EXPECT_EQ(chunkSizes(events), c.chunks) << c.name;
        std::string joined;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].sequence, 101 + i) << c.name;
            EXPECT_EQ(events[i].kind, RemoteInputKind::text()) << c.name;
            EXPECT_NO_THROW(events[i].validate()) << c.name;
            joined += *events[i].text;
        }
        // Joining the chunks again shows that no byte was lost, repeated or moved at a boundary.
        EXPECT_EQ(joined, c.text) << c.name;
    }
}

TEST(RemoteControllerGestureMapper, OversizedCharacterDropsTheTextButKeepsUsedNumbers) {
    std::string giant = "a";
    for (int i = 0; i < 2100; ++i) giant += "\xCC\x81";  // U+0301 combining acute: one character of 4,201 bytes
    Mapper mapper(7);
    // At 4,201 bytes the character fits in no chunk and may not be split, so the whole text is
    // dropped, including what came before it.
    EXPECT_TRUE(mapper.committedText(giant).empty());
    EXPECT_EQ(mapper.sequence(), 7u);
    // The chunk closed before the giant character took its number, though nothing is sent.
    EXPECT_TRUE(mapper.committedText(std::string(4096, 'b') + giant).empty());
    EXPECT_EQ(mapper.sequence(), 7u);  // a full chunk is closed only by the next character
    // The 4097th "b" closes the first chunk, which takes number 8. The giant character then drops
    // the text, but the counter does not go back.
    EXPECT_TRUE(mapper.committedText(std::string(4097, 'b') + giant).empty());
    EXPECT_EQ(mapper.sequence(), 8u);
}

TEST(RemoteControllerGestureMapper, NothingIsMadeOnceNumbersRunOut) {
    {
        Mapper mapper(kLast);
        EXPECT_TRUE(mapper.movePointer(1, 1).empty());
        EXPECT_TRUE(mapper.scroll(1, 1).empty());
        EXPECT_TRUE(mapper.physicalKey(1, {}, true).empty());
        EXPECT_TRUE(mapper.committedText("hi").empty());
        EXPECT_TRUE(mapper.beginPrimaryDrag(std::nullopt, std::nullopt, std::nullopt, std::nullopt).empty());
        EXPECT_TRUE(mapper.cancel("g").empty());
        EXPECT_EQ(mapper.sequence(), kLast);
        EXPECT_TRUE(mapper.endPrimaryDrag().empty());  // the drag was never begun
    }
    {
        // The pair's press takes the last number; the pair is dropped and the counter stays there.
        Mapper mapper(kLast - 1);
        // A press without its release would leave the button held, so a pair is sent whole or not
        // at all.
        EXPECT_TRUE(mapper.tapSecondary(1, 1, std::nullopt, std::nullopt).empty());
        EXPECT_EQ(mapper.sequence(), kLast);
    }
    {
        // The double tap's second pair cannot be numbered: only the first pair is sent.
        Mapper mapper(kLast - 3);
        // The first pair takes kLast - 2 and kLast - 1. The second press takes kLast, finds no
        // number for its release and is dropped with it.
        EXPECT_EQ(numbers(mapper.doubleTapPrimary(1, 1, std::nullopt, std::nullopt)),
                  (std::vector<std::uint64_t>{kLast - 2, kLast - 1}));
        EXPECT_EQ(mapper.sequence(), kLast);
    }
    {
        // The last chunk of a text cannot be numbered: the chunks made before it are sent.
        Mapper mapper(kLast - 1);
        // The full chunk takes kLast and the remaining single byte gets no number. Unlike a giant
        // character, running out of numbers keeps the chunks already made.
        EXPECT_EQ(chunkSizes(mapper.committedText(std::string(4097, 'a'))), (std::vector<std::size_t>{4096}));
    }
    {
        // A failed precondition takes no number.
        Mapper mapper(kLast - 1);
        EXPECT_TRUE(mapper.selectDisplay("").empty());
        EXPECT_EQ(mapper.sequence(), kLast - 1);
    }
    {
        // A held primary released with the last number; nothing is left for the released state.
        Mapper mapper(kLast - 2);
        // The drag takes kLast - 1, which leaves exactly one number for cancel to use, and the
        // release comes first.
        mapper.beginPrimaryDrag(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        EXPECT_EQ(mapper.cancel("g"), (Events{RemoteInputEvent::pointerButton(kLast, kLeft, false)}));
    }
}

}  // namespace
}  // namespace lumorra::protocol
