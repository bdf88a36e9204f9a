#include "LumorraPlatform/desktop/SystemMouseDownMonitors.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {
namespace {

using lumorra::testing::XvfbServer;

// What a handler saw: "global x,y" or "local <window>".
class SystemMouseDownMonitorsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        other.reset(XOpenDisplay(server.display.c_str()));
        ASSERT_TRUE(other);
        // A frame (another client's, as a window manager's would be) holding our window.
        frame = XCreateSimpleWindow(other.get(), DefaultRootWindow(other.get()), 100, 100, 100, 100, 0, 0, 0);
        own = XCreateSimpleWindow(other.get(), frame, 20, 20, 60, 60, 0, 0, 0);
        XMapWindow(other.get(), own);
        XMapWindow(other.get(), frame);
        XSync(other.get(), False);
    }

    void install() {
        monitors.installGlobal([this](MouseDownMonitors::ScreenPoint p) {
            seen.push_back("global " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
        });
        monitors.installLocal([this](std::optional<std::uint64_t> w) { seen.push_back("local " + std::to_string(w.value_or(0))); });
    }

    // Each click is awaited before the pointer moves on: the place is read when the press is handled.
    // A press never seen fails fatally: the clicks after it would each wait for nothing.
    void clickAndAwait(int x, int y, unsigned button) {
        const std::size_t before = seen.size();
        XTestFakeMotionEvent(other.get(), -1, x, y, CurrentTime);
        XTestFakeButtonEvent(other.get(), button, True, CurrentTime);
        XTestFakeButtonEvent(other.get(), button, False, CurrentTime);
        XSync(other.get(), False);
        ASSERT_TRUE(lumorra::testing::eventually([&] {
            main.poll();
            return seen.size() > before;
        })) << "no handler saw the press of button " << button << " at " << x << "," << y;
    }

    XvfbServer server{{"-noreset"}, "320x240x24"};
    core::asio::io_context main;
    boost::asio::executor_work_guard<core::asio::io_context::executor_type> work{main.get_executor()};
    std::unique_ptr<Display, int (*)(Display*)> other{nullptr, XCloseDisplay};
    Window frame = 0;
    Window own = 0;
    SystemMouseDownMonitors monitors{server.display, main, [this](std::uint64_t w) { return w == own; }};
    std::vector<std::string> seen;
};

TEST_F(SystemMouseDownMonitorsTest, PressesOverOwnWindowsAreLocalAndAllOthersGlobal) {
    install();
    ASSERT_NO_FATAL_FAILURE(clickAndAwait(10, 20, 1));    // bare root
    ASSERT_NO_FATAL_FAILURE(clickAndAwait(105, 105, 3));  // the frame, outside our window
    ASSERT_NO_FATAL_FAILURE(clickAndAwait(150, 150, 1));  // our window inside its frame
    ASSERT_NO_FATAL_FAILURE(clickAndAwait(300, 5, 2));    // another button
    EXPECT_EQ(seen, (std::vector<std::string>{"global 10,20", "global 105,105", "local " + std::to_string(own), "global 300,5"}));
}

TEST(SystemMouseDownMonitorsWithoutServerTest, NoServerSeesNothing) {
    core::asio::io_context main;
    SystemMouseDownMonitors monitors(":97531", main, [](std::uint64_t) { return false; });
    monitors.installGlobal([](MouseDownMonitors::ScreenPoint) { FAIL(); });
    main.poll();
}

}  // namespace
}  // namespace lumorra::platform
