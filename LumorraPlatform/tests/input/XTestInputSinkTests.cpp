#include "LumorraPlatform/input/XTestInputSink.h"

#include "linux/input/XTestInjectionRecord.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

#include <gtest/gtest.h>

// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumorra::platform {
namespace {

using lumorra::testing::ManualClock;
using lumorra::testing::XvfbServer;
using Kind = x11::XTestInjectionRecord::Kind;

constexpr std::int64_t kMark = 0x4C4D4147;

// A focused window at (10, 20) that collects what reaches it.
class TargetWindow {
public:
    explicit TargetWindow(const std::string& name) : display_(XOpenDisplay(name.c_str()), XCloseDisplay) {
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 20, 200, 150, 0, 0, 0);
        XSelectInput(d, window_, KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
        XMapWindow(d, window_);
        XEvent event;
        do XWindowEvent(d, window_, StructureNotifyMask, &event);
        while (event.type != MapNotify);
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }

    // The events that reached the window so far (the sink has synchronised with the server).
    std::vector<XEvent> take() {
        Display* d = display_.get();
        XSync(d, False);
        std::vector<XEvent> events;
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
            else if (event.type != ConfigureNotify) events.push_back(event);
        }
        return events;
    }

    // The characters of the key presses, from the keysyms the window's client sees.
    static std::u32string typed(std::vector<XEvent>& events) {
        std::u32string text;
        for (XEvent& event : events) {
            if (event.type != KeyPress) continue;
            char buffer[16];
            KeySym keysym = NoSymbol;
            XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
            if (keysym >= 0x1000000) text += static_cast<char32_t>(keysym - 0x1000000);
            else if (keysym >= 0x20 && keysym < 0x100) text += static_cast<char32_t>(keysym);
        }
        return text;
    }

private:
    std::unique_ptr<Display, int (*)(Display*)> display_;
    Window window_ = 0;
};

class XTestInputSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
        sink = std::make_unique<XTestInputSink>(server.display, clock);
        target = std::make_unique<TargetWindow>(server.display);
    }

    // As the poster does: created by a source, then its flags and mark written.
    void post(InputEvent::Body body, std::int64_t mark = 0) {
        auto event = sink->makeSource()->create(body);
        ASSERT_TRUE(event);
        event->body = body;
        event->userData = mark;
        sink->post(*event, InputEventRoute::hidTap());
    }

    double now() const { return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count(); }

    XvfbServer server{{"-noreset"}, "320x240x24"};
    ManualClock clock;
    std::unique_ptr<XTestInputSink> sink;
    std::unique_ptr<TargetWindow> target;
};

TEST_F(XTestInputSinkTest, MovesClicksAndScrollsReachTheWindowAtTheirPoints) {
    sink->warp({30, 30});
    EXPECT_EQ(sink->pointerLocation(), (InputPoint{30, 30}));
    post(MouseInputEvent{MouseEventType::moved, {50, 60}, 0});
    post(MouseInputEvent{MouseEventType::rightDown, {70.4, 80}, 1});
    post(MouseInputEvent{MouseEventType::rightUp, {70, 80}, 1});
    post(ScrollInputEvent{true, -2, 0});
    post(ScrollInputEvent{false, 30, 0});  // one click, 10 pixels kept
    post(ScrollInputEvent{false, 10, -20});

    std::vector<std::string> seen;
    for (const XEvent& e : target->take()) {
        if (e.type == MotionNotify) seen.push_back("motion " + std::to_string(e.xmotion.x) + "," + std::to_string(e.xmotion.y));
        if (e.type == ButtonPress) seen.push_back("press " + std::to_string(e.xbutton.button) + " " + std::to_string(e.xbutton.x) + "," + std::to_string(e.xbutton.y));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"motion 20,10", "motion 40,40", "motion 60,60", "press 3 60,60",
                                              "press 5 60,60", "press 5 60,60", "press 4 60,60", "press 4 60,60",
                                              "press 7 60,60"}));
    EXPECT_EQ(sink->pointerLocation(), (InputPoint{70, 80}));
}

TEST_F(XTestInputSinkTest, KeysFollowTheFlagWordAndTextTypesAnyCharacter) {
    post(KeyInputEvent{0, true, 0x20000});  // "a" with shift
    post(KeyInputEvent{0, false, 0x20000});
    post(KeyInputEvent{0, true, 0});
    post(KeyInputEvent{0, false, 0});
    post(UnicodeInputEvent{{0x68, 0xE9, 0x20AC}, true});
    post(UnicodeInputEvent{{0x68, 0xE9, 0x20AC}, false});
    post(UnicodeInputEvent{{0xD83D, 0xDE00}, true});
    post(KeyInputEvent{11, true, 0x10000});  // "b" with caps lock, latched for it alone
    post(KeyInputEvent{11, false, 0x10000});
    post(KeyInputEvent{11, true, 0});
    auto events = target->take();
    EXPECT_EQ(TargetWindow::typed(events), U"Aah\u00E9\u20AC\U0001F600Bb");

    // The shift pressed for the first key was released again: the plain "a" came without it.
    std::vector<unsigned> letterStates;
    for (const XEvent& e : events) {
        if (e.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == 'a') letterStates.push_back(e.xkey.state & ShiftMask);
    }
    EXPECT_EQ(letterStates, (std::vector<unsigned>{ShiftMask, 0u}));
    // No mapping of this code here.
    EXPECT_FALSE(sink->makeSource()->create(KeyInputEvent{10, true, 0}));

    // The spare key codes are unbound again when the sink goes.
    const auto euroKey = [this] {
        Display* d = XOpenDisplay(server.display.c_str());  // a new client reads the current map
        const KeyCode code = d ? XKeysymToKeycode(d, 0x10020AC) : 0;
        if (d) XCloseDisplay(d);
        return code;
    };
    EXPECT_NE(euroKey(), 0);
    sink.reset();
    EXPECT_EQ(euroKey(), 0);
}

