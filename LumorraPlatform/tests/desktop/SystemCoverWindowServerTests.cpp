#include "LumorraPlatform/desktop/SystemCoverWindowServer.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (Bool, None) that gtest's own names clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <vector>

// Xft's fontconfig keeps its loaded configuration and caches for the life of the process; the leak
// checker sees only fontconfig's own frames of them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace lumorra::platform {
namespace {

// A plain window of another client, below the covers.
class Client {
public:
    Client(const std::string& name, bool overrideRedirect, PlatformRect frame)
        : display_(XOpenDisplay(name.c_str()), XCloseDisplay) {
        Display* d = display_.get();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = overrideRedirect ? True : False;
        attributes.event_mask = ButtonPressMask;
        window_ = XCreateWindow(d, DefaultRootWindow(d), int(frame.x), int(frame.y), unsigned(frame.width),
                                unsigned(frame.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        XStoreName(d, window_, "Other");
        XMapRaised(d, window_);
        XSync(d, False);
    }
    ~Client() { XDestroyWindow(display_.get(), window_); }
    std::int64_t number() const { return std::int64_t(window_); }
    bool clicked() {
        XEvent event;
        return XCheckTypedWindowEvent(display_.get(), window_, ButtonPress, &event);
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
    Window window_ = 0;
};

// The pixel of the screen at (x, y), as 0xRRGGBB.
unsigned long pixelAt(Display* d, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

TEST(SystemCoverWindowServerTest, DrawingViewsPaintTheirShapesAndTextsCentredOnTheCover) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    core::asio::io_context main;
    SystemCoverWindowServer server(xvfb.display, main.get_executor());
    const auto panel = server.createPanel("Lumorra Local Privacy", {0, 0, 320, 240});
    server.setAlpha(panel, 1);

    // Real glyph widths, not an estimate by characters.
    EXPECT_GT(server.textWidth("WWW", 30, 400), server.textWidth("iii", 30, 400));
    EXPECT_GT(server.textWidth("i", 30, 600), 0);

    CoverDrawing drawing;
    drawing.width = 200;
    drawing.height = 100;
    drawing.items.emplace_back(CoverRoundedRect{{10, 10, 60, 40}, 8, CoverColor::white(1), std::nullopt, 0});
    drawing.items.emplace_back(CoverRoundedRect{{80, 10, 40, 40}, 0, std::nullopt, CoverColor::white(1), 3});
    drawing.items.emplace_back(CoverArc{160, 30, 15, 0, 90, 3, CoverColor::white(1, 0.5), false});
    drawing.items.emplace_back(CoverText{10, 60, "WWW", 30, 400, CoverColor::white(1)});
    const auto view = server.addDrawingView(panel, drawing);
    ASSERT_TRUE(view);

    // The view's top left is at (60, 70), centred on the 320 x 240 cover.
    std::unique_ptr<Display, int (*)(Display*)> reader(XOpenDisplay(xvfb.display.c_str()), XCloseDisplay);
    ASSERT_TRUE(reader);
    const auto at = [&](int x, int y) { return pixelAt(reader.get(), 60 + x, 70 + y); };
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        main.poll();
        return at(40, 30) == 0xFFFFFF;
    })) << std::hex << at(40, 30);
    EXPECT_EQ(at(10, 10), 0u);          // a rounded corner stays black
    EXPECT_EQ(at(81, 30), 0xFFFFFFu);   // the stroke, inside the border
    EXPECT_EQ(at(100, 30), 0u);         // nothing inside the stroke
    const unsigned long arc = at(171, 19);  // the quarter arc's middle, half white over black
    EXPECT_TRUE(arc == 0x7F7F7F || arc == 0x808080) << std::hex << arc;
    EXPECT_EQ(at(145, 30), 0u);  // not swept round to nine o'clock
    bool inked = false;
    for (int x = 10; x < 80 && !inked; ++x)
        for (int y = 60; y < 96 && !inked; ++y) inked = at(x, y) != 0;
    EXPECT_TRUE(inked);

    // A new drawing replaces the old one.
    server.setDrawing(*view, CoverDrawing{200, 100, {}});
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        main.poll();
        return at(40, 30) == 0;
    }));
}

