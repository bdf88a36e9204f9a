/*
 * Runs the tray window on an Xvfb server that each windowed test starts for itself, and checks it
 * both through its own methods and from a second X client. Input from that client arrives
 * asynchronously, so the tests keep calling processPendingEvents() until the expected state
 * appears or the tries run out. Animation tests hand the window a manual clock tied to an
 * io_context: advancing the clock is what makes frames fall due. The usual order is frame, content
 * view, show(), then input, since the server delivers pointer input to mapped windows.
 */
#include "window/TrayWindow.h"

#include "TrayPanelKit/controls/PanelButton.h"
#include "TrayPanelKit/ui/ScrollView.h"
#include "TrayPanelKit/ui/SearchFieldView.h"

#include "window/MacKeyCodes.h"
#include "window/PanelSurfaceView.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/RealParts.h"
#include "LumorraPlatform/testing/system/XvfbServer.h"

// Before the X headers: their None macro would break GoogleTest's.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace lumorra::tray {
namespace {

using XDisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// Another client of the server, as the X server sees the panel.
struct Observer {
    // Null when the server cannot be reached. Closing the connection is left to the pointer, so an
    // Observer declared after the server goes before it.
    XDisplayPtr display;
    explicit Observer(const std::string& name) : display(XOpenDisplay(name.c_str()), XCloseDisplay) {}

    // Sends the event straight to the window, whatever has the focus. The final XSync returns once
    // the server has handled the request, but the window still has to read the event from its own
    // connection.
    void pressKey(Window window, KeySym keysym, unsigned int state = 0) {
        XKeyEvent key{};
        key.type = KeyPress;
        key.display = display.get();
        key.window = window;
        key.root = DefaultRootWindow(display.get());
        // The key code stands for the physical key, so modifiers travel separately in `state`:
        // Control+A is the key of XK_a with ControlMask.
        key.keycode = XKeysymToKeycode(display.get(), keysym);
        key.state = state;
        key.same_screen = True;
        XSendEvent(display.get(), window, True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
        XSync(display.get(), False);
    }
};

TEST(TrayWindowTest, KeysymsMapToTheControlsKeyCodes) {
    EXPECT_EQ(macKeyCodeForKeysym(XK_Down), 125);
    EXPECT_EQ(macKeyCodeForKeysym(XK_Up), 126);
    EXPECT_EQ(macKeyCodeForKeysym(XK_Return), 36);
    // Both Enter keys give the same code, so a control needs one case for them. A letter has no
    // code at all and gives nullopt.
    EXPECT_EQ(macKeyCodeForKeysym(XK_KP_Enter), 36);
    EXPECT_EQ(macKeyCodeForKeysym(XK_space), 49);
    EXPECT_EQ(macKeyCodeForKeysym(XK_Escape), 53);
    EXPECT_EQ(macKeyCodeForKeysym(XK_a), std::nullopt);
}

TEST(TrayWindowTest, AnXErrorAfterTheRequestLeftIsLoggedAndTheProcessCarriesOn) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    const TrayWindow window(xvfb.display);
    // The handlers are the process's: an error of any connection reaches them. Xlib's own would end
    // the test program here.
    Observer other(xvfb.display);
    ::testing::internal::CaptureStderr();
    // This request has no reply, so Xlib reports its failure later, when it next reads from the
    // server. XSync forces that round trip, and the error handler runs inside it; the capture of
    // stderr therefore has to span both calls.
    XDestroyWindow(other.display.get(), 0x7fffff);
    XSync(other.display.get(), False);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("LumorraTrayPanel: X error BadWindow"), std::string::npos) << logged;
    EXPECT_NE(logged.find("resource 0x7fffff); the panel carries on\n"), std::string::npos) << logged;
}

