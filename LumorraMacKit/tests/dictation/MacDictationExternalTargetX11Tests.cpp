/*
 * Pastes dictated text into windows of the test process itself on a live Xvfb server, then checks
 * what arrived and what the clipboard holds afterwards. The fixture joins the platform services to
 * one display, while a window on its own connection plays the program in front and asks for the
 * CLIPBOARD when it sees Control+V. Two kinds of time are at work: a manual clock moves the code
 * under test, and polling with a limit waits for X traffic between connections. The window handles
 * its events only when pumped, so a test has to pump while it waits for a paste.
 */
#include "dictation/MacDictationExternalTarget.h"

#include "dictation/MacDictationAX.h"
#include "dictation/MacDictationKeys.h"
#include "dictation/MacDictationPasteboard.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraMacKit/server/NativeFailure.h"
#include "LumorraPlatform/app/SystemAccessibility.h"
#include "LumorraPlatform/app/SystemHostPermissions.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/clipboard/X11Clipboard.h"
#include "LumorraPlatform/input/XSecureInputProbe.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/input/XkbKeyboardLayout.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;
using Insertion = DictationCapability::Insertion;

// Top-level windows of this process that a window manager would list; the focused one pastes the
// CLIPBOARD (as UTF-8) on Control+V and keeps what it received.
class Program {
public:
    explicit Program(const std::string& name) : display_(XOpenDisplay(name.c_str()), XCloseDisplay) {}

    Window open() {
        Display* d = display_.get();
        const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
        // Xlib reads format 32 property data as an array of C long, even where long has 64 bits.
        // The pid is widened first because passing the address of a plain pid_t would let Xlib
        // read beyond it.
        const unsigned long pid = static_cast<unsigned long>(::getpid());
        XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        // Selected before the window is mapped: without StructureNotifyMask in place the MapNotify
        // would not be delivered, and the loop below would block for good.
        XSelectInput(d, window, KeyPressMask | StructureNotifyMask | PropertyChangeMask);
        XMapWindow(d, window);
        XEvent event;
        // XSetInputFocus fails with BadMatch on a window that is not yet viewable, so the focus
        // has to wait for MapNotify. XWindowEvent takes only matching events and leaves the others
        // queued for pump().
        do XWindowEvent(d, window, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        windows_.push_back(window);
        // Replaces the whole list with every window opened so far. Window is an unsigned long, so
        // the vector's storage already has the layout that format 32 asks for.
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(windows_.data()),
                        static_cast<int>(windows_.size()));
        focus(window);
        return window;
    }

    // Active and focused, as a window manager would make it.
    void focus(Window window) {
        Display* d = display_.get();
        XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        // Returns once the server has handled both requests, so services on other connections can
        // see the new focus from here on.
        XSync(d, False);
    }

    // Handles what has arrived and returns without waiting for more. A paste needs two events, the
    // KeyPress and later the SelectionNotify that answers it, so one call may get only halfway and
    // callers repeat it.
    void pump() {
        Display* d = display_.get();
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            // Xlib caches the key map for each connection. Without the refresh, a key whose
            // mapping has changed would be looked up in the old map.
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
            if (event.type == KeyPress) key(event);
            if (event.type == SelectionNotify) received(event);
        }
    }

    // Holds the latest paste only, as each one replaces the last; empty until a conversion
    // succeeds.
    std::string pasted;

private:
    void key(XEvent& event) {
        char buffer[16];
        KeySym keysym = NoSymbol;
        XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
        if ((event.xkey.state & ControlMask) && (keysym == XK_v || keysym == XK_V || keysym == 0x16)) {
            Display* d = display_.get();
            // Only starts the transfer: the selection's owner writes the text to PROGRAM_PASTE on
            // this window, and the SelectionNotify that follows leads to received(). The key
            // event's own time is passed, as the selection protocol prefers it to CurrentTime.
            XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False),
                              XInternAtom(d, "PROGRAM_PASTE", False), event.xkey.window, event.xkey.time);
        }
    }
    void received(const XEvent& event) {
        // A property of zero means the conversion failed, for example because nobody owns the
        // CLIPBOARD; the earlier text then stays.
        if (event.xselection.property == 0) return;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so 1 << 20 allows 4 MiB. True deletes the
        // property once it has been read to the end, so the next paste starts without leftovers.
        XGetWindowProperty(display_.get(), event.xselection.requestor, event.xselection.property, 0, 1 << 20, True,
                           AnyPropertyType, &type, &format, &count, &after, &data);
        if (data) {
            pasted.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
    }

    // Closing the connection also makes the server destroy the windows created on it, so they need
    // no cleanup of their own.
    std::unique_ptr<Display, int (*)(Display*)> display_;
    std::vector<Window> windows_;
};

