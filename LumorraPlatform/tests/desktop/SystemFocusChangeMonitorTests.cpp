#include "LumorraPlatform/desktop/SystemFocusChangeMonitor.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace lumorra::platform {
namespace {

using lumorra::testing::XvfbServer;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Another client plays the window manager and the programs: it names the active window on the root
// and retitles windows.
class SystemFocusChangeMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display.empty()) GTEST_SKIP() << "Xvfb did not start";
        other.reset(XOpenDisplay(server.display.c_str()));
        ASSERT_TRUE(other);
        first = XCreateSimpleWindow(other.get(), DefaultRootWindow(other.get()), 0, 0, 10, 10, 0, 0, 0);
        second = XCreateSimpleWindow(other.get(), DefaultRootWindow(other.get()), 20, 20, 10, 10, 0, 0, 0);
        XSync(other.get(), False);
    }

    void activate(Window window) {
        const unsigned long value = window;
        XChangeProperty(other.get(), DefaultRootWindow(other.get()), XInternAtom(other.get(), "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(other.get(), False);
    }

    void retitle(Window window, const std::string& title) {
        XChangeProperty(other.get(), window, XInternAtom(other.get(), "_NET_WM_NAME", False),
                        XInternAtom(other.get(), "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        XSync(other.get(), False);
    }

    // Events reach the monitor in the order the server sent them, so once this count is reached every
    // earlier event has been judged too.
    void awaitChanges(int count) {
        EXPECT_TRUE(lumorra::testing::eventually([&] {
            main.poll();
            return changes >= count;
        }));
        EXPECT_EQ(changes, count);
    }

    XvfbServer server{{"-noreset"}, "64x64x24"};
    core::asio::io_context main;
    boost::asio::executor_work_guard<core::asio::io_context::executor_type> work{main.get_executor()};
    std::unique_ptr<Display, DisplayCloser> other;
    Window first = 0;
    Window second = 0;
    int changes = 0;
};

TEST_F(SystemFocusChangeMonitorTest, ReportsAnotherActiveWindowAndTheTitleOfTheOneInFront) {
    SystemFocusChangeMonitor monitor(server.display, main.get_executor());
    monitor.start([this] { ++changes; });
    main.poll();

    activate(first);
    awaitChanges(1);

    activate(first);  // the same window again is no change
    retitle(first, "claude");
    awaitChanges(2);

    activate(second);
    awaitChanges(3);  // a title is watched from when its window is seen in front
    retitle(first, "no longer in front");
    retitle(second, "codex");
    awaitChanges(4);

    monitor.stop();
    activate(first);
    for (int i = 0; i < 20; ++i) main.poll();
    EXPECT_EQ(changes, 4);
}

TEST(SystemFocusChangeMonitor, WithoutAServerNothingIsReported) {
    core::asio::io_context main;
    SystemFocusChangeMonitor monitor(":65000", main.get_executor());
    int changes = 0;
    monitor.start([&] { ++changes; });
    main.poll();
    monitor.stop();
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace lumorra::platform