TEST(TrayWindowTest, ShownWindowIsAnUnmanagedArgbWindowWithTheFocus) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    TrayWindow window(xvfb.display);
    EXPECT_TRUE(window.canBecomeKey());
    EXPECT_FALSE(window.canBecomeMain());
    window.setFrame({40, 30, 120, 80});
    auto surface = std::make_shared<PanelSurfaceView>();
    surface->opaqueBackground = true;
    window.setContentView(surface);
    window.show();
    EXPECT_TRUE(window.visible());

    Observer observer(xvfb.display);
    ASSERT_TRUE(observer.display);
    Display* d = observer.display.get();
    const auto id = static_cast<Window>(window.windowNumber());
    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(d, id, &attributes));
    // With override_redirect a window manager neither moves nor decorates the window, so the
    // position and size are those asked for. The screen itself is 24 bits deep; depth 32 shows
    // that the window chose a visual with alpha rather than taking its parent's.
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.depth, 32);
    EXPECT_EQ(attributes.map_state, IsViewable);
    EXPECT_EQ(attributes.width, 120);
    EXPECT_EQ(attributes.x, 40);

    Window focus = 0;
    int revert = 0;
    // The server itself is asked who has the focus, as no window manager would hand it to an
    // override-redirect window.
    XGetInputFocus(d, &focus, &revert);
    EXPECT_EQ(focus, id);

    char* name = nullptr;
    ASSERT_TRUE(XFetchName(d, id, &name));
    EXPECT_STREQ(name, "Lumorra");
    XFree(name);

    // The opaque surface was painted into the window.
    XImage* picture = XGetImage(d, id, 60, 40, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(picture, nullptr);
    // The top byte of a 32-bit pixel is its alpha. The point (60, 40) is in window coordinates,
    // the middle of the 120 x 80 window.
    EXPECT_EQ(XGetPixel(picture, 0, 0) >> 24, 0xffu);
    XDestroyImage(picture);

    // The unmap travels on the panel's own connection, so this client sees it once the server got to it.
    window.hide();
    EXPECT_TRUE(testing::eventually([&] {
        XGetWindowAttributes(d, id, &attributes);
        return attributes.map_state == IsUnmapped;
    }));
}

TEST(TrayWindowTest, PaintsFramesAtTheClocksTimeWhileAnAnimationRuns) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    using namespace std::chrono_literals;
    core::asio::io_context io;
    testing::ManualClock clock;
    clock.attach(io);
    // Moves the clock off zero, so that an animation's `begin` matters: counted from 0, a 500 ms
    // animation would already be over at 5 s.
    clock.advance(5s);
    TrayWindow window(xvfb.display, io.get_executor(), clock);
    window.setFrame({0, 0, 40, 40});

    struct Counting : ui::View {
        int draws = 0;
        void draw(cairo_t*, ui::Rect) override { ++draws; }
    };
    auto content = std::make_shared<Counting>();
    auto white = std::make_shared<ui::Image>(40, 40, ui::Size{40, 40});
    cairo_t* paint = cairo_create(white->surface());
    cairo_set_source_rgb(paint, 1, 1, 1);
    cairo_paint(paint);
    cairo_destroy(paint);
    // The layer's white image is opaque, so the alpha read from the window is the layer's opacity
    // times 255. The view's draw() paints nothing and just counts the frames.
    content->makeLayer().contents = white;
    window.setContentView(content);
    window.show();
    // The draws that show() caused are the baseline; the frame count below starts from here.
    const int shown = content->draws;

    Observer observer(xvfb.display);
    // The XSync settles this client's connection, not the panel's, so one reading may still show
    // an older frame. A failed read gives 0, which is far from the values waited for, and the
    // caller tries again.
    const auto alphaAt = [&] {
        XSync(observer.display.get(), False);
        XImage* picture = XGetImage(observer.display.get(), static_cast<Window>(window.windowNumber()), 20, 20, 1, 1,
                                    AllPlanes, ZPixmap);
        const unsigned long alpha = picture ? XGetPixel(picture, 0, 0) >> 24 : 0;
        if (picture) XDestroyImage(picture);
        return static_cast<int>(alpha);
    };

    // `begin` comes from the same clock that times the frames, so progress depends on advance()
    // alone and not on how fast the test runs.
    content->layer()->addAnimation("fade", {.property = ui::LayerProperty::opacity, .values = {0.2, 1},
                                            .begin = clock.uptime(), .duration = 500ms});
    content->requestFrames();
    EXPECT_TRUE(window.paintingFrames());
    // The frame of 233 ms (the 14th) is the last before 250 ms: 0.2 + 0.8 x 233.3 / 500 of the white. The X
    // server takes the window's frames in its own time.
    clock.advance(250ms);
    // 0.2 + 0.8 x 233.3 / 500 is 0.573, and 0.573 x 255 is about 146. One frame changes the alpha
    // by nearly 7, so a tolerance of 2 still tells a frame from its neighbours.
    const auto shows = [&](int alpha) { return testing::eventually([&] { return std::abs(alphaAt() - alpha) <= 2; }, 10s); };
    EXPECT_TRUE(shows(146)) << alphaAt();
    clock.advance(750ms);
    // About 60 frames a second while it ran, and none once it ended.
    EXPECT_NEAR(content->draws - shown, 31, 2);
    EXPECT_FALSE(window.paintingFrames());
    // The loop ends by itself once no animation runs: no timer is left waiting on the clock.
    EXPECT_EQ(clock.pendingWaits(), 0u);
    EXPECT_TRUE(shows(255)) << alphaAt();

    // Hidden: nothing is painted; shown again, the running animation plays.
    window.hide();
    content->layer()->addAnimation("fade", {.property = ui::LayerProperty::opacity, .values = {0.2, 1},
                                            .begin = clock.uptime(), .duration = 500ms});
    const int hidden = content->draws;
    // A hidden window accepts the request without starting its loop. show() then finds the
    // animation still running and starts it; no second requestFrames() is needed.
    content->requestFrames();
    EXPECT_FALSE(window.paintingFrames());
    clock.advance(100ms);
    EXPECT_EQ(content->draws, hidden);
    window.show();
    EXPECT_TRUE(window.paintingFrames());
    // By now 1100 ms have passed since `begin`, well over the 500 ms duration, so the loop has
    // stopped again.
    clock.advance(1s);
    EXPECT_FALSE(window.paintingFrames());

    // A window that goes while its frame loop waits: the loop wakes to nothing.
    {
        // The animation repeats forever, so the loop cannot run out by itself: when the block
        // ends, the window is destroyed with a wait still pending. That wait must not reach into
        // the dead window, and must not arm another one.
        TrayWindow brief(xvfb.display, io.get_executor(), clock);
        brief.setFrame({0, 0, 10, 10});
        auto view = std::make_shared<ui::View>(ui::Rect{0, 0, 10, 10});
        view->makeLayer().addAnimation("spin", {.property = ui::LayerProperty::rotation, .values = {0, 1},
                                                .begin = clock.uptime(), .duration = 1s,
                                                .repeatCount = ui::kRepeatForever});
        brief.setContentView(view);
        brief.show();
        EXPECT_TRUE(brief.paintingFrames());
        clock.advance(100ms);
    }
    // Lets the wait left behind by the destroyed window come due. Had it set up a new one, the
    // count below would not be 0.
    clock.advance(100ms);
    EXPECT_EQ(clock.pendingWaits(), 0u);
}

