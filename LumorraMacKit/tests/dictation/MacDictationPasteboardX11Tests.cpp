/*
 * Runs the dictation paste and typing against a real X server started for the test. EditorWindow
 * plays the focused program: it receives the key events, asks for the clipboard on Control+V and
 * collects the results in pasted and typed. Two clipboard connections stand on either side,
 * editorCopy for the program that copied earlier and board for the pasteboard under test, so
 * contents really pass through the server. The pasteboard waits on a manual clock while X traffic
 * takes real time, so tests poll with eventually() and pump the editor by hand.
 */
#include "dictation/MacDictationFailure.h"
#include "dictation/MacDictationKeys.h"
#include "dictation/MacDictationPasteboard.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/clipboard/X11Clipboard.h"
#include "LumorraPlatform/input/XSecureInputProbe.h"
#include "LumorraPlatform/input/XTestInputSink.h"
#include "LumorraPlatform/input/XkbKeyboardLayout.h"
#include "LumorraPlatform/testing/app/FixedRunningApplications.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::mackit {
namespace {

using namespace std::chrono_literals;

// A focused window that pastes on Control+V (reading CLIPBOARD as UTF-8) and keeps what it typed.
class EditorWindow {
public:
    // Returns only once the window is mapped and has the focus, so keys sent afterwards reach it.
    explicit EditorWindow(const std::string& name) : display_(XOpenDisplay(name.c_str()), XCloseDisplay) {
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(d, window_, KeyPressMask | StructureNotifyMask | PropertyChangeMask);
        XMapWindow(d, window_);
        XEvent event;
        // Other structure events may come first, so the loop waits for MapNotify itself. X refuses
        // to focus a window that is not yet viewable.
        do XWindowEvent(d, window_, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }

    // Handles what has arrived: key presses type, Control+V asks for the clipboard, its answer is pasted.
    void pump() {
        Display* d = display_.get();
        XSync(d, False);
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            // Xlib keeps its own copy of the keyboard map. Without this refresh, a key that was
            // remapped for a new character would be read by its old meaning.
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
            if (event.type == KeyPress) key(event);
            if (event.type == SelectionNotify) received(event);
        }
    }

    Display* display() const { return display_.get(); }
    std::string typed;
    std::string pasted;

private:
    void key(XEvent& event) {
        Display* d = display_.get();
        char buffer[16];
        KeySym keysym = NoSymbol;
        XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
        if ((event.xkey.state & ControlMask) && (keysym == XK_v || keysym == XK_V || keysym == 0x16)) {
            // This only sends a request. The clipboard's owner writes its answer to the
            // EDITOR_PASTE property, and a later SelectionNotify leads to received().
            XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False),
                              XInternAtom(d, "EDITOR_PASTE", False), window_, event.xkey.time);
            return;
        }
        // The character as UTF-8, from Latin-1 and Unicode keysyms.
        std::uint32_t point = 0;
        // Unicode keysyms are the code point plus 0x1000000, so 0x10020AC is the euro sign 0x20AC.
        // Latin-1 keysyms equal the character. Other keys, such as modifiers, leave point at 0 and
        // type nothing.
        if (keysym >= 0x1000000) point = static_cast<std::uint32_t>(keysym - 0x1000000);
        else if (keysym >= 0x20 && keysym < 0x100) point = static_cast<std::uint32_t>(keysym);
        if (point == 0) return;
        if (point < 0x80) {
            typed += static_cast<char>(point);
        } else if (point < 0x800) {
            // For 0xE9 the two bytes are C3 and A9.
            typed += static_cast<char>(0xC0 | (point >> 6));
            typed += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            // For 0x20AC the three bytes are E2, 82 and AC.
            typed += static_cast<char>(0xE0 | (point >> 12));
            typed += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            typed += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    void received(const XEvent& event) {
        // No property means that the owner could not deliver the text, or that there is no owner;
        // pasted keeps its value.
        if (event.xselection.property == 0) return;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so 1 << 20 allows 4 MiB. True deletes the
        // property once it has been read to the end, leaving it clear for the next answer.
        XGetWindowProperty(display_.get(), window_, event.xselection.property, 0, 1 << 20, True, AnyPropertyType,
                           &type, &format, &count, &after, &data);
        if (data) {
            pasted.assign(reinterpret_cast<const char*>(data), count);
            XFree(data);
        }
    }

    // The deleter closes the connection, and the server then destroys the window with it.
    std::unique_ptr<Display, int (*)(Display*)> display_;
    Window window_ = 0;
};

class MacDictationPasteboardX11Test : public ::testing::Test {
protected:
    // Setup is done here and not in a constructor, because the fatal assertions return early.
    void SetUp() override {
        if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        clock.attach(io);
        editorCopy = platform::X11Clipboard::open(server.display);
        board = platform::X11Clipboard::open(server.display);
        ASSERT_TRUE(editorCopy && board);
        sink = std::make_unique<platform::XTestInputSink>(server.display, clock);
        editor = std::make_unique<EditorWindow>(server.display);
        keys = std::make_unique<MacDictationKeys>(*sink, layout);
        pasteboard = MacDictationPasteboard::make(io.get_executor(), {*board, probe, applications, *sink, *keys}, clock);
        // The editor's own earlier copy.
        editorCopy->clearContents();
        ASSERT_TRUE(editorCopy->setString("earlier text", platform::PasteboardType::string));
        // The copy reaches the other connection through the server, which takes real time. A paste
        // started before then could save a board without it.
        ASSERT_TRUE(lumorra::testing::eventually([&] { return board->string(platform::PasteboardType::string) == "earlier text"; }, 10s));
    }
    // The pasteboard goes first, and its open waits then end while the clock and the connections
    // are still there.
    void TearDown() override {
        pasteboard.reset();
        clock.runUntilIdle();
    }

