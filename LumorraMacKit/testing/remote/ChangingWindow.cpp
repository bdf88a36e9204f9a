/*
 * A background thread opens its own X connection, covers the default screen with one window and
 * keeps repainting it, until the destructor raises the stop flag and joins.
 */
#include "LumorraMacKit/testing/remote/ChangingWindow.h"

#include <X11/Xlib.h>

#include <chrono>

namespace lumorra::mackit::loopback {

ChangingWindow::ChangingWindow(const std::string& display) {
    thread_ = std::thread([this, display] { paint(display); });
}

ChangingWindow::~ChangingWindow() {
    stop_ = true;
    thread_.join();
}

void ChangingWindow::paint(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                              DisplayWidth(display, screen), DisplayHeight(display, screen), 0, 0, 0);
    XMapRaised(display, window);
    XFlush(display);
    unsigned long colour = 0x204080;
    while (!stop_) {
        // Only the low 24 bits matter: 0x204080 steps to 0x62A6B9, the first colour painted. The
        // step runs through all 2^24 values before one repeats, so two paints in a row never
        // match.
        colour = (colour * 1103515245 + 12345) & 0xFFFFFF;
        XSetWindowBackground(display, window, colour);
        XClearWindow(display, window);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the content's own pace, not a wait
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace lumorra::mackit::loopback