TEST(TrayWindowTest, AnAnimatedViewMovedIntoANewContentViewKeepsItsFrames) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    using namespace std::chrono_literals;
    core::asio::io_context io;
    testing::ManualClock clock;
    clock.attach(io);
    TrayWindow window(xvfb.display, io.get_executor(), clock);
    window.setFrame({0, 0, 40, 40});
    auto spinning = std::make_shared<ui::View>(ui::Rect{0, 0, 10, 10});
    // The animation is added before the view belongs to a window, and requestFrames() is never
    // called in this test. Starting the loop is thus up to show() and setContentView(), which have
    // to look for running animations in the tree they are given.
    spinning->makeLayer().addAnimation("spin", {.property = ui::LayerProperty::rotation, .values = {0, 1},
                                                .begin = clock.uptime(), .duration = 1s, .repeatCount = ui::kRepeatForever});
    auto first = std::make_shared<ui::View>();
    first->addSubview(spinning);
    window.setContentView(first);
    window.show();
    EXPECT_TRUE(window.paintingFrames());

    // As a rebuild moves it: out of the shown tree, a frame painted meanwhile, then into the new content.
    spinning->removeFromSuperview();
    // Two intervals are enough for a frame to fall due, find nothing animated in the tree and end
    // the loop. The animation itself still runs, on a view that is outside the window.
    clock.advance(TrayWindow::kFrameInterval * 2);
    EXPECT_FALSE(window.paintingFrames());
    auto second = std::make_shared<ui::View>();
    second->addSubview(spinning);
    // The window is already visible, so no show() follows; setting the content view has to restart
    // the loop by itself.
    window.setContentView(second);
    EXPECT_TRUE(window.paintingFrames());
    clock.advance(100ms);
    EXPECT_TRUE(window.paintingFrames());
    // Removing the animations does not stop the loop at once. The next frame finds none and ends
    // it, which is why the clock moves before the check.
    spinning->layer()->removeAllAnimations();
    clock.advance(100ms);
    EXPECT_FALSE(window.paintingFrames());
}

