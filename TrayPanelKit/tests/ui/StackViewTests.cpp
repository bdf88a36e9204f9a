/*
 * Pins down the geometry a stack gives its arranged views and the view it finds under a point.
 * Views of known preferred size go in, a frame is set, layout() runs, and the resulting frames are
 * compared with hand-made sums. Settings changed on a laid-out stack are checked after another
 * layout() call, while fittingSize() is read without one.
 */
#include "TrayPanelKit/ui/StackView.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lumorra::tray::ui {
namespace {

std::shared_ptr<View> box(double width, double height) {
    auto view = std::make_shared<View>();
    view->setPreferredSize(Size{width, height});
    return view;
}

TEST(StackViewTest, VerticalStackPlacesViewsWithSpacingInsetsAndAlignment) {
    StackView stack;
    stack.spacing = 4;
    stack.insets = {10, 8, 6, 8};
    const auto a = box(100, 20), b = box(60, 30), hidden = box(500, 500), c = box(40, 10);
    hidden->setHidden(true);
    for (const auto& view : {a, b, hidden, c}) stack.addArrangedSubview(view);
    stack.setCustomSpacing(12, b.get());

    // The width is the widest shown view plus the side insets: 100 + 8 + 8 = 116. The hidden view
    // adds neither size nor spacing, and the 12 set after b replaces the usual 4 even though the
    // hidden view stands between b and c.
    EXPECT_EQ(stack.fittingSize(), (Size{116, 10 + 20 + 4 + 30 + 12 + 10 + 6}));
    stack.setFrame({0, 0, 200, 300});
    stack.layout();
    EXPECT_EQ(a->frame(), (Rect{8, 10, 184, 20}));
    // Tops add up from the inset: b at 10 + 20 + 4 = 34, c at 34 + 30 + 12 = 76. The default
    // alignment stretches each view to 200 - 8 - 8 = 184.
    EXPECT_EQ(b->frame(), (Rect{8, 34, 184, 30}));
    EXPECT_EQ(c->frame(), (Rect{8, 76, 184, 10}));

    stack.alignment = StackView::Alignment::center;
    stack.layout();
    EXPECT_EQ(b->frame(), (Rect{8 + (184 - 60) / 2.0, 34, 60, 30}));
    stack.alignment = StackView::Alignment::trailing;
    stack.layout();
    EXPECT_EQ(c->frame(), (Rect{8 + 184 - 40, 76, 40, 10}));

    stack.minimumWidth = 300;
    // The minimum lifts 116 to 300. A fixed size overrides both the minimum and the content, so
    // the height may drop to 50, below the 92 the views need.
    EXPECT_EQ(stack.fittingSize().width, 300);
    stack.fixedWidth = 340;
    stack.fixedHeight = 50;
    EXPECT_EQ(stack.fittingSize(), (Size{340, 50}));
}

TEST(StackViewTest, FlexibleSpacersShareTheRoomLeft) {
    StackView row(StackView::Orientation::horizontal);
    row.spacing = 2;
    row.alignment = StackView::Alignment::center;
    const auto left = box(30, 10), right = box(20, 20);
    row.addArrangedSubview(left);
    row.addFlexibleSpacer();
    row.addArrangedSubview(right);
    // The spacer counts as 0 wide but still has a gap on both sides: 30 + 2 + 0 + 2 + 20 = 54.
    EXPECT_EQ(row.fittingSize(), (Size{54, 20}));
    row.setFrame({0, 0, 100, 20});
    row.layout();
    EXPECT_EQ(left->frame(), (Rect{0, 5, 30, 10}));
    // The spacer takes the 100 - 54 = 46 left over, so the right view starts at 30 + 2 + 46 + 2 =
    // 80.
    EXPECT_EQ(right->frame(), (Rect{80, 0, 20, 20}));
}

TEST(StackViewTest, HitTestingFindsTheRowUnderThePointInALongStack) {
    StackView stack;
    stack.spacing = 1;
    std::vector<std::shared_ptr<View>> rows;
    for (int i = 0; i < 10000; ++i) {
        rows.push_back(box(100, 34));
        stack.addArrangedSubview(rows.back());
    }
    rows[6]->setHidden(true);
    stack.setFrame({0, 0, 100, stack.fittingSize().height});
    stack.layout();
    struct Case {
        Point point;
        const View* hit;
    };
    // Rows repeat every 34 + 1 = 35 points. With row 6 hidden, row 7 covers 210 to 244 and is hit
    // at 220. The right edge is outside: x = 100 misses even the stack.
    for (const Case& c : std::vector<Case>{{{50, 0}, rows[0].get()},
                                           {{50, 33.9}, rows[0].get()},
                                           {{50, 34.5}, &stack},  // the spacing between two rows
                                           {{50, 35}, rows[1].get()},
                                           {{50, 5 * 35 + 20}, rows[5].get()},
                                           {{50, 6 * 35 + 10}, rows[7].get()},  // the hidden row takes no room
                                           {{99, stack.frame().height - 1}, rows.back().get()},
                                           {{100, 10}, nullptr}}) {
        EXPECT_EQ(stack.hitTest(c.point), c.hit) << c.point.x << "," << c.point.y;
    }
}

}  // namespace
}  // namespace lumorra::tray::ui
