/*
 * Drives a PanelButton through its events without a window and checks what it draws, which input
 * it accepts and when its action runs. Drawing is judged by the alpha and colour of single
 * snapshot pixels, and input by counters and lists that the callbacks fill. The tests also fix the
 * order within a press: the highlighted state is shown first, then the action runs.
 */
#include "TrayPanelKit/controls/PanelButton.h"

#include "window/MacKeyCodes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lumorra::tray {
namespace {

// The tables below name only the fields that differ from these defaults. Designated initialisers
// must follow the order of declaration, so reordering the fields breaks them.
struct ButtonState {
    bool privacy = false, enabled = true, pressed = false, hovered = false;
    bool selected = false, filled = false, focused = false;
};

// The drawn background's alpha in the middle of a 100 x 34 button.
double drawnAlpha(const ButtonState& s) {
    auto button = std::make_shared<PanelButton>("Row", [] {});
    button->setFrame({0, 0, 100, 34});
    button->privacy = s.privacy;
    button->selectedRow = s.selected;
    button->filledRow = s.filled;
    // Enabling comes before the events because a disabled button ignores mouseEntered. Set the
    // other way round, a hover could be left over from the enabled state.
    button->setEnabled(s.enabled);
    if (s.hovered) button->mouseEntered();
    if (s.focused) button->setFirstResponder(true);
    if (s.pressed) button->mouseDown();
    return button->snapshot()->pixel(50, 17).alpha;
}

TEST(PanelButtonTest, BackgroundAlphaFollowsTheStateRules) {
    struct Case {
        ButtonState state;
        double alpha;
    };
    // Disabled wins over everything at 0.38, then pressed over hovered. Hovering makes this
    // background lighter, from 0.92 to 0.82.
    const std::vector<Case> privacy = {
        {{.privacy = true, .hovered = true}, 0.82},
        {{.privacy = true}, 0.92},
        {{.privacy = true, .pressed = true}, 0.72},
        {{.privacy = true, .pressed = true, .hovered = true}, 0.72},
        {{.privacy = true, .enabled = false}, 0.38},
        {{.privacy = true, .enabled = false, .pressed = true, .hovered = true}, 0.38},
    };
    // The first match decides: pressed, selected, hovered or focused, then filled. Disabling
    // cancels press and hover but keeps the selected 0.10.
    const std::vector<Case> plain = {
        {{}, 0},
        {{.enabled = false}, 0},
        {{.pressed = true}, 0.14},
        {{.pressed = true, .hovered = true, .selected = true}, 0.14},
        {{.selected = true}, 0.10},
        {{.hovered = true, .selected = true}, 0.10},
        {{.hovered = true}, 0.065},
        {{.focused = true}, 0.065},
        {{.filled = true}, 0.045},
        {{.hovered = true, .filled = true}, 0.065},
        {{.enabled = false, .selected = true}, 0.10},
        {{.enabled = false, .pressed = true, .hovered = true}, 0},
    };
    for (const auto* table : {&privacy, &plain}) {
        for (std::size_t i = 0; i < table->size(); ++i) {
            // The closest levels, 0.045 and 0.065, lie 0.02 apart, so a tolerance of 0.006 absorbs
            // pixel rounding without mixing them up.
            EXPECT_NEAR(drawnAlpha((*table)[i].state), (*table)[i].alpha, 0.006) << (table == &privacy ? "privacy " : "plain ") << i;
        }
    }
}

TEST(PanelButtonTest, FocusDrawsAnOutlineInside) {
    auto button = std::make_shared<PanelButton>("Row", [] {});
    button->setFrame({0, 0, 100, 34});
    // Row 1 lies just inside the top edge. Only there may focus add the strong bluish line; the
    // middle keeps the plain focus level of 0.065.
    const double idleEdge = button->snapshot()->pixel(50, 1).alpha;
    button->setFirstResponder(true);
    const ui::Rgba edge = button->snapshot()->pixel(50, 1);
    EXPECT_GT(edge.alpha, idleEdge + 0.2);
    EXPECT_GT(edge.blue, edge.red);
    EXPECT_NEAR(button->snapshot()->pixel(50, 17).alpha, 0.065, 0.006);
}

TEST(PanelButtonTest, KeysPressesAndHover) {
    int presses = 0;
    std::vector<bool> moves;
    auto button = std::make_shared<PanelButton>("Open", [&] { ++presses; });
    button->setFrame({0, 0, 100, 34});
    EXPECT_EQ(button->accessibility().label, "Open");

    // Arrows without onMove are used up and do nothing.
    EXPECT_TRUE(button->keyDown(kKeyCodeDown));
    EXPECT_TRUE(button->keyDown(kKeyCodeUp));
    button->onMove = [&](bool down) { moves.push_back(down); };
    button->keyDown(kKeyCodeDown);
    button->keyDown(kKeyCodeUp);
    EXPECT_EQ(moves, (std::vector<bool>{true, false}));

    // The press is painted through the root's display handler before the action runs.
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 100, 34});
    root->addSubview(button);
    std::vector<bool> shownPressed;
    // Each repaint records whether the button is lit and the action still waits. At the first
    // repaint presses and the list size are both 0, at the second both 1. An action that ran too
    // early would record false, and an extra repaint would lengthen the list.
    root->setDisplayHandler([&] { shownPressed.push_back(button->highlighted() && presses == static_cast<int>(shownPressed.size())); });
    EXPECT_TRUE(button->keyDown(kKeyCodeReturn));
    EXPECT_TRUE(button->keyDown(kKeyCodeSpace));
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(shownPressed, (std::vector<bool>{true, true}));
    EXPECT_FALSE(button->highlighted());
    EXPECT_FALSE(button->keyDown(kKeyCodeEscape));  // on to the default handling

    // Subviews never take clicks.
    auto glyph = std::make_shared<ui::View>(ui::Rect{4, 4, 16, 16});
    button->addSubview(glyph);
    // The point (8, 8) lies within the glyph, which covers 4 to 20, yet the button itself is hit.
    // At x = 120 the point is beyond its width of 100.
    EXPECT_EQ(button->hitTest({8, 8}), button.get());
    EXPECT_EQ(button->hitTest({120, 8}), nullptr);

    button->mouseEntered();
    EXPECT_TRUE(button->hover);
    // Renewing the tracking areas drops the hover, so the button doesn't stay lit when no exit
    // event arrives.
    button->updateTrackingAreas();
    EXPECT_FALSE(button->hover);
    EXPECT_EQ(button->cursorRect(), button->bounds());
    EXPECT_TRUE(button->acceptsFirstResponder());

    button->setEnabled(false);
    button->updateTrackingAreas();
    button->mouseEntered();
    EXPECT_FALSE(button->hover);
    EXPECT_EQ(button->trackingRect(), std::nullopt);
    EXPECT_EQ(button->cursorRect(), std::nullopt);
    EXPECT_FALSE(button->acceptsFirstResponder());
    // Key, mouse and direct press are each tried on the disabled button, and the count must stay
    // at the 2 reached above.
    button->keyDown(kKeyCodeReturn);
    button->mouseDown();
    button->mouseUp(true);
    button->pressed();
    EXPECT_EQ(presses, 2);
}

}  // namespace
}  // namespace lumorra::tray