    // Declared first because probe and layout take its display name when they are built, and it
    // must outlive the connections. With -noreset the server keeps its state when its last client
    // leaves.
    lumorra::testing::XvfbServer server{{"-noreset"}, "320x240x24"};
    core::asio::io_context io;
    lumorra::testing::ManualClock clock;
    lumorra::testing::FixedRunningApplications applications;
    std::unique_ptr<platform::X11Clipboard> editorCopy;
    std::unique_ptr<platform::X11Clipboard> board;
    std::unique_ptr<platform::XTestInputSink> sink;
    std::unique_ptr<EditorWindow> editor;
    platform::XSecureInputProbe probe{server.display};
    platform::XkbKeyboardLayout layout{server.display};
    std::unique_ptr<MacDictationKeys> keys;
    std::shared_ptr<MacDictationPasteboard> pasteboard;
};

TEST_F(MacDictationPasteboardX11Test, TheFocusedProgramPastesAndTypesAndGetsItsClipboardBack) {
    EXPECT_EQ(keys->vKeyCode(), 9);
    lumorra::testing::TestTask<> paste(io.get_executor(), pasteboard->paste("dictated words", std::nullopt));
    clock.runUntilIdle();
    // The paste is held at its 500 ms wait because the clock stands still. However long the editor
    // takes to fetch the text, the restore cannot overtake it.
    ASSERT_FALSE(paste.done());
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        editor->pump();
        return editor->pasted == "dictated words";
    }, 10s));
    // 500 ms end the paste, and the following second brings the restore due.
    clock.advance(500ms);
    EXPECT_TRUE(paste.succeeded());
    clock.advance(1s);
    EXPECT_FALSE(pasteboard->restorePending());
    // Read through the other connection, so this shows that the restored text is available to
    // other X clients, not just to the one that placed it.
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        return editorCopy->string(platform::PasteboardType::string) == "earlier text";
    }, 10s));

    // One character each of one, two and three UTF-8 bytes, which takes the editor through its
    // three encodings.
    keys->type("h\u00E9\u20AC");
    EXPECT_TRUE(lumorra::testing::eventually([&] {
        editor->pump();
        return editor->typed == "h\u00E9\u20AC";
    }, 10s)) << editor->typed;
}

TEST_F(MacDictationPasteboardX11Test, AnotherClientsKeyboardGrabMakesThePasteFail) {
    // The grab needs a connection of its own, since it has to belong to a client other than the
    // pasteboard's. It must be in place before the paste starts.
    Display* prompt = XOpenDisplay(server.display.c_str());
    ASSERT_NE(prompt, nullptr);
    ASSERT_EQ(XGrabKeyboard(prompt, DefaultRootWindow(prompt), False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(prompt, False);
    lumorra::testing::TestTask<> paste(io.get_executor(), pasteboard->paste("secret words", std::nullopt));
    clock.runUntilIdle();
    ASSERT_TRUE(paste.done());
    ASSERT_TRUE(paste.error());
    std::optional<std::string> code;
    try {
        std::rethrow_exception(paste.error());
    } catch (const MacDictationError& error) {
        // Another exception type leaves code empty, so the comparison below fails instead of the
        // exception ending the test.
        code = error.code();
    } catch (...) {
    }
    EXPECT_EQ(code, "secureInput");
    EXPECT_EQ(board->string(platform::PasteboardType::string), "earlier text");
    // Closing the connection also releases the keyboard grab.
    XCloseDisplay(prompt);
}

}  // namespace
}  // namespace lumorra::mackit
