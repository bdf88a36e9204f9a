/*
 * Drives the consent dialog on an Xvfb display while a second client connection plays the user. A
 * test opens the dialog, pumps it with waitForResponse until it reports being active, and only
 * then sends input to its window or takes the focus away. Answers are collected by pumping again,
 * because the dialog is driven from the test's own thread.
 */
#include "LumorraPlatform/desktop/SystemConsentDialog.h"

#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace lumorra::platform {
namespace {

using namespace std::chrono_literals;
using D = SystemConsentDialog;

const ConsentDialogText text{"lumorra wants to connect", "Allowing this lets it send messages on your behalf.", "Allow", "Deny"};

// Another client of the display: it finds the alert and plays the user's input to it.
struct User {
    // Null when the display cannot be reached. The destructor allows for that, but the other
    // methods do not, so check it first.
    Display* display;
    explicit User(const std::string& name) : display(XOpenDisplay(name.c_str())) {}
    ~User() {
        if (display) XCloseDisplay(display);
    }

    // XQueryTree lists children from bottom to top, so the last is the topmost window, taken to be
    // the alert. It gives 0 if there are none.
    Window alert() const {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
        const Window found = count > 0 ? children[count - 1] : 0;
        if (children) XFree(children);
        return found;
    }
    void click(int x, int y) {
        XEvent event{};
        event.xbutton.type = ButtonPress;
        event.xbutton.window = alert();
        event.xbutton.button = Button1;
        event.xbutton.x = x;
        event.xbutton.y = y;
        // The event goes straight to the window, so x and y are relative to the alert and the real
        // pointer does not move.
        XSendEvent(display, event.xbutton.window, False, ButtonPressMask, &event);
        XFlush(display);
    }
    void press(KeySym key) {
        XEvent event{};
        event.xkey.type = KeyPress;
        event.xkey.window = alert();
        event.xkey.keycode = XKeysymToKeycode(display, key);
        XSendEvent(display, event.xkey.window, False, KeyPressMask, &event);
        XFlush(display);
    }
};

// Pumps the alert until it holds the focus (bounded by a count of steps, not by time).
bool becomesActive(SystemConsentDialog& dialog) {
    for (int step = 0; step < 200; ++step) {
        if (dialog.waitForResponse(20ms)) return false;
        if (dialog.isActive()) return true;
    }
    return false;
}

std::optional<ConsentDialog::Response> responseWithin(SystemConsentDialog& dialog) {
    for (int step = 0; step < 200; ++step) {
        if (const auto response = dialog.waitForResponse(20ms)) return response;
    }
    return std::nullopt;
}

TEST(SystemConsentDialog, AnswersTheButtonsAndReturnPressesDeny) {
    // With -noreset the server keeps running unchanged when its last client leaves, as can happen
    // between two cases.
    testing::XvfbServer xvfb{{"-noreset"}, "640x480x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    const int buttonY = D::height - D::margin - D::buttonHeight / 2;
    // Aims at the middle of Allow, one buttonWidth and one margin to the left of denyX.
    const int allowX = D::width - D::margin * 2 - D::buttonWidth * 3 / 2;
    const int denyX = D::width - D::margin - D::buttonWidth / 2;
    const struct {
        const char* name;
        std::function<void(User&)> act;
        ConsentDialog::Response response;
    } cases[] = {
        {"allow clicked", [&](User& u) { u.click(allowX, buttonY); }, ConsentDialog::Response::allow},
        {"deny clicked", [&](User& u) { u.click(denyX, buttonY); }, ConsentDialog::Response::deny},
        {"Return", [](User& u) { u.press(XK_Return); }, ConsentDialog::Response::deny},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SystemConsentDialog dialog(xvfb.display);
        ASSERT_TRUE(dialog.open(text));
        ASSERT_TRUE(becomesActive(dialog));
        User user(xvfb.display);
        ASSERT_NE(user.display, nullptr);
        user.click(D::width / 2, D::margin);  // on the title: no answer
        user.press(XK_space);
        c.act(user);
        EXPECT_EQ(responseWithin(dialog), c.response);
        dialog.close();
        EXPECT_FALSE(dialog.isActive());
    }
}

TEST(SystemConsentDialog, IsNoLongerActiveWhenAnotherWindowTakesTheFocus) {
    testing::XvfbServer xvfb{{"-noreset"}, "640x480x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    SystemConsentDialog dialog(xvfb.display);
    ASSERT_TRUE(dialog.open(text));
    ASSERT_TRUE(becomesActive(dialog));
    User user(xvfb.display);
    const Window other = XCreateSimpleWindow(user.display, DefaultRootWindow(user.display), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(user.display, other);
    // The window must be mapped before it can take the focus; XSetInputFocus on one that is not
    // viewable is an error.
    XSync(user.display, False);
    XSetInputFocus(user.display, other, RevertToParent, CurrentTime);
    XSync(user.display, False);
    // The dialog is not pumped after the focus moves, so isActive() has to notice the loss by
    // itself.
    EXPECT_FALSE(dialog.isActive());
    XDestroyWindow(user.display, other);
    XSync(user.display, False);
}

TEST(SystemConsentDialog, WithoutADisplayItCannotBeShown) {
    SystemConsentDialog dialog(":9871");
    EXPECT_FALSE(dialog.open(text));
    // After a failed open the other calls must still work and report no answer and no focus.
    EXPECT_EQ(dialog.waitForResponse(0ms), std::nullopt);
    EXPECT_FALSE(dialog.isActive());
}

}  // namespace
}  // namespace lumorra::platform
