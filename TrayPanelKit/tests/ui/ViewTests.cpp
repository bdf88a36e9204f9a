#include "TrayPanelKit/ui/View.h"

#include "TrayPanelKit/ui/Label.h"
#include "TrayPanelKit/ui/ScrollView.h"
#include "TrayPanelKit/ui/StackView.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace lumorra::tray::ui {
namespace {

// The window a tree believes it is in: every part it is told to paint again.
struct RecordingWindow : ViewWindow {
    std::vector<Rect> damaged;
    bool isVisible() const override { return true; }
    void viewNeedsFrames(const View&) override {}
    void viewNeedsDisplay(Rect rect) noexcept override { damaged.push_back(rect); }
};

// A row of a fixed height that counts its layouts and draws.
struct CountingRow : View {
    int layouts = 0;
    int draws = 0;
    CountingRow() { setPreferredSize(Size{100, 20}); }
    void layout() override { ++layouts; }
    void draw(cairo_t*, Rect) override { ++draws; }
};

// A scroll view 60 points high over a list of `rows` rows of 20 points, 1 apart.
struct List {
    std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 100, 100});
    std::shared_ptr<ScrollView> scroll = std::make_shared<ScrollView>();
    std::shared_ptr<StackView> stack = std::make_shared<StackView>();
    std::vector<std::shared_ptr<CountingRow>> rows;

    explicit List(int count) {
        stack->spacing = 1;
        for (int i = 0; i < count; ++i) {
            rows.push_back(std::make_shared<CountingRow>());
            stack->addArrangedSubview(rows.back());
        }
        scroll->setDocumentView(stack);
        scroll->setFrame({0, 20, 100, 60});
        root->addSubview(scroll);
    }
    int drawn() const {
        int total = 0;
        for (const auto& row : rows) total += row->draws;
        return total;
    }
};

TEST(ViewTest, RenderingVisitsOnlyTheSubviewsThatShow) {
    List list(1000);
    list.root->snapshot();
    // Rows 0 to 2 meet the 60-point window onto the list; nothing below it is drawn or laid out.
    EXPECT_EQ(list.drawn(), 3);
    EXPECT_EQ(list.rows[3]->draws, 0);
    EXPECT_EQ(list.rows[999]->layouts, 0);
    list.scroll->scrollTo({0, 21 * 500});
    list.root->snapshot();
    EXPECT_EQ(list.rows[500]->draws, 1);
    EXPECT_EQ(list.drawn(), 6);

    // A dirty part of the root visits only what lies under it.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
    cairo_t* context = cairo_create(surface);
    list.root->render(context, {}, {0, 0, 100, 10});
    EXPECT_EQ(list.drawn(), 6);
    list.root->render(context, {}, {0, 45, 100, 2});
    EXPECT_EQ(list.rows[501]->draws, 2);
    EXPECT_EQ(list.drawn(), 7);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

TEST(ViewTest, LaysOutAgainOnlyWhenSomethingThatPlacesItsSubviewsChanged) {
    struct Placing : View {
        int layouts = 0;
        void layout() override { ++layouts; }
    };
    auto root = std::make_shared<Placing>();
    root->setFrame({0, 0, 50, 50});
    auto child = std::make_shared<Placing>();
    child->setFrame({0, 0, 10, 10});
    root->addSubview(child);
    root->snapshot();
    root->snapshot();
    EXPECT_EQ(root->layouts, 1);
    EXPECT_EQ(child->layouts, 1);

    // A move keeps the layout; a new size, a subview that comes or goes, a hidden one or a new text do not.
    root->setFrame({5, 5, 50, 50});
    root->snapshot();
    EXPECT_EQ(root->layouts, 1);
    root->setFrame({5, 5, 60, 50});
    root->snapshot();
    EXPECT_EQ(root->layouts, 2);
    EXPECT_EQ(child->layouts, 1);
    auto label = std::make_shared<Label>("one");
    child->addSubview(label);
    root->snapshot();
    EXPECT_EQ(root->layouts, 3);
    EXPECT_EQ(child->layouts, 2);
    label->setText("one");  // the same text
    root->snapshot();
    EXPECT_EQ(root->layouts, 3);
    label->setText("two");
    root->snapshot();
    EXPECT_EQ(root->layouts, 4);
    label->setHidden(true);
    root->snapshot();
    EXPECT_EQ(child->layouts, 4);
    label->removeFromSuperview();
    root->snapshot();
    EXPECT_EQ(child->layouts, 5);
}

TEST(ViewTest, ChangesAreReportedToTheWindowWhereTheyShow) {
    List list(1000);
    RecordingWindow window;
    list.root->setWindow(&window);
    list.root->snapshot();
    window.damaged.clear();

    // Row 1 lies 21 points down the list, which starts 20 points down the root.
    list.rows[1]->setNeedsDisplay();
    list.rows[1]->setNeedsDisplay({10, 5, 4, 4});
    ASSERT_EQ(window.damaged.size(), 2u);
    EXPECT_EQ(window.damaged[0], (Rect{0, 41, 100, 20}));
    EXPECT_EQ(window.damaged[1], (Rect{10, 46, 4, 4}));
    // Cut to the scroll view that clips it; nothing for rows out of sight or hidden.
    window.damaged.clear();
    list.rows[2]->setNeedsDisplay();
    list.rows[400]->setNeedsDisplay();
    list.rows[0]->setHidden(true);
    list.rows[0]->setNeedsDisplay();
    ASSERT_EQ(window.damaged.size(), 2u);
    EXPECT_EQ(window.damaged[0], (Rect{0, 62, 100, 18}));
    // The hidden row's place, as its parent shows it.
    EXPECT_EQ(window.damaged[1], (Rect{0, 20, 100, 20}));

    // A tree without a window reports nothing.
    list.root->setWindow(nullptr);
    window.damaged.clear();
    list.rows[1]->setNeedsDisplay();
    EXPECT_TRUE(window.damaged.empty());
}

TEST(ViewTest, EmptyingAStackLeavesEveryViewFree) {
    auto stack = std::make_shared<StackView>();
    std::vector<std::shared_ptr<View>> rows;
    for (int i = 0; i < 20000; ++i) {
        rows.push_back(std::make_shared<CountingRow>());
        stack->addArrangedSubview(rows.back());
    }
    stack->removeAllArrangedSubviews();
    EXPECT_TRUE(stack->subviews().empty());
    EXPECT_TRUE(stack->arrangedSubviews().empty());
    EXPECT_EQ(rows.front()->superview(), nullptr);
    EXPECT_EQ(rows.back()->superview(), nullptr);
}

}  // namespace
}  // namespace lumorra::tray::ui