TEST(TrayWindowTest, EscapeRunsTheDismissHookOnlyWhileItsOwnerLives) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    TrayWindow window(xvfb.display);
    window.setFrame({0, 0, 50, 50});
    window.show();
    Observer observer(xvfb.display);
    const auto id = static_cast<Window>(window.windowNumber());

    // Escape without a hook does nothing.
    observer.pressKey(id, XK_Escape);
    XSync(observer.display.get(), False);
    window.processPendingEvents();

    struct Controller {
        int dismissed = 0;
    };
    auto controller = std::make_shared<Controller>();
    // The window keeps this hook, so a shared_ptr captured here would keep the controller alive as
    // long as the window, and `gone` below would never expire.
    window.dismiss = [weak = std::weak_ptr<Controller>(controller)] {
        if (auto owner = weak.lock()) ++owner->dismissed;
    };
    // The letter goes first and must not dismiss: the count ends at exactly 1, from Escape alone.
    observer.pressKey(id, XK_a);
    observer.pressKey(id, XK_Escape);
    // The events are on the server; the window's own connection reads them once they arrive.
    for (int i = 0; i < 100 && controller->dismissed == 0; ++i) {
        XSync(observer.display.get(), False);
        window.processPendingEvents();
        if (controller->dismissed == 0) {
            // Sleeps until the connection has something to read, for 50 ms at most. With 100
            // rounds the test gives up after about 5 seconds instead of hanging.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(window.connectionFd(), &readable);
            timeval wait{0, 50'000};
            select(window.connectionFd() + 1, &readable, nullptr, nullptr, &wait);
        }
    }
    EXPECT_EQ(controller->dismissed, 1);

    std::weak_ptr<Controller> gone = controller;
    // Drops the last strong reference. The hook is still set and still gets called, but lock() now
    // gives null and nothing is counted.
    controller.reset();
    observer.pressKey(id, XK_Escape);
    window.processPendingEvents();
    EXPECT_TRUE(gone.expired());
    window.cancelOperation();  // the hook runs, and finds no owner
}

// Drives the window's own connection until `done`, while another client's input reaches the server.
template <class Done>
bool pump(TrayWindow& window, Display* observer, Done done) {
    // Gives up after 100 waits of up to 50 ms, about 5 seconds. `done` is tested before anything
    // is read, so a condition that already holds returns true at once without handling any event;
    // choose conditions that the awaited input has to change.
    for (int i = 0; i < 100 && !done(); ++i) {
        XSync(observer, False);
        window.processPendingEvents();
        // Tested again right after the events are handled, to save a wait of 50 ms for events that
        // may never come.
        if (done()) break;
        // select() overwrites the set, and on Linux the timeout too, so both are built afresh in
        // each round. Its result is not needed: ready or timed out, the next round reads what
        // there is.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(window.connectionFd(), &readable);
        timeval wait{0, 50'000};
        select(window.connectionFd() + 1, &readable, nullptr, nullptr, &wait);
    }
    return done();
}

TEST(TrayWindowTest, PointerCrossingsHoverTheButtonAndAClickPressesIt) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    TrayWindow window(xvfb.display);
    window.setFrame({20, 20, 200, 100});
    auto content = std::make_shared<ui::View>();
    int presses = 0;
    auto button = std::make_shared<PanelButton>("Open", [&] { ++presses; });
    button->setFrame({10, 10, 100, 34});
    content->addSubview(button);
    window.setContentView(content);
    window.show();
    Observer observer(xvfb.display);
    Display* d = observer.display.get();

    // Pointer positions are in root coordinates. The window sits at (20, 20), so this is (50, 25)
    // in the window, inside the button that spans 10 to 110 across and 10 to 44 down.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 20 + 50, 20 + 25);
    EXPECT_TRUE(pump(window, d, [&] { return button->hover; }));
    EXPECT_TRUE(window.showsHandCursor());

    // The point (150, 80) is off the button but still inside the window, so the hover has to end
    // by a move within the window, not by the pointer leaving it.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 20 + 150, 20 + 80);
    EXPECT_TRUE(pump(window, d, [&] { return !button->hover; }));
    EXPECT_FALSE(window.showsHandCursor());

    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 20 + 50, 20 + 25);
    // XTest input passes through the server as if from a real device and goes to the window under
    // the pointer, unlike the events pressKey() addresses directly. The requests are sent off by
    // the XSync in pump().
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    EXPECT_TRUE(pump(window, d, [&] { return presses == 1; }));
    // The same click that pressed the button also gave it the focus.
    EXPECT_EQ(window.firstResponder(), button);

    // A rebuilt tracking forgets the hover; a disabled button takes no hover, cursor or focus.
    window.updateTrackingAreas();
    EXPECT_FALSE(button->hover);
    button->setEnabled(false);
    window.updateTrackingAreas();
    // From here the handlers are called directly, in window coordinates, so no event has to cross
    // the server. The point is the one that hovered and pressed the button while it was enabled.
    window.pointerMoved({50, 25});
    EXPECT_FALSE(button->hover);
    EXPECT_FALSE(window.showsHandCursor());
    EXPECT_FALSE(window.makeFirstResponder(button));
    window.buttonPressed({50, 25});
    window.buttonReleased({50, 25});
    EXPECT_EQ(presses, 1);
}

