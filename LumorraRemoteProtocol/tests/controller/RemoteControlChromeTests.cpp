/*
 * Checks a remote control's row of buttons: which buttons it holds, how the active display is
 * numbered, how items turn into text and back, how panels replace one another and how much length
 * the buttons take. The two layout tests lean on each other. The first pins the length formula
 * with worked sums, and the second uses those lengths, at a limit and just below it, to show which
 * arrangement is picked.
 */
#include "LumorraRemoteProtocol/controller/RemoteControlChromeCatalog.h"
#include "LumorraRemoteProtocol/controller/RemoteControlChromeLayout.h"
#include "LumorraRemoteProtocol/controller/RemoteControlPanelState.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumorra::protocol {
namespace {

using Item = RemoteControlChromeItem;
using Metrics = RemoteControlChromeMetrics;
namespace Layout = RemoteControlChromeLayout;
namespace Catalog = RemoteControlChromeCatalog;

// The fixed 8 is the padding at each end (16 in all) and the fixed 12 is the divider's length, so
// the cases below differ just in button side, spacing and number of tracks.
Metrics arrangement(double side, double spacing, std::int64_t tracks) { return {side, spacing, 8, 12, tracks}; }

TEST(RemoteControlChromeCatalog, ItemsAreFixed) {
    const std::vector<Item> expected{Item::mode, Item::keyboard, Item::voice, Item::display};
    for (std::int64_t displays : {0, 1, 2, 5}) {
        EXPECT_EQ(Catalog::items(displays), expected) << displays;
        EXPECT_EQ(Catalog::occupiedButtonCount(displays), 4) << displays;
    }
    EXPECT_EQ(Catalog::displayMenuActions[0], Item::showDesktop);
    EXPECT_EQ(Catalog::displayMenuActions[1], Item::missionControl);
    // The font size steps at 40, and 40 itself already gets the larger size.
    EXPECT_EQ(Catalog::displayBadgeFontSize(40), 12);
    EXPECT_EQ(Catalog::displayBadgeFontSize(39.9), 11);
    EXPECT_EQ(Catalog::modeSymbol(true), "computermouse");
    EXPECT_EQ(Catalog::modeSymbol(false), "hand.point.up.left");
}

TEST(RemoteControlChromeCatalog, DisplayIndicatorNumbersTheActiveDisplay) {
    const auto display = [](const char* id) { return RemoteDisplayInfo{.id = id}; };
    // With "30" listed twice the first match wins, so its number is 3 and not 4.
    const std::vector<RemoteDisplayInfo> displays{display("10"), display("20"), display("30"), display("30")};
    EXPECT_EQ(Catalog::displayIndicator(displays, "30"), (RemoteDisplayChromeIndicator{3, "3"}));
    EXPECT_EQ(Catalog::displayIndicator(displays, "10"), (RemoteDisplayChromeIndicator{1, "1"}));
    // An unknown id, no id and an empty list all fall back to number 1, so a caller gets a label
    // even when nothing matches.
    EXPECT_EQ(Catalog::displayIndicator(displays, "99"), (RemoteDisplayChromeIndicator{1, "1"}));
    EXPECT_EQ(Catalog::displayIndicator(displays, std::nullopt), (RemoteDisplayChromeIndicator{1, "1"}));
    EXPECT_EQ(Catalog::displayIndicator({}, "10"), (RemoteDisplayChromeIndicator{1, "1"}));
}

TEST(RemoteControlChromeItem, TextsRoundTrip) {
    for (Item item : {Item::mode, Item::keyboard, Item::voice, Item::missionControl, Item::showDesktop, Item::display})
        EXPECT_EQ(remoteControlChromeItemFromWireText(toWireText(item)), item);
    EXPECT_EQ(toWireText(Item::missionControl), "missionControl");
    // Matching is case-sensitive, and unknown text gives nullopt rather than a default item.
    EXPECT_EQ(remoteControlChromeItemFromWireText("Mode"), std::nullopt);
}

TEST(RemoteControlPanelState, AtMostOnePanel) {
    RemoteControlPanelState state;
    state.toggle(RemoteControlPanel::mode);
    EXPECT_EQ(state.presented, RemoteControlPanel::mode);
    state.toggle(RemoteControlPanel::mode);
    EXPECT_EQ(state.presented, std::nullopt);
    // Toggling a second panel while one is open swaps them in a single call; no dismiss is needed
    // between.
    state.toggle(RemoteControlPanel::mode);
    state.toggle(RemoteControlPanel::display);
    EXPECT_EQ(state.presented, RemoteControlPanel::display);
    state.dismiss();
    EXPECT_EQ(state, RemoteControlPanelState{});
}

TEST(RemoteControlChromeLayout, OccupiedLength) {
    struct Case {
        Metrics metrics;
        std::int64_t buttons;
        bool divider;
        double length;
    };
    // With two tracks the first row takes the odd button, the divider joins the second row and the
    // longer row decides. Five buttons of 36 with gaps of 6 give 3 * 36 + 2 * 6 = 120 against 12 +
    // 2 * 36 + 2 * 6 = 96, so the length is 120 + 16 = 136. A negative count acts as zero.
    const Case cases[] = {
        {arrangement(42, 10, 1), 4, true, 236},  // 12 + 4 * 42 + 4 * 10 + 16
        {arrangement(42, 10, 1), 4, false, 214},
        {arrangement(36, 6, 1), 4, true, 196},
        {arrangement(42, 10, 1), 0, false, 16},
        {arrangement(42, 10, 1), 0, true, 28},
        {arrangement(36, 6, 2), 5, true, 136},   // rows of 120 and 96
        {arrangement(34, 4, 2), 4, true, 104},   // rows of 72 and 88 (12 + 68 + 8)
        {arrangement(34, 4, 2), 1, false, 50},   // second row empty
        {arrangement(34, 4, 2), 0, true, 28},    // only the divider, in the second row
        {arrangement(42, 10, 1), -3, false, 16},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Layout::occupiedLength(c.metrics, c.buttons, c.divider), c.length)
            << c.metrics.buttonSide << "/" << c.metrics.tracks << " n=" << c.buttons;
        EXPECT_EQ(c.metrics.occupiedLength(c.buttons, c.divider), c.length);
    }
}

TEST(RemoteControlChromeLayout, FirstArrangementThatFits) {
    struct Case {
        double available;
        std::int64_t buttons;
        Metrics chosen;
    };
    // The order tried is one track at 42 and 36, then two tracks at 42, 36 and 34, so large
    // buttons in two rows come before smaller ones. Two tracks at 42 need 12 + 2 * 42 + 2 * 10 +
    // 16 = 132: a space of 132 takes them and 131 moves on to 36.
    const Case cases[] = {
        {236, 4, arrangement(42, 10, 1)},
        {235, 4, arrangement(36, 6, 1)},
        {196, 4, arrangement(36, 6, 1)},
        {195, 4, arrangement(42, 10, 2)},  // rows of 94 and 116
        {132, 4, arrangement(42, 10, 2)},
        {131, 4, arrangement(36, 6, 2)},
        {112, 4, arrangement(36, 6, 2)},
        {111, 4, arrangement(34, 4, 2)},
        {50, 4, arrangement(34, 4, 2)},    // nothing fits: the last arrangement
    };
    for (const Case& c : cases) EXPECT_EQ(Layout::metrics(c.available, c.buttons, true), c.chosen) << c.available;
}

}  // namespace
}  // namespace lumorra::protocol
