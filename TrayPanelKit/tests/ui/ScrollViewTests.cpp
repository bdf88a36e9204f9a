#include "TrayPanelKit/ui/ScrollView.h"

#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lumorra::tray::ui {
namespace {

// Ten bands of 10 points, band i filled with grey i/10.
struct Bands : View {
    Bands() : View(Rect{0, 0, 20, 100}) {}
    Size fittingSize() const override { return {20, 100}; }
    void draw(cairo_t* context, Rect) override {
        for (int i = 0; i < 10; ++i) {
            cairo_set_source_rgb(context, i / 10.0, i / 10.0, i / 10.0);
            cairo_rectangle(context, 0, i * 10, 20, 10);
            cairo_fill(context);
        }
    }
};

TEST(ScrollViewTest, ShowsTheDocumentFromItsClipOriginClipped) {
    ScrollView scroll;
    scroll.fixedHeight = 40;
    scroll.setDocumentView(std::make_shared<Bands>());
    EXPECT_EQ(scroll.fittingSize(), (Size{20, 40}));
    scroll.setFrame({0, 0, 20, 40});
    scroll.scrollTo({0, 30});
    EXPECT_EQ(scroll.documentView()->frame().y, -30);
    EXPECT_NEAR(scroll.snapshot()->pixel(5, 1).green, 0.3, 0.01);
    scroll.scrollTo({0, 500});
    EXPECT_EQ(scroll.clipOrigin().y, 60);
    scroll.scrollTo({0, -5});
    EXPECT_EQ(scroll.clipOrigin().y, 0);

    // Nothing of the document shows outside the scroll view.
    View window(Rect{0, 0, 20, 80});
    auto inner = std::make_shared<ScrollView>();
    inner->setDocumentView(std::make_shared<Bands>());
    inner->setFrame({0, 0, 20, 40});
    window.addSubview(inner);
    EXPECT_EQ(window.snapshot()->pixel(5, 60).alpha, 0);
}

TEST(ScrollViewTest, TheWheelMovesTheClipAlongTheAxesTheDocumentIsLongerOn) {
    struct Document : View {
        explicit Document(Size size) : size(size) {}
        Size fittingSize() const override { return size; }
        Size size;
    };
    struct Case {
        const char* what;
        bool horizontal;
        Size document;
        double deltaX, deltaY;
        bool used;
        Point origin;
    };
    for (const Case& c : std::vector<Case>{
             {"a click down", false, {20, 100}, 0, 1, true, {0, 10}},
             {"clamped at the end", false, {20, 100}, 0, 9, true, {0, 60}},
             {"up at the top: still the list's", false, {20, 100}, 0, -1, true, {0, 0}},
             {"sideways: passed on", false, {20, 100}, 1, 0, false, {0, 0}},
             {"a document that fits: passed on", false, {20, 30}, 0, 1, false, {0, 0}},
             {"sideways in a wide document", true, {60, 40}, 1.5, 0, true, {15, 0}},
             {"clamped at its end", true, {60, 40}, 9, 0, true, {40, 0}},
             {"down in a wide one that fits: passed on", true, {60, 40}, 0, 1, false, {0, 0}},
         }) {
        ScrollView scroll;
        scroll.lineScroll = 10;
        scroll.scrollsHorizontally = c.horizontal;
        scroll.setDocumentView(std::make_shared<Document>(c.document));
        scroll.setFrame({0, 0, 20, 40});
        EXPECT_EQ(scroll.scrollWheel(c.deltaX, c.deltaY), c.used) << c.what;
        EXPECT_EQ(scroll.clipOrigin(), c.origin) << c.what;
        EXPECT_EQ(scroll.documentView()->frame(), (Rect{-c.origin.x, -c.origin.y, std::max(20.0, c.horizontal ? c.document.width : 0),
                                                       std::max(40.0, c.document.height)}))
            << c.what;
    }
}

TEST(ScrollViewTest, TheOverlayScrollerShowsWhileTheClipMovesAndHidesAtRest) {
    using namespace std::chrono_literals;
    core::asio::io_context io;
    testing::ManualClock clock;
    clock.attach(io);
    // White bands, so that the knob is what darkens the right edge.
    struct Page : View {
        explicit Page(double height) : height(height) {}
        Size fittingSize() const override { return {40, height}; }
        void draw(cairo_t* context, Rect) override {
            cairo_set_source_rgb(context, 1, 1, 1);
            cairo_paint(context);
        }
        double height;
    };
    ScrollView scroll;
    scroll.lineScroll = 10;
    scroll.setScrollerClock(io.get_executor(), clock);
    scroll.setDocumentView(std::make_shared<Page>(400));
    scroll.setFrame({0, 0, 40, 100});
    scroll.layout();
    const auto edgeInk = [&] { return 1 - scroll.snapshot()->pixel(35, static_cast<int>(scroll.knobRect()->y + 5)).red; };
    EXPECT_FALSE(scroll.scrollerShown()) << "at rest from the start";
    EXPECT_NEAR(edgeInk(), 0, 0.01);

    // A quarter of the document shows: the knob is a quarter of the track, at the clip's place in it.
    ASSERT_TRUE(scroll.scrollWheel(0, 15));
    EXPECT_TRUE(scroll.scrollerShown());
    EXPECT_EQ(scroll.knobRect(), (Rect{32, 2 + 72 * 0.5, 6, 24}));
    EXPECT_NEAR(edgeInk(), 0.5, 0.05);
    // A hit on the knob reaches the document under it.
    EXPECT_EQ(scroll.hitTest({35, 40}), scroll.documentView().get());
    // Every move starts the rest anew; the knob goes once the clip has rested for the whole of it.
    clock.advance(ScrollView::kScrollerIdle - 1ms);
    ASSERT_TRUE(scroll.scrollWheel(0, 1));
    clock.advance(ScrollView::kScrollerIdle - 1ms);
    EXPECT_TRUE(scroll.scrollerShown());
    clock.advance(1ms);
    EXPECT_FALSE(scroll.scrollerShown());
    EXPECT_NEAR(edgeInk(), 0, 0.01);

    // A part scrolled into view shows it too; the wheel at the end still does, showing where the list stands.
    scroll.scrollToVisible({0, 380, 40, 20});
    EXPECT_TRUE(scroll.scrollerShown());
    EXPECT_EQ(scroll.knobRect()->y + scroll.knobRect()->height, 98);
    clock.advance(ScrollView::kScrollerIdle);
    ASSERT_TRUE(scroll.scrollWheel(0, 1));
    EXPECT_TRUE(scroll.scrollerShown());
    clock.advance(ScrollView::kScrollerIdle);
    // Moves that are not the user's (a rebuild putting the list back) and a part already in view leave it at rest.
    scroll.scrollTo({0, 100});
    scroll.scrollToVisible({0, 120, 40, 20});
    EXPECT_FALSE(scroll.scrollerShown());

    // A document that fits has no scroller.
    scroll.setDocumentView(std::make_shared<Page>(80));
    scroll.layout();
    EXPECT_FALSE(scroll.scrollWheel(0, 1));
    EXPECT_EQ(scroll.knobRect(), std::nullopt);
    EXPECT_FALSE(scroll.scrollerShown());
}

}  // namespace
}  // namespace lumorra::tray::ui