TEST(SystemCoverWindowServerTest, RevealedCoversCoverTheMonitorLetClicksThroughAndSeeIntruders) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    core::asio::io_context main;
    SystemCoverWindowServer server(xvfb.display, main.get_executor());
    Client below(xvfb.display, false, {0, 0, 320, 240});

    const auto screens = server.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (PlatformRect{0, 0, 320, 240}));
    EXPECT_FALSE(screens[0].mirrorOf);

    const auto panel = server.createPanel("Lumorra Privacy", screens[0].frame);
    const auto number = server.windowNumber(panel);
    ASSERT_GT(number, 0);
    EXPECT_FALSE(server.windowInfo(number)->onScreen);  // staged: not mapped
    server.setAlpha(panel, 1);
    const auto info = server.windowInfo(number);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->onScreen);
    EXPECT_EQ(info->bounds, screens[0].frame);
    EXPECT_TRUE(server.addTextView(panel, "hint", 28));

    // Above the plain window, with nothing above the cover.
    EXPECT_TRUE(server.windowsAbove(below.number())->size() >= 1);
    EXPECT_TRUE(server.windowsAbove(number)->empty());

    XTestInputSink sink(xvfb.display);
    for (const auto type : {MouseEventType::leftDown, MouseEventType::leftUp}) {
        auto event = sink.makeSource()->create(MouseInputEvent{type, {100, 100}, 0, 1});
        ASSERT_TRUE(event);
        sink.post(*event, InputEventRoute::hidTap());
    }
    EXPECT_TRUE(lumorra::testing::eventually([&] { return below.clicked(); }));

    Client intruder(xvfb.display, true, {10, 10, 20, 20});
    const auto above = server.windowsAbove(number);
    ASSERT_TRUE(above);
    ASSERT_EQ(above->size(), 1u);
    EXPECT_EQ(above->front().number, intruder.number());
    EXPECT_EQ(above->front().layer, server.coverLevel());
    EXPECT_EQ(above->front().name, "Other");
    server.orderFront(panel);
    EXPECT_TRUE(server.windowsAbove(number)->empty());

    server.orderOut(panel);
    EXPECT_FALSE(server.windowInfo(number)->onScreen);
    server.destroy(panel);
    EXPECT_FALSE(server.windowInfo(number));
}

TEST(SystemCoverWindowServerTest, ColouredTranslucentAndClickablePanelsAndTheWorkArea) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    core::asio::io_context main;
    SystemCoverWindowServer server(xvfb.display, main.get_executor());
    Client below(xvfb.display, false, {0, 0, 320, 240});
    std::unique_ptr<Display, int (*)(Display*)> reader(XOpenDisplay(xvfb.display.c_str()), XCloseDisplay);
    ASSERT_TRUE(reader);
    Display* d = reader.get();

    // Without a window manager the whole screen is visible; with one, its work area is.
    const auto screen = server.screens().at(0);
    EXPECT_EQ(server.visibleFrame(screen), screen.frame);
    const long area[] = {0, 20, 320, 220};
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(area), 4);
    XSync(d, False);
    EXPECT_EQ(server.visibleFrame(screen), (PlatformRect{0, 20, 320, 220}));
    EXPECT_FALSE(server.reduceMotion());  // GNOME's animations are on unless a user turns them off

    // A coloured panel at 0.8 shows (a compositor would make it translucent).
    const auto border = server.createPanel("Border", {0, 0, 320, 3});
    server.setBackground(border, CoverColor{1.0, 159.0 / 255, 10.0 / 255, 1.0});
    server.setAlpha(border, 0.8);
    EXPECT_EQ(server.alpha(border), 0.8);
    EXPECT_TRUE(server.windowInfo(server.windowNumber(border))->onScreen);
    EXPECT_TRUE(lumorra::testing::eventually([&] { return pixelAt(d, 100, 1) == 0xFF9F0A; })) << std::hex << pixelAt(d, 100, 1);

    // A clickable panel takes the presses on its buttons; the rest of it and the click-through panel do not.
    const auto bar = server.createClickablePanel("Bar", {100, 100, 100, 40});
    server.setAlpha(bar, 1);
    std::vector<CoverPress> presses;
    server.setButtons(bar, {{7, {60, 6, 30, 28}}}, [&](CoverPress press) { presses.push_back(press); });
    XTestInputSink sink(xvfb.display);
    const auto click = [&](InputPoint at) {
        for (const auto type : {MouseEventType::moved, MouseEventType::leftDown, MouseEventType::leftUp}) {
            auto event = sink.makeSource()->create(MouseInputEvent{type, at, 0, 1});
            ASSERT_TRUE(event);
            sink.post(*event, InputEventRoute::hidTap());
        }
    };
    click({110, 110});  // on the bar, beside its button
    click({170, 120});  // on the button
    ASSERT_TRUE(lumorra::testing::eventually([&] {
        main.poll();
        return !presses.empty();
    }));
    EXPECT_EQ(presses, (std::vector<CoverPress>{{7, 0}}));  // unmarked
    EXPECT_FALSE(below.clicked());
    click({100, 1});  // through the border
    EXPECT_TRUE(lumorra::testing::eventually([&] { return below.clicked(); }));
}

TEST(SystemCoverWindowServerTest, WithoutAServerNothingIsRead) {
    core::asio::io_context main;
    SystemCoverWindowServer server(":9999", main.get_executor());
    EXPECT_TRUE(server.screens().empty());
    EXPECT_FALSE(server.activeDisplays());
    const auto panel = server.createPanel("Lumorra Privacy", {0, 0, 10, 10});
    EXPECT_EQ(server.windowNumber(panel), 0);
    EXPECT_FALSE(server.windowsAbove(1));
}

}  // namespace
}  // namespace lumorra::platform
