/*
 * Tests the permission answers against real Xvfb servers: a display that accepts clients grants
 * screen recording, and the XTEST extension grants accessibility. The environment is replaced by a
 * lookup function, so each test picks its display without touching the process environment.
 * Windows with a chosen title, pid and mapping exercise the search for foreign windows, and the
 * last test follows the kept accessibility answer through the loss and replacement of a server.
 */
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "linux/app/X11ForeignWindows.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using lumorra::platform::HostPermissionSnapshot;
using lumorra::platform::SystemHostPermissions;

namespace {

using Xvfb = lumorra::testing::XvfbServer;

// Takes one snapshot from a fresh object; variables other than DISPLAY read as unset.
HostPermissionSnapshot withDisplay(std::optional<std::string> display) {
    return SystemHostPermissions([display](std::string_view name) {
               return name == "DISPLAY" ? display : std::nullopt;
           })
        .current();
}

}  // namespace

TEST(SystemHostPermissions, WithoutADisplayNothingIsGranted) {
    EXPECT_EQ(withDisplay(std::nullopt), HostPermissionSnapshot{});
    EXPECT_EQ(withDisplay(""), HostPermissionSnapshot{});
    EXPECT_EQ(withDisplay(":4711"), HostPermissionSnapshot{});  // nobody serves it
}

TEST(SystemHostPermissions, AnAcceptingDisplayGrantsCaptureAndXtestGrantsInput) {
    const Xvfb full;
    ASSERT_FALSE(full.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
    EXPECT_EQ(withDisplay(full.display), (HostPermissionSnapshot{.screenRecording = true, .accessibility = true}));

    // The same server without XTEST loses accessibility but keeps screen recording, which shows
    // that the two are judged separately.
    const Xvfb withoutXtest({"-extension", "XTEST"});
    ASSERT_FALSE(withoutXtest.display.empty());
    EXPECT_EQ(withDisplay(withoutXtest.display),
              (HostPermissionSnapshot{.screenRecording = true, .accessibility = false}));
}

namespace {

// A client of its own on `display` with one window, mapped or not, titled or not, claiming `pid`.
class TestWindow {
public:
    // The pid is only a property written on the window, so one test process can pose as several.
    // If the display does not open, no window is made and ok() is false.
    TestWindow(const std::string& display, std::optional<long> pid, const char* title, bool mapped = true)
        : display_(XOpenDisplay(display.c_str()), XCloseDisplay) {
        if (!display_) return;
        Display* d = display_.get();
        const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        if (title) XStoreName(d, window, title);
        if (pid) {
            XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&*pid), 1);
        }
        if (mapped) XMapWindow(d, window);
        // Ensures that the server has the window and its properties before another connection
        // looks for them; otherwise the requests could still sit in this client's buffer.
        XSync(d, False);
    }
    bool ok() const { return display_ != nullptr; }

private:
    // Closing the connection destroys the window, so it exists exactly as long as this object.
    std::unique_ptr<Display, int (*)(Display*)> display_;
};

// A display that fails to open also gives false, so the result tells something about windows only
// if the server is known to be up.
bool foreignTitleSeen(const std::string& name) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(name.c_str()), XCloseDisplay);
    return display && lumorra::platform::readsForeignWindowTitle(display.get(), static_cast<std::int32_t>(::getpid()));
}

}  // namespace

TEST(SystemHostPermissions, OnlyAnotherClientsViewableTitledWindowIsEvidence) {
    // Without -noreset the server resets when its last client leaves and refuses the next one meanwhile.
    const Xvfb server({"-noreset"});
    ASSERT_FALSE(server.display.empty());
    EXPECT_FALSE(foreignTitleSeen(server.display));  // the bare root

    // The parent's pid is certain to differ from this process's own.
    const long other = ::getppid();
    // Each of these four windows fails in one respect: own pid, no title, empty title, not mapped.
    // The check has to reject them while all are present together.
    const TestWindow own(server.display, ::getpid(), "mine");
    const TestWindow untitled(server.display, other, nullptr);
    const TestWindow emptyTitle(server.display, other, "");
    const TestWindow hidden(server.display, other, "hidden", false);
    ASSERT_TRUE(own.ok());
    ASSERT_TRUE(untitled.ok());
    ASSERT_TRUE(emptyTitle.ok());
    ASSERT_TRUE(hidden.ok());
    EXPECT_FALSE(foreignTitleSeen(server.display));

    // Adding one window that meets every condition turns the answer, with the other four still
    // there.
    const TestWindow foreign(server.display, other, "Editor");
    ASSERT_TRUE(foreign.ok());
    EXPECT_TRUE(foreignTitleSeen(server.display));
    EXPECT_TRUE(withDisplay(server.display).screenRecording);
}

TEST(SystemHostPermissions, RequestsAnswerTheCurrentCheck) {
    const Xvfb withoutXtest({"-extension", "XTEST"});
    ASSERT_FALSE(withoutXtest.display.empty());
    const SystemHostPermissions permissions([&](std::string_view name) {
        return name == "DISPLAY" ? std::optional(withoutXtest.display) : std::nullopt;
    });
    // The request calls report the present state: the display answers, so recording is granted,
    // while input is refused for lack of XTEST.
    EXPECT_TRUE(permissions.requestScreenRecording());
    EXPECT_FALSE(permissions.requestAccessibility());
    EXPECT_FALSE(permissions.accessibilityTrusted());
}

// Input routing reads the kept answer before every event; only a refresh asks the server again, over the
// connection the object keeps, and finds a server that went away or a display that replaced it.
TEST(SystemHostPermissions, AccessibilityIsTheKeptAnswerUntilARefreshAsksTheServerAgain) {
    // Shared with the lookup function, so the test can change DISPLAY after the permissions object
    // has been built.
    auto name = std::make_shared<std::optional<std::string>>();
    const SystemHostPermissions permissions(
        [name](std::string_view variable) { return variable == "DISPLAY" ? *name : std::nullopt; });
    {
        const Xvfb first;
        ASSERT_FALSE(first.display.empty());
        *name = first.display;
        EXPECT_TRUE(permissions.accessibility());  // the first answer is a check
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(permissions.refreshAccessibility());
    }
    // The first server ended with the block above, yet the kept answer is still true. The refresh
    // notices the loss and stores false, which the next read returns.
    EXPECT_TRUE(permissions.accessibility());  // no connection per call: the kept answer stands
    EXPECT_FALSE(permissions.refreshAccessibility());
    EXPECT_FALSE(permissions.accessibility());

    const Xvfb second;
    ASSERT_FALSE(second.display.empty());
    *name = second.display;
    // A new display alone changes nothing; the kept false stands until the refresh connects to the
    // second server.
    EXPECT_FALSE(permissions.accessibility());
    EXPECT_TRUE(permissions.refreshAccessibility());
    EXPECT_TRUE(permissions.accessibility());
}