TEST(TrayWindowTest, WheelClicksScrollTheScrollViewUnderThePointer) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    TrayWindow window(xvfb.display);
    window.setFrame({20, 20, 200, 100});
    auto content = std::make_shared<ui::View>();
    // A list on the left, a wide strip on the right; a button in the list, 40 points down.
    auto list = std::make_shared<ui::ScrollView>();
    list->lineScroll = 10;
    list->setFrame({0, 0, 100, 100});
    auto rows = std::make_shared<ui::View>(ui::Rect{0, 0, 100, 1000});
    auto button = std::make_shared<PanelButton>("Row", [] {});
    button->setFrame({0, 40, 100, 20});
    rows->addSubview(button);
    list->setDocumentView(rows);
    auto strip = std::make_shared<ui::ScrollView>();
    strip->lineScroll = 10;
    strip->scrollsHorizontally = true;
    strip->setFrame({100, 0, 100, 100});
    strip->setDocumentView(std::make_shared<ui::View>(ui::Rect{0, 0, 1000, 100}));
    content->addSubview(list);
    content->addSubview(strip);
    window.setContentView(content);
    window.show();
    Observer observer(xvfb.display);
    Display* d = observer.display.get();
    // X reports the wheel as buttons: 4 is up, 5 down, 6 left and 7 right. Shift is pressed as a
    // real key around the click, so the server itself adds it to the button event's state, and is
    // released so that later clicks are plain.
    const auto click = [&](unsigned button, bool shift = false) {
        const KeyCode shiftKey = XKeysymToKeycode(d, XK_Shift_L);
        if (shift) XTestFakeKeyEvent(d, shiftKey, True, CurrentTime);
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
        if (shift) XTestFakeKeyEvent(d, shiftKey, False, CurrentTime);
    };

    // The pointer rests at (50, 15) in the window, above the button, which spans 40 to 60 down the
    // list.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 20 + 50, 20 + 15);
    for (int i = 0; i < 3; ++i) click(5);
    EXPECT_TRUE(pump(window, d, [&] { return list->clipOrigin().y == 30; })) << list->clipOrigin().y;
    // Three clicks of 10 move the list by 30, so the button now spans 10 to 30 and lies under y =
    // 15. The pointer never moved: scrolling itself has to bring the hover up to date.
    EXPECT_TRUE(button->hover) << "the row scrolled under the pointer";
    click(4);
    EXPECT_TRUE(pump(window, d, [&] { return list->clipOrigin().y == 20; }));
    // Sideways over the list moves nothing; the click after it shows it was read.
    click(7);
    click(5);
    EXPECT_TRUE(pump(window, d, [&] { return list->clipOrigin().y == 30; }));
    EXPECT_EQ(list->clipOrigin().x, 0);

    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 20 + 150, 20 + 50);
    click(7);
    click(7);
    EXPECT_TRUE(pump(window, d, [&] { return strip->clipOrigin().x == 20; }));
    click(6);
    EXPECT_TRUE(pump(window, d, [&] { return strip->clipOrigin().x == 10; }));
    // Down over the strip goes nowhere; with Shift the wheel turns sideways.
    click(5);
    // Just the shifted click counts: it takes x from 10 to 20.
    click(5, true);
    EXPECT_TRUE(pump(window, d, [&] { return strip->clipOrigin().x == 20; }));
    // The strip's document is as tall as its frame, 100 points, so there is no room to scroll
    // down. The list keeps the offset it had when the pointer left it.
    EXPECT_EQ(strip->clipOrigin().y, 0);
    EXPECT_EQ(list->clipOrigin(), (ui::Point{0, 30}));
}

