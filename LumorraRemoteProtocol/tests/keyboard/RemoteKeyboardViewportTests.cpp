#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardOverlap.h"
#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardPictureLift.h"
#include "LumorraRemoteProtocol/keyboard/RemoteKeyboardViewportRestoration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumorra::protocol {
namespace {

namespace Overlap = RemoteKeyboardOverlap;
namespace Lift = RemoteKeyboardPictureLift;
using State = RemoteViewportState;

const double kNan = std::nan("");
const RemoteSize kPhone{390, 844};
const RemoteSize kRemote{1920, 1080};

TEST(RemoteKeyboardOverlap, PanelOverlapAndChromeLift) {
    EXPECT_EQ(Overlap::computerPanelHeight(800, 100), 324);
    EXPECT_EQ(Overlap::computerPanelHeight(400, 100), 240);
    EXPECT_EQ(Overlap::computerPanelHeight(500, 300), 200);
    EXPECT_EQ(Overlap::computerPanelHeight(400, 500), 0);
    EXPECT_EQ(Overlap::computerPanelHeight(400, -50), 240);  // a negative reservation counts as none
    EXPECT_EQ(Overlap::computerPanelHeight(kNan, 10), 0);
    EXPECT_EQ(Overlap::computerPanelHeight(800, std::numeric_limits<double>::infinity()), 0);

    EXPECT_EQ(Overlap::height(500, 844), 344);
    EXPECT_EQ(Overlap::height(200, 844), 336);  // top edge in the upper 28 % (236.32)
    EXPECT_EQ(Overlap::height(844, 844), 0);
    EXPECT_EQ(Overlap::height(900, 844), 0);
    EXPECT_NEAR(Overlap::height(300, 844), 464.2, 1e-9);  // capped at 55 %
    EXPECT_NEAR(Overlap::height(0, 400), 220, 1e-9);
    EXPECT_EQ(Overlap::height(100, 0), 0);
    EXPECT_EQ(Overlap::height(kNan, 844), 0);

    EXPECT_EQ(Overlap::chromeLift(300, 34), 266);
    EXPECT_EQ(Overlap::chromeLift(20, 34), 0);
    EXPECT_EQ(Overlap::chromeLift(300, -34), 300);
}

TEST(RemoteKeyboardPictureLift, CoveredFromBottom) {
    EXPECT_EQ(Lift::coveredFromBottom(0, 50), 0);
    EXPECT_EQ(Lift::coveredFromBottom(-5, 50), 0);
    EXPECT_EQ(Lift::coveredFromBottom(300, 44), 344);
    EXPECT_EQ(Lift::coveredFromBottom(300, -10), 300);
}

TEST(RemoteKeyboardPictureLift, RevealMovesThePictureOnlyVertically) {
    // Scale 2 with the keyboard covering 400 from the bottom: the band is 0...444, the picture 438.75
    // high, so its offset may lie in -202.625...-197.375. The limits for the cursor are 20 and 384.
    const RemoteViewportSafeInsets keyboard{0, 400, 0, 0};
    const auto reveal = [&](State state, std::optional<double> cursorY) {
        return Lift::reveal(state, kPhone, kRemote, cursorY, keyboard, 60);
    };
    const State resting(2, {50, 0});
    const struct {
        const char* name;
        State start;
        std::optional<double> cursorY;
        State result;
    } cases[] = {
        {"no cursor: bottom onto the band's bottom", resting, std::nullopt, State(2, {50, -197.375})},
        {"no cursor, already above", State(2, {50, -200}), std::nullopt, State(2, {50, -200})},
        {"non-finite cursor counts as none", resting, kNan, State(2, {50, -197.375})},
        {"cursor inside the limits", resting, 200, resting},
        {"cursor below: up as far as allowed", resting, 600, State(2, {50, -202.625})},
        {"cursor above: down", State(2, {50, -202.625}), 10, State(2, {50, -197.375})},
        {"cursor above never lifts", resting, 10, resting},
    };
    for (const auto& c : cases) EXPECT_EQ(reveal(c.start, c.cursorY), c.result) << c.name;

    EXPECT_EQ(Lift::reveal(resting, {0, 844}, kRemote, std::nullopt, keyboard, 60), resting);
    EXPECT_EQ(Lift::reveal(resting, kPhone, {1920, 0}, 600, keyboard, 60), resting);
    // A margin that is not finite puts the bottom limit on the top one: the cursor at 200 wants a lift of 180.
    EXPECT_EQ(Lift::reveal(resting, kPhone, kRemote, 200, keyboard, kNan), State(2, {50, -197.375}));
}

TEST(RemoteKeyboardViewportRestoration, RestoresUnlessTheUserAdjusted) {
    const State before(2, {100, 0}), during(3, {10, 10}), current(1.5, {5, 5});

    RemoteKeyboardViewportRestoration restoration;
    restoration.noteUserAdjustment();  // nothing to adjust yet
    EXPECT_FALSE(restoration.userAdjusted);
    restoration.begin(before);
    restoration.begin(during);  // the first snapshot stays
    EXPECT_EQ(restoration.snapshot, before);
    EXPECT_EQ(restoration.end(current), before);
    EXPECT_EQ(restoration.end(current), current);

    restoration.begin(before);
    restoration.noteUserAdjustment();
    EXPECT_EQ(restoration.end(current), current);
    EXPECT_EQ(restoration, RemoteKeyboardViewportRestoration{});
}

TEST(RemoteKeyboardViewportRestoration, ReframeKeepsTheCentredRemotePoint) {
    const RemoteSize from = kPhone, to{600, 500};
    const RemoteViewportSafeInsets none{};
    const State before(2, {100, 0});
    const RemotePoint middle = before.remotePoint({from.width / 2, from.height / 2}, from, kRemote);

    RemoteKeyboardViewportRestoration restoration;
    restoration.begin(before);
    restoration.reframe(from, to, kRemote, none);
    ASSERT_TRUE(restoration.snapshot);
    EXPECT_EQ(restoration.snapshot->scale(), 2);
    const RemotePoint after = restoration.snapshot->remotePoint({to.width / 2, to.height / 2}, to, kRemote);
    EXPECT_NEAR(after.x, middle.x, 1e-9);
    EXPECT_NEAR(after.y, middle.y, 1e-9);

    // A snapshot at fit, or an empty old viewport, is left alone.
    for (const auto& [snapshot, old] : {std::pair{State(1, {0, 7}), from}, std::pair{before, RemoteSize{0, 844}}}) {
        RemoteKeyboardViewportRestoration unchanged;
        unchanged.begin(snapshot);
        unchanged.reframe(old, to, kRemote, none);
        EXPECT_EQ(unchanged.snapshot, snapshot);
    }
    RemoteKeyboardViewportRestoration empty;
    empty.reframe(from, to, kRemote, none);
    EXPECT_EQ(empty.snapshot, std::nullopt);
}

}  // namespace
}  // namespace lumorra::protocol
