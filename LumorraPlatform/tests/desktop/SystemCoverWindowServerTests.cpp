#include "LumorraPlatform/desktop/SystemCoverWindowServer.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (Bool, None) that gtest's own names clash with.
#include <X11/Xlib.h>

#include <memory>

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

TEST(SystemCoverWindowServerTest, RevealedCoversCoverTheMonitorLetClicksThroughAndSeeIntruders) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) GTEST_SKIP() << "Xvfb did not start";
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
