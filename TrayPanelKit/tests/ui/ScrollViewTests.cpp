#include "TrayPanelKit/ui/ScrollView.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumorra::tray::ui