TEST(TrayWindowTest, KeysGoToTheFirstResponderBeforeTheDefaultHandling) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    TrayWindow window(xvfb.display);
    window.setFrame({0, 0, 200, 100});
    auto content = std::make_shared<ui::View>();
    int presses = 0, dismissed = 0;
    auto button = std::make_shared<PanelButton>("Open", [&] { ++presses; });
    button->setFrame({10, 10, 100, 34});
    content->addSubview(button);
    window.setContentView(content);
    window.dismiss = [&] { ++dismissed; };
    // The window is not shown in this test. The focus can be set all the same, and keyDown() is
    // called directly, so no event passes through the server.
    ASSERT_TRUE(window.makeFirstResponder(button));
    EXPECT_TRUE(window.keyDown(kKeyCodeReturn));
    EXPECT_TRUE(window.keyDown(kKeyCodeDown));  // used up by the button without onMove
    EXPECT_TRUE(window.keyDown(kKeyCodeEscape));  // the button passes it on
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(dismissed, 1);
}

TEST(TrayWindowTest, ControlAInAFieldSelectsAllItsText) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    TrayWindow window(xvfb.display);
    window.setFrame({0, 0, 200, 60});
    auto content = std::make_shared<ui::View>();
    auto field = std::make_shared<ui::SearchFieldView>();
    field->setFrame({10, 10, 180, 30});
    field->setText("old query");
    content->addSubview(field);
    window.setContentView(content);
    window.show();
    ASSERT_TRUE(window.makeFirstResponder(field));
    Observer observer(xvfb.display);
    const auto id = static_cast<Window>(window.windowNumber());

    // Pixels of the text's line in the focus colour: the selection's background.
    const auto selectionPixels = [&] {
        const ui::ImagePtr picture = field->snapshot();
        int count = 0;
        // Reads one line of pixels through the middle of the 30-point field. A pixel counts when
        // its blue exceeds its red by more than 0.1, which leaves out white, black and the greys
        // of smoothed text.
        for (int x = 8; x < 60; ++x) {
            const ui::Rgba pixel = picture->pixel(x, 15);
            if (pixel.blue > pixel.red + 0.1) ++count;
        }
        return count;
    };
    EXPECT_EQ(selectionPixels(), 0);
    observer.pressKey(id, XK_a, ControlMask);
    EXPECT_TRUE(pump(window, observer.display.get(), [&] { return field->selection().length == 9; }));
    EXPECT_EQ(field->selection(), (ui::SearchFieldView::Range{0, 9}));
    EXPECT_EQ(field->text(), "old query");  // the key's control character is not typed
    EXPECT_GT(selectionPixels(), 20);
    // Typing replaces the selection, so all nine characters give way to the single "n".
    observer.pressKey(id, XK_n);
    EXPECT_TRUE(pump(window, observer.display.get(), [&] { return field->text() == "n"; }));
    // A plain "a" is typed.
    observer.pressKey(id, XK_a);
    EXPECT_TRUE(pump(window, observer.display.get(), [&] { return field->text() == "na"; }));
}