// The live X11 forms of every service, with no accessibility bus in reach: the program in front is
// reached through its X focus window only.
class MacDictationExternalTargetX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        clock.attach(io);
        program = std::make_unique<Program>(server.display);
        // Two separate clipboard connections: this one owns the earlier text as another program
        // would, and board is the one the pasteboard works on. A restored text therefore has to
        // travel through the server to be seen here.
        programCopy = platform::X11Clipboard::open(server.display);
        board = platform::X11Clipboard::open(server.display);
        ASSERT_TRUE(programCopy && board);
        sink = std::make_unique<platform::XTestInputSink>(server.display, clock);
        keys = std::make_unique<MacDictationKeys>(*sink, layout);
        pasteboard = MacDictationPasteboard::make(io.get_executor(), {*board, probe, running, *sink, *keys}, clock);
        programCopy->clearContents();
        ASSERT_TRUE(programCopy->setString("earlier text", platform::PasteboardType::string));
        // Ownership passes through the server, so the text may not be readable on board at once.
        // An insertion started too early could miss the contents it has to put back.
        ASSERT_TRUE(lumorra::testing::eventually(
            [&] { return board->string(platform::PasteboardType::string) == "earlier text"; }, 10s));
        program->open();
        ASSERT_TRUE(lumorra::testing::eventually([&] { return running.frontmostApplication().has_value(); }, 10s));
    }
    void TearDown() override {
        // Dropped before the remaining work runs, while the services it was built from still
        // exist.
        pasteboard.reset();
        clock.runUntilIdle();
    }

    // Declared first so that it is destroyed last, after the members that connect to its display.
    // With -noreset the server keeps its state when the last client disconnects.
    lumorra::testing::XvfbServer server{{"-noreset"}, "320x240x24"};
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    platform::SystemRunningApplications running{server.display, nullptr};
    platform::SystemAccessibility accessibility{server.display};
    platform::XSecureInputProbe probe{server.display};
    // Answers for DISPLAY alone and reports other names as unset, so the result does not depend on
    // the environment the test runs in.
    platform::SystemHostPermissions permissions{[display = server.display](std::string_view name) {
        return name == "DISPLAY" ? std::optional<std::string>(display) : std::nullopt;
    }};
    platform::XkbKeyboardLayout layout{server.display};
    MacDictationAX ax{accessibility, running, clock};
    std::unique_ptr<Program> program;
    std::unique_ptr<platform::X11Clipboard> programCopy;
    std::unique_ptr<platform::X11Clipboard> board;
    std::unique_ptr<platform::XTestInputSink> sink;
    // Built from *sink and layout and declared after both, so it is destroyed before them.
    std::unique_ptr<MacDictationKeys> keys;
    std::shared_ptr<MacDictationPasteboard> pasteboard;
};

TEST_F(MacDictationExternalTargetX11Test, AProgramOffTheBusGetsTheTextPastedAndItsClipboardBack) {
    const auto front = running.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    // The pid is the one that open() wrote to _NET_WM_PID.
    EXPECT_EQ(front->pid, ::getpid());
    MacDictationExternalTarget::Services services{running, accessibility, probe, permissions, ax, pasteboard, *keys};
    auto target = MacDictationExternalTarget::resolve(services);
    EXPECT_EQ(target.category, "other");

    lumorra::testing::TestTask<Insertion> insertion(io.get_executor(), target.insert("dictated words", [] { return true; }));
    // Runs what can run without moving the clock. The insertion must still be open here, as a
    // refusal would have finished it already.
    clock.runUntilIdle();
    ASSERT_FALSE(insertion.done()) << "refused before the paste";
    // Pumping belongs inside the condition, since each try may carry the paste only one event
    // further.
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        program->pump();
        return program->pasted == "dictated words";
    }, 10s)) << program->pasted;
    // The insertion finishes only after this manual step; the clipboard is checked after one more
    // second.
    clock.advance(500ms);
    ASSERT_TRUE(insertion.succeeded());
    EXPECT_FALSE(insertion.value().canRevert);
    EXPECT_FALSE(insertion.value().canLearn);
    clock.advance(1s);
    EXPECT_TRUE(lumorra::testing::eventually(
        [&] { return programCopy->string(platform::PasteboardType::string) == "earlier text"; }, 10s));
}

TEST_F(MacDictationExternalTargetX11Test, TheFocusMovingToAnotherWindowOfTheProgramChangesTheTarget) {
    MacDictationExternalTarget::Services services{running, accessibility, probe, permissions, ax, pasteboard, *keys};
    auto target = MacDictationExternalTarget::resolve(services);
    // A focus window gives an element even without the bus. Two reads must compare equal, or the
    // refusal below could come from an unstable identity instead of the moved focus.
    const auto resolvedFocus = ax.focusedElement();
    ASSERT_TRUE(resolvedFocus.has_value());
    EXPECT_EQ(ax.focusedElement(), resolvedFocus);  // the same window reads as the same element
    EXPECT_EQ(accessibility.copyAttribute(*resolvedFocus, "AXRole"),
              platform::AccessibilityValue(platform::AccessibilityStatus::attributeUnsupported));

    // The new window takes the focus but has the same pid, so only the window tells the old target
    // from the new one.
    program->open();
    lumorra::testing::TestTask<Insertion> insertion(io.get_executor(), target.insert("dictated words", [] { return true; }));
    clock.runUntilIdle();
    // Refused without any advance of the clock.
    ASSERT_TRUE(insertion.done());
    ASSERT_TRUE(insertion.error());
    // Stays empty if another kind of exception arrives, so the comparison below fails instead of
    // the exception escaping.
    std::optional<std::string> code;
    try {
        std::rethrow_exception(insertion.error());
    } catch (const NativeFailure& failure) {
        code = failure.code();
    } catch (...) {
    }
    EXPECT_EQ(code, "dictation_targetChanged");
    // Lets a Control+V sent by mistake reach the window; without it the empty text would prove
    // nothing.
    program->pump();
    EXPECT_EQ(program->pasted, "");
    EXPECT_EQ(board->string(platform::PasteboardType::string), "earlier text");
}

}  // namespace
}  // namespace lumorra::mackit
