/*
 * Runs SystemWindowServer against a private Xvfb screen of 640x480 and checks what it reports
 * about displays, windows, images, screen changes and permissions. The fixture starts a new X
 * server for each test, and a separate Xlib client creates the windows, so what the tests read
 * back has passed through the server. The client's calls end in XSync, which is why a query on
 * another connection can follow at once without waiting. Only the screen change is polled for,
 * since its callback arrives in its own time.
 */
#include "LumorraPlatform/capture/SystemWindowServer.h"
#include "LumorraPlatform/capture/WindowInfoKeys.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraPlatform/testing/app/FixedHostPermissions.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "tests/capture/X11TestClient.h"

#include <X11/extensions/Xrandr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>

namespace lumorra::platform {
namespace {

using testing::XvfbServer;

// 0xRRGGBB values that serve twice: as window background pixels, which have this layout on the
// 24-bit screen, and as the results expected from rgbAt.
constexpr std::uint32_t red = 0xFF0000, blue = 0x0000FF, white = 0xFFFFFF;

class SystemWindowServerTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the bodies may use the
    // client's Display without a null check.
    void SetUp() override {
        ASSERT_FALSE(server.display.empty()) << "Xvfb did not start (scripts/install-deps.sh installs it)";
        ASSERT_TRUE(client.ok());
    }