TEST(TrayWindowTest, TheEditingKeysAndAClickEditTheFieldAtItsCaret) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    TrayWindow window(xvfb.display);
    window.setFrame({0, 0, 200, 60});
    auto content = std::make_shared<ui::View>();
    auto field = std::make_shared<ui::SearchFieldView>();
    field->setFrame({10, 10, 180, 30});
    field->setText("abcd");
    content->addSubview(field);
    window.setContentView(content);
    window.show();
    int commands = 0;
    // Returning true keeps a key from the field; returning false lets the field act on it. The
    // counter also shows that a key was offered at all.
    field->onCommand = [&](int keyCode) {
        ++commands;
        return keyCode == kKeyCodeDown;  // taken, as the panel takes it to the list
    };
    ASSERT_TRUE(window.makeFirstResponder(field));
    Observer observer(xvfb.display);
    Display* d = observer.display.get();
    const auto id = static_cast<Window>(window.windowNumber());
    // Sends one key and waits until both text and selection match. A Range is a start and a
    // length: {1, 0} is a caret after the first character, {1, 3} selects the three characters
    // after it.
    const auto edits = [&](KeySym keysym, unsigned int state, const std::string& text, ui::SearchFieldView::Range selection) {
        observer.pressKey(id, keysym, state);
        return pump(window, d, [&] { return field->text() == text && field->selection() == selection; });
    };
    EXPECT_TRUE(edits(XK_Home, 0, "abcd", {0, 0}));
    EXPECT_TRUE(edits(XK_Right, 0, "abcd", {1, 0}));
    EXPECT_TRUE(edits(XK_Right, ShiftMask, "abcd", {1, 1}));
    EXPECT_TRUE(edits(XK_End, ShiftMask, "abcd", {1, 3}));
    // With "bcd" selected, Delete removes the selection rather than the one character after the
    // caret.
    EXPECT_TRUE(edits(XK_Delete, 0, "a", {1, 0}));
    EXPECT_TRUE(edits(XK_x, 0, "ax", {2, 0}));
    EXPECT_TRUE(edits(XK_Left, 0, "ax", {1, 0}));
    EXPECT_TRUE(edits(XK_BackSpace, 0, "x", {0, 0}));
    // A key the field's owner takes stays its command; one it leaves moves the caret (up: to the start).
    EXPECT_TRUE(edits(XK_End, 0, "x", {1, 0}));
    const int before = commands;
    // The Down key is expected to change nothing, so this wait may end before the key has been
    // read. Keys are handled in order, so once Up has moved the caret, Down has been offered too,
    // and the count of two covers both.
    EXPECT_TRUE(edits(XK_Down, 0, "x", {1, 0}));
    EXPECT_TRUE(edits(XK_Up, 0, "x", {0, 0}));
    EXPECT_EQ(commands, before + 2);

    // A click past the text's end puts the caret there.
    field->setText("abcd");
    field->setSelection({0, 0});
    // The window is at (0, 0), so root and window coordinates agree. The point lies inside the
    // field, which spans 10 to 190, and to the right of its four characters.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 150, 25);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    EXPECT_TRUE(pump(window, d, [&] { return field->selection() == ui::SearchFieldView::Range{4, 0}; }));
}

TEST(TrayWindowTest, EventsXlibQueuedWhileTheWindowTalkedToTheServerAreStillHandled) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) LUMORRA_MISSING_REAL_PART("Xvfb did not start");
    core::asio::io_context io;
    TrayWindow window(xvfb.display, io.get_executor(), core::defaultClock());
    window.setFrame({0, 0, 200, 60});
    auto content = std::make_shared<ui::View>();
    auto field = std::make_shared<ui::SearchFieldView>();
    field->setFrame({10, 10, 180, 30});
    content->addSubview(field);
    window.setContentView(content);
    window.show();
    ASSERT_TRUE(window.makeFirstResponder(field));
    // The main loop as the program runs it: the connection's readability hands the events to the window.
    boost::asio::posix::stream_descriptor connection(io, ::dup(window.connectionFd()));
    // Each async_wait reports once, so the handler arms the next one itself. It refers to `watch`
    // and the window by reference, so both have to outlive any wait still pending.
    std::function<void()> watch = [&] {
        connection.async_wait(boost::asio::posix::stream_descriptor::wait_read, [&](const boost::system::error_code& error) {
            if (error) return;
            window.processPendingEvents();
            watch();
        });
    };
    watch();
    io.poll();
    Observer observer(xvfb.display);
    observer.pressKey(static_cast<Window>(window.windowNumber()), XK_x);
    // A reply waited for outside the event loop: Xlib reads the key on the way and the connection goes quiet.
    window.pointerOnScreen();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A real deadline instead of a count of rounds: the event loop runs in slices of 10 ms, and
    // the text is checked between them. restart() is needed because an io_context that ran out of
    // work returns at once until it is called.
    while (field->text().empty() && std::chrono::steady_clock::now() < until) {
        io.restart();
        io.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(field->text(), "x") << "the key stayed in Xlib's queue";
    // The cancelled wait completes with an error, and the handler then returns without arming
    // another. The poll() runs that handler while `watch` and the window still exist.
    connection.cancel();
    io.poll();
}

// The window's pixels as another client of the server reads them.
std::vector<std::uint32_t> pixelsOf(Display* display, Window window, int width, int height) {
    XSync(display, False);
    XImage* picture = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    std::vector<std::uint32_t> out;
    if (!picture) return out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(static_cast<std::uint32_t>(XGetPixel(picture, x, y)));
    XDestroyImage(picture);
    return out;
}

