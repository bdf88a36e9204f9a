/*
 * Shows the real password prompt on a private Xvfb display and answers it from a second X
 * connection. A worker thread runs one prompt per case and hands each answer over through a
 * promise, while the test thread waits for the prompt's focus, sends it key or button events and
 * compares the result. Both threads go through the cases in the same order, so a prompt that got
 * no answer would hold up those after it. A last test covers a display that cannot be opened.
 */
#include "LumorraPlatform/desktop/SystemSecurePasswordPrompt.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"
#include "linux/support/XlibDisplays.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace lumorra::platform {
namespace {

using namespace std::chrono_literals;
using P = SystemSecurePasswordPrompt;

const SecurePasswordPromptText words{"Verify the account", "Enter the password.", "Verify", "Cancel", "Password"};

// Another client of the display: it waits for the prompt to take the focus, then plays the user's input.
struct User {
    // Null when the display could not be opened; the destructor allows for that, the other methods
    // need a connection.
    Display* display;
    // Opened and closed one at a time with the prompt's own connection (see XlibDisplays.h).
    explicit User(const std::string& name) : display(xlib::openDisplay(name.c_str())) {}
    ~User() {
        if (display) xlib::closeDisplay(display);
    }

    Window prompt() const {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        // XQueryTree lists children from the bottom of the stack to the top, so the last one is
        // the topmost window. The list belongs to the caller and goes back through XFree.
        const Window found = count > 0 ? children[count - 1] : 0;
        if (children) XFree(children);
        return found;
    }
    // The prompt once it has the focus; 0 when it never takes it.
    Window focusedPrompt() const {
        Window focus = 0;
        const bool focused = lumorra::testing::eventually([&] {
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            // With no window on the root, prompt() gives 0, which would equal a focus of None; the
            // first test keeps that from passing as a match.
            return focus != 0 && focus == prompt();
        });
        return focused ? focus : 0;
    }
    void press(Window window, KeySym key, unsigned state = 0) {
        XEvent event{};
        event.xkey.type = KeyPress;
        event.xkey.display = display;
        event.xkey.window = window;
        event.xkey.root = DefaultRootWindow(display);
        event.xkey.same_screen = True;
        event.xkey.state = state;
        // A keycode names a key, not a letter, so case comes from state: XK_a with ShiftMask is
        // typed as "A".
        event.xkey.keycode = XKeysymToKeycode(display, key);
        // The event goes to the given window whatever holds the focus. Nothing here waits for a
        // reply, so the flush is what gets it sent.
        XSendEvent(display, window, False, KeyPressMask, &event);
        XFlush(display);
    }
    void click(Window window, int x, int y) {
        XEvent event{};
        event.xbutton.type = ButtonPress;
        event.xbutton.window = window;
        event.xbutton.button = Button1;
        // Relative to the prompt's own corner, not to the screen.
        event.xbutton.x = x;
        event.xbutton.y = y;
        XSendEvent(display, window, False, ButtonPressMask, &event);
        XFlush(display);
    }
};

TEST(SystemSecurePasswordPrompt, AnswersTheButtonWithWhatWasTyped) {
    testing::XvfbServer xvfb{{"-noreset"}, "640x480x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    // Centres of the two buttons, counted from the bottom right corner, with cancel outermost and
    // confirm one button and one margin further left. With a margin of 20 and buttons 80 wide,
    // cancel would be centred 60 from the right edge and confirm 160.
    const int buttonY = P::height - P::margin - P::buttonHeight / 2;
    const int confirmX = P::width - P::margin * 2 - P::buttonWidth * 3 / 2;
    const int cancelX = P::width - P::margin - P::buttonWidth / 2;
    const struct {
        const char* name;
        std::function<void(User&, Window)> act;
        SecurePasswordPrompt::Response response;
        std::string text;
    } cases[] = {
        {"typed, a slip erased, then Return",
         [](User& u, Window w) {
             // The backspace takes the x away, leaving "pw"; the shifted a then makes it "pwA".
             for (const KeySym key : {XK_p, XK_w, XK_x, XK_BackSpace}) u.press(w, key);
             u.press(w, XK_a, ShiftMask);
             u.press(w, XK_Return);
         },
         SecurePasswordPrompt::Response::confirm, "pwA"},
        {"the confirming button clicked",
         [&](User& u, Window w) {
             u.press(w, XK_k);
             u.click(w, confirmX, buttonY);
         },
         SecurePasswordPrompt::Response::confirm, "k"},
        {"Escape", [](User& u, Window w) { u.press(w, XK_z); u.press(w, XK_Escape); },
         SecurePasswordPrompt::Response::cancel, "z"},
        {"the cancel button clicked", [&](User& u, Window w) { u.click(w, cancelX, buttonY); },
         SecurePasswordPrompt::Response::cancel, ""},
    };
    // One thread shows every prompt, as the server's blocking pool keeps its threads and their connections.
    std::vector<std::promise<SecurePasswordPrompt::Answer>> answers(std::size(cases));
    std::thread shower([&] {
        for (auto& answer : answers) {
            try {
                answer.set_value(P(xvfb.display).run(words));
            } catch (...) {
                // An exception leaving the thread's function would end the process. Stored in the
                // promise, it is thrown again by get() in the test thread.
                answer.set_exception(std::current_exception());
            }
        }
    });
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto answer = answers[i].get_future();
        User user(xvfb.display);
        ASSERT_NE(user.display, nullptr);
        Window window = user.focusedPrompt();
        if (window == 0) {
            ADD_FAILURE() << "the prompt took no focus";
            window = user.prompt();  // still answered, so the run ends
        }
        // The prompt holds the keyboard: nobody else can take it.
        EXPECT_EQ(XGrabKeyboard(user.display, DefaultRootWindow(user.display), False, GrabModeAsync, GrabModeAsync,
                                CurrentTime),
                  AlreadyGrabbed);
        c.act(user, window);
        // Blocks until run() has returned in the other thread.
        const SecurePasswordPrompt::Answer result = answer.get();
        EXPECT_EQ(result.response, c.response);
        // Compared for cancelled prompts as well: Escape after a z still hands back "z".
        EXPECT_EQ(std::string(result.text.begin(), result.text.end()), c.text);
    }
    shower.join();
}

TEST(SystemSecurePasswordPrompt, WithoutADisplayItIsUnavailable) {
    // Built outside the try block: the constructor is expected to succeed without a display, and
    // run() to be what throws.
    P prompt(":9872");
    try {
        prompt.run(words);
        ADD_FAILURE() << "shown";
    } catch (const SecurePasswordPromptError& error) {
        EXPECT_EQ(error.kind(), SecurePasswordPromptFault::unavailable);
    }
}

}  // namespace
}  // namespace lumorra::platform