    // The order of these members matters: the client and the window server read server.display
    // when they are built, and they are destroyed in reverse, so their connections close while the
    // X server still runs. With -noreset the X server keeps its state when its last client leaves.
    XvfbServer server{{"-noreset"}, "640x480x24"};
    X11TestClient client{server.display};
    std::shared_ptr<testing::FixedHostPermissions> permissions =
        std::make_shared<testing::FixedHostPermissions>(HostPermissionSnapshot{.screenRecording = true});
    // No system bus at this address: the session dictionary is none.
    SystemWindowServer windows{server.display, permissions, "unix:path=/nonexistent/lumorra-test-bus"};
};

TEST_F(SystemWindowServerTest, DisplaysAndTheWindowListFrontToBack) {
    const std::uint32_t main = windows.mainDisplayID();
    EXPECT_EQ(windows.displayPixelSize(main), (DisplayPixelSize{640, 480}));
    EXPECT_EQ(windows.displayBounds(main), (PlatformRect{0, 0, 640, 480}));
    // An id that belongs to no display gives nullopt; it does not fall back to the main display.
    EXPECT_EQ(windows.displayPixelSize(main + 1000), std::nullopt);

    // A window mapped later lies on top, so the second one must come first in the list. It has
    // neither title nor pid, which shows that a missing title leaves the name out instead of
    // giving an empty string.
    const Window back = client.window(0, 0, 10, 10, red, "back", 77);
    const Window front = client.window(5, 5, 10, 10, blue);
    const auto list = windows.windowList();
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(integerValue(list[0], "kCGWindowNumber"), static_cast<std::int64_t>(front));
    EXPECT_EQ(stringValue(list[0], "kCGWindowName"), std::nullopt);
    EXPECT_EQ(integerValue(list[1], "kCGWindowNumber"), static_cast<std::int64_t>(back));
    EXPECT_EQ(stringValue(list[1], "kCGWindowName"), "back");
    EXPECT_EQ(integerValue(list[1], "kCGWindowOwnerPID"), 77);
    // The frame in global points, as the app-control screenshots match windows by it.
    const std::pair<const char*, double> frame[] = {
        {"kCGWindowBounds.X", 5}, {"kCGWindowBounds.Y", 5}, {"kCGWindowBounds.Width", 10}, {"kCGWindowBounds.Height", 10}};
    for (const auto& [key, expected] : frame) {
        // The key is looked up and asserted first, so a missing one is named in the failure and
        // the end iterator is not dereferenced. Asking for a double also pins the stored type of
        // the bounds.
        const auto found = list[0].find(key);
        ASSERT_NE(found, list[0].end()) << key;
        EXPECT_EQ(std::get<double>(found->second), expected) << key;
    }
}

// Sets an ATOM-list property of the client's window, as a window manager or toolkit would.
void setAtoms(Display* d, Window w, const char* property, std::initializer_list<const char*> names) {
    std::vector<Atom> atoms;
    // False makes the server create an atom that does not exist yet; True would give None for it.
    for (const char* name : names) atoms.push_back(XInternAtom(d, name, False));
    // For format 32 Xlib reads an array of long, even where long has 64 bits. Atom is an unsigned
    // long, so the vector can be passed as it is.
    XChangeProperty(d, w, XInternAtom(d, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    // Waits until the server has handled the change; otherwise a windowList on another connection
    // could still see the old state.
    XSync(d, False);
}

TEST_F(SystemWindowServerTest, WindowsCarryTheirOwnersNameAndLayer) {
    EXPECT_EQ(windows.activeDisplayIDs(), std::vector<std::uint32_t>{windows.mainDisplayID()});
    EXPECT_EQ(windows.modalPanelLevel(), 8);

    // Three kinds of owner: this process, a pid nobody has, and no pid at all. The last two must
    // both end without an owner name.
    const Window plain = client.window(0, 0, 10, 10, red, "plain", ::getpid());
    const Window modal = client.window(20, 0, 10, 10, red, "modal", 999999999);  // no such process
    const Window above = client.window(40, 0, 10, 10, red);
    setAtoms(client.display(), modal, "_NET_WM_STATE", {"_NET_WM_STATE_MODAL"});
    // The deciding atom comes second, so looking at the first entry of the list is not enough.
    // STICKY alone, on the plain window, must leave the layer at 0.
    setAtoms(client.display(), above, "_NET_WM_STATE", {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE"});
    setAtoms(client.display(), plain, "_NET_WM_STATE", {"_NET_WM_STATE_STICKY"});

    std::string comm(program_invocation_short_name);
    // For example, a binary called SystemWindowServerTests would be reported as SystemWindowSer.
    comm.resize(std::min<std::size_t>(comm.size(), 15));  // the kernel keeps 15 characters
    std::map<std::int64_t, PlatformDictionary> byNumber;
    for (const auto& entry : windows.windowList()) byNumber[*integerValue(entry, "kCGWindowNumber")] = entry;
    // Must hold before the lookups below: operator[] would add an empty dictionary for a missing
    // window, and the nullopt expectations would then pass for the wrong reason.
    ASSERT_EQ(byNumber.size(), 3U);
    EXPECT_EQ(stringValue(byNumber[plain], "kCGWindowOwnerName"), comm);
    EXPECT_EQ(integerValue(byNumber[plain], "kCGWindowLayer"), 0);
    EXPECT_EQ(stringValue(byNumber[modal], "kCGWindowOwnerName"), std::nullopt);
    EXPECT_EQ(integerValue(byNumber[modal], "kCGWindowLayer"), 8);
    EXPECT_EQ(stringValue(byNumber[above], "kCGWindowOwnerName"), std::nullopt);
    EXPECT_EQ(integerValue(byNumber[above], "kCGWindowLayer"), 8);
}

TEST_F(SystemWindowServerTest, WindowsCarryTheOpacityTheySet) {
    const Window clear = client.window(0, 0, 10, 10, red);
    const Window half = client.window(20, 0, 10, 10, red);
    const Window plain = client.window(40, 0, 10, 10, red);
    const Atom opacity = XInternAtom(client.display(), "_NET_WM_WINDOW_OPACITY", False);
    // The property is a 32-bit fraction of 0xFFFFFFFF: 0x7FFFFFFF / 0xFFFFFFFF is about
    // 0.4999999999, within the 1e-6 allowed around 0.5. The values are unsigned long because Xlib
    // takes format 32 items as longs.
    for (const auto& [window, value] : {std::pair{clear, 0ul}, std::pair{half, 0x7FFFFFFFul}}) {
        XChangeProperty(client.display(), window, opacity, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XSync(client.display(), False);

    std::map<std::int64_t, PlatformDictionary> byNumber;
    for (const auto& entry : windows.windowList()) byNumber[*integerValue(entry, "kCGWindowNumber")] = entry;
    EXPECT_EQ(numberValue(byNumber[clear], "kCGWindowAlpha"), 0.0);
    // value_or(-1) turns a missing key into an ordinary mismatch.
    EXPECT_NEAR(numberValue(byNumber[half], "kCGWindowAlpha").value_or(-1), 0.5, 1e-6);
    // A window that sets no opacity has no alpha key, so a reader has to supply its own default.
    EXPECT_FALSE(byNumber[plain].contains("kCGWindowAlpha"));
}

TEST_F(SystemWindowServerTest, TheImageOfGivenWindowsHoldsOnlyThose) {
    const Window left = client.window(10, 10, 20, 20, red);
    client.window(40, 10, 20, 20, blue);
    const Window right = client.window(70, 10, 20, 20, white);
    // The image covers the box around both windows: x from 10 to 90 and y from 10 to 30, hence
    // 80x20. Its pixel (40, 5) is (50, 15) on the screen, inside the blue window, and (75, 5) is
    // (85, 15), inside the white one.
    const auto both = windows.imageOfWindows({static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(right)});
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->width, 80);
    EXPECT_EQ(both->height, 20);
    EXPECT_EQ(rgbAt(both->pixels.data(), both->bytesPerRow, 5, 5), red);
    EXPECT_EQ(rgbAt(both->pixels.data(), both->bytesPerRow, 40, 5), 0x000000U);  // the blue window is left out
    EXPECT_EQ(rgbAt(both->pixels.data(), both->bytesPerRow, 75, 5), white);

    const auto display = windows.imageOfDisplay(windows.mainDisplayID());
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(display->width, 640);
    // The whole display does show the blue window, here at plain screen coordinates, so its
    // absence above comes from the selection of windows.
    EXPECT_EQ(rgbAt(display->pixels.data(), display->bytesPerRow, 45, 15), blue);
    EXPECT_EQ(windows.imageOfWindows({}), std::nullopt);
}

TEST_F(SystemWindowServerTest, ARandRChangeCallsTheCallback) {
    // Atomic because the callback may run on another thread while this one polls. Declared before
    // the observation, so it is destroyed after it and the callback's reference stays valid.
    std::atomic<int> changes{0};
    const auto observation = windows.observeReconfiguration([&] { ++changes; });
    // The watcher selects its events on a connection of its own; resize until it has seen one.
    Display* d = client.display();
    // Xvfb cannot grow its screen, and shrinking it below the output's mode is refused with an X error that
    // Xlib's default handler turns into an exit; a new physical size at the same pixel size is a change too.
    int round = 0;
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        // Alternates 170 and 160 mm, so each round differs from the one before and is a change
        // again, even if the first came before the watcher was listening.
        const int widthMm = round++ % 2 == 0 ? 170 : 160;
        XRRSetScreenSize(d, DefaultRootWindow(d), 640, 480, widthMm, 120);
        XSync(d, False);
        return changes.load() > 0;
    }));
}

TEST_F(SystemWindowServerTest, SessionAndPreflight) {
    EXPECT_EQ(windows.sessionDictionary(), std::nullopt);
    EXPECT_TRUE(windows.preflightScreenCapture());
    // Same display, but permissions without the screen recording grant: the preflight answer
    // follows the permissions object, not whether the X server can be reached.
    SystemWindowServer denied(server.display, std::make_shared<testing::FixedHostPermissions>(), "unix:path=/nonexistent/x");
    EXPECT_FALSE(denied.preflightScreenCapture());
}

}  // namespace
}  // namespace lumorra::platform