TEST(TrayWindowTest, FramesPaintOnlyWhatTheAnimatedLayersCover) {
    testing::XvfbServer xvfb{{"-noreset"}, "320x240x24"};
    if (xvfb.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    using namespace std::chrono_literals;
    core::asio::io_context io;
    testing::ManualClock clock;
    clock.attach(io);
    TrayWindow window(xvfb.display, io.get_executor(), clock);
    window.setFrame({0, 0, 200, 100});

    struct Still : ui::View {
        int draws = 0;
        using View::View;
        // Fills just the part it is asked for, and counts the calls: a frame that visits this view
        // shows up in `draws` even if the pixels come out the same.
        void draw(cairo_t* context, ui::Rect dirty) override {
            ++draws;
            cairo_set_source_rgb(context, 1, 0, 0);
            cairo_rectangle(context, dirty.x, dirty.y, dirty.width, dirty.height);
            cairo_fill(context);
        }
    };
    auto content = std::make_shared<ui::View>();
    auto still = std::make_shared<Still>(ui::Rect{0, 0, 100, 100});
    auto spinning = std::make_shared<ui::View>(ui::Rect{120, 20, 40, 40});
    auto blade = std::make_shared<ui::Layer>();
    blade->setFrame({15, 0, 10, 40});
    blade->contents = std::make_shared<ui::Image>(10, 40, ui::Size{10, 40});
    cairo_t* paint = cairo_create(blade->contents->surface());
    cairo_set_source_rgb(paint, 1, 1, 1);
    cairo_paint(paint);
    cairo_destroy(paint);
    spinning->makeLayer().addSublayer(blade);
    content->addSubview(still);
    content->addSubview(spinning);
    window.setContentView(content);
    window.show();
    // The first paint covers the whole window; the frames after it are measured against this.
    ASSERT_EQ(window.lastPainted(), (std::vector<ui::Rect>{{0, 0, 200, 100}}));
    const int shown = still->draws;

    blade->addAnimation("spin", {.property = ui::LayerProperty::rotation, .values = {0, 6.3}, .begin = clock.uptime(),
                                 .duration = 1s, .repeatCount = ui::kRepeatForever});
    spinning->requestFrames();
    EXPECT_TRUE(window.paintingFrames());
    // The blade, 10 x 40, turns about its centre at (140, 40) in the window. Its corners are the
    // root of 5 x 5 + 20 x 20, about 20.6, away from it, so it reaches from 119.4 to 160.6 both
    // ways; rounded out to whole pixels that is 119 to 161.
    const ui::Rect around{119, 19, 42, 42};
    for (int frame = 0; frame < 30; ++frame) {
        // One interval at a time, because lastPainted() tells of the latest paint: a longer step
        // would hide the frames in between.
        clock.advance(TrayWindow::kFrameInterval);
        ASSERT_FALSE(window.lastPainted().empty());
        // A union that does not grow `around` means that the part lies within it.
        for (const ui::Rect& part : window.lastPainted()) EXPECT_EQ(around.united(part), around) << part.x << "," << part.y;
    }
    EXPECT_EQ(still->draws, shown);

    // On screen: the still view as it was painted, the blade where it turned to.
    Observer observer(xvfb.display);
    const auto id = static_cast<Window>(window.windowNumber());
    EXPECT_TRUE(testing::eventually([&] {
        const std::vector<std::uint32_t> pixels = pixelsOf(observer.display.get(), id, 200, 100);
        // The size is tested first, so an empty result from a failed read is never indexed. The
        // pixel (50, 50) lies in the red view; (140, 40) is the blade's centre, which stays white
        // at every angle.
        return pixels.size() == 20000 && pixels[50 * 200 + 50] == 0xffff0000u && pixels[40 * 200 + 140] == 0xffffffffu;
    }));

    // A change of a view paints that view alone; a new content view paints everything.
    still->setNeedsDisplay({10, 10, 5, 5});
    // The blade is still animated, so its own area may be painted along with the changed part;
    // both are accepted, and nothing else is.
    window.display();
    for (const ui::Rect& part : window.lastPainted())
        EXPECT_TRUE(part == (ui::Rect{10, 10, 5, 5}) || around.united(part) == around) << part.x << "," << part.y;
    blade->removeAllAnimations();
    clock.advance(100ms);
    EXPECT_FALSE(window.paintingFrames());
    window.setContentView(std::make_shared<ui::View>());
    EXPECT_EQ(window.lastPainted(), (std::vector<ui::Rect>{{0, 0, 200, 100}}));
    // Nothing changed since: nothing is painted.
    window.display();
    EXPECT_TRUE(window.lastPainted().empty());
}

}  // namespace
}  // namespace lumorra::tray