// A host agent ends with _Exit, so its sink never goes and its bindings stay in the server's map; left so,
// each host would use up more of the free keys, and text would stop for good once they were gone.
TEST_F(XTestInputSinkTest, KeysASinkLeftBoundAreSpareToTheNextOne) {
    {
        Display* d = XOpenDisplay(server.display.c_str());
        ASSERT_TRUE(d);
        int minCode = 0, maxCode = 0, perCode = 0;
        XDisplayKeycodes(d, &minCode, &maxCode);
        KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
        ASSERT_TRUE(syms);
        const std::vector<KeySym> leftover(static_cast<std::size_t>(perCode), 0x100006B);  // "k", as bind() binds it
        int free = 0;
        for (int code = minCode; code <= maxCode; ++code) {
            const KeySym* row = syms + static_cast<std::ptrdiff_t>(code - minCode) * perCode;
            if (std::all_of(row, row + perCode, [](KeySym s) { return s == NoSymbol; })) {
                XChangeKeyboardMapping(d, code, perCode, const_cast<KeySym*>(leftover.data()), 1);
                ++free;
            }
        }
        XFree(syms);
        XSync(d, False);
        XCloseDisplay(d);
        ASSERT_GT(free, 0);
    }
    post(UnicodeInputEvent{{0x6B, 0xE9}, true});
    post(UnicodeInputEvent{{0x20AC}, true});
    auto events = target->take();
    EXPECT_EQ(TargetWindow::typed(events), U"k\u00E9\u20AC");
}

TEST_F(XTestInputSinkTest, AHeldModifierTheFlagsLackIsReleasedForTheKeyAndPressedAgain) {
    post(KeyInputEvent{56, true, 0});  // shift held, as a person holds it
    post(KeyInputEvent{0, true, 0});
    post(KeyInputEvent{0, false, 0});
    auto events = target->take();
    EXPECT_EQ(TargetWindow::typed(events), U"a");
    Display* d = XOpenDisplay(server.display.c_str());
    ASSERT_TRUE(d);
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    EXPECT_EQ(state.base_mods & ShiftMask, ShiftMask);
    XCloseDisplay(d);
    post(KeyInputEvent{56, false, 0});
}

TEST_F(XTestInputSinkTest, OnlyMarkedPostsAreInTheRecord) {
    Display* d = XOpenDisplay(server.display.c_str());
    ASSERT_TRUE(d);
    const unsigned a = XKeysymToKeycode(d, 'a'), s = XKeysymToKeycode(d, 's');
    XCloseDisplay(d);
    while (x11::XTestInjectionRecord::take(Kind::keyPress, a, now())) {}  // nothing of earlier tests

    post(KeyInputEvent{1, true, 0});  // "s", unmarked
    post(KeyInputEvent{1, false, 0});
    post(KeyInputEvent{0, true, 0}, kMark);
    post(KeyInputEvent{0, false, 0}, kMark);
    EXPECT_FALSE(x11::XTestInjectionRecord::take(Kind::keyPress, s, now()));
    EXPECT_EQ(x11::XTestInjectionRecord::take(Kind::keyPress, a, now()), kMark);
    EXPECT_FALSE(x11::XTestInjectionRecord::take(Kind::keyPress, a, now()));  // taken once
    // A taken entry still tells other readers of the same event its mark, as often as they ask.
    EXPECT_EQ(x11::XTestInjectionRecord::find(Kind::keyPress, a, now()), kMark);
    EXPECT_EQ(x11::XTestInjectionRecord::find(Kind::keyPress, a, now()), kMark);
    EXPECT_FALSE(x11::XTestInjectionRecord::find(Kind::keyPress, s, now()));
    // Entries older than a second are gone.
    clock.advance(std::chrono::milliseconds(1001));
    EXPECT_FALSE(x11::XTestInjectionRecord::take(Kind::keyRelease, a, now()));
    EXPECT_FALSE(x11::XTestInjectionRecord::find(Kind::keyPress, a, now()));
}

TEST(XTestInputSinkWithoutServerTest, NothingIsCreatedAndThePointerIsTheOrigin) {
    XTestInputSink sink(":9999");
    EXPECT_EQ(sink.pointerLocation(), (InputPoint{0, 0}));
    EXPECT_FALSE(sink.makeSource()->create(MouseInputEvent{}));
    EXPECT_TRUE(sink.runningApplications("com.apple.loginwindow").empty());
}

}  // namespace
}  // namespace lumorra::platform
