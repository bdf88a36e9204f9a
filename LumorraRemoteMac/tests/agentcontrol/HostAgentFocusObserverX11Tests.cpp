// The observer over the desktop's running programs on a private X server.

#include "LumorraCore/testing/RealParts.h"
#include "LumorraRemoteMac/agentcontrol/HostAgentFocusObserver.h"

#include "LumorraRemoteMac/agent/HostAgentObservationSignals.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "LumorraPlatform/testing/system/XDisplayConnection.h"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lumorra::host {
namespace {

// Another client plays the window manager: two managed windows, one of this process and one of a
// child, and the root's _NET_ACTIVE_WINDOW naming the one in front.
class HostAgentFocusObserverX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        child = ::fork();
        if (child == 0) {
            for (;;) ::pause();
        }
        ASSERT_GT(child, 0);
        wm = lumorra::testing::openXDisplay(server.display);
        ASSERT_TRUE(wm);
        Display* d = wm.get();
        own = window(::getpid());
        other = window(child);
        const unsigned long list[] = {own, other};
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(list), 2);
        activate(own);
    }
    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

    Window window(pid_t pid) {
        Display* d = wm.get();
        const Window made = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        const unsigned long value = static_cast<unsigned long>(pid);
        XChangeProperty(d, made, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        return made;
    }
    void activate(Window window) {
        Display* d = wm.get();
        const unsigned long value = window;
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
        XSync(d, False);
    }
    // Notices reach the main context in the order the server sent their events: once this revision is
    // reached, every earlier event has been counted too.
    void awaitRevision(std::uint64_t expected) {
        EXPECT_TRUE(lumorra::testing::eventually([&] {
            main.poll();
            return signals->revision() >= expected;
        }));
        EXPECT_EQ(signals->revision(), expected);
    }

    lumorra::testing::XvfbServer server{{"-noreset"}, "64x64x24"};
    core::asio::io_context main;
    boost::asio::executor_work_guard<core::asio::io_context::executor_type> work{main.get_executor()};
    std::shared_ptr<HostAgentObservationSignals> signals =
        HostAgentObservationSignals::create(main.get_executor(), core::defaultClock());
    pid_t child = -1;
    lumorra::testing::XDisplayConnection wm;
    Window own = 0;
    Window other = 0;
};

TEST_F(HostAgentFocusObserverX11Test, ActivatingAnotherWindowsProgramBumpsOnce) {
    const auto observer = std::make_shared<HostAgentFocusObserver>(
        signals, HostAgentFocusObserver::Platform{
                     main.get_executor(), std::make_shared<platform::SystemRunningApplications>(server.display), {}});
    observer->start();
    EXPECT_EQ(signals->revision(), 1u);

    // Each change waits for its notice: a quick switch back may be read as no change at all.
    activate(other);
    awaitRevision(2);
    activate(other);  // the same window again is no activation
    activate(own);
    awaitRevision(3);

    observer->stop();
    activate(other);
    main.poll();
    EXPECT_EQ(signals->revision(), 3u);
}

}  // namespace
}  // namespace lumorra::host
