#include "LumorraMacKit/testing/remote/InputWindow.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdint>

namespace lumorra::mackit::loopback {
namespace {

std::string at(const char* what, int x, int y) { return std::string(what) + " " + std::to_string(x) + "," + std::to_string(y); }

}  // namespace

InputWindow::InputWindow(const std::string& display, int x, int y, int width, int height) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return;
    // Xlib reads its keyboard map at the first key lookup and only then asks to hear of changes to it.
    // A code the host rebinds between the two would stay unknown here and its key would type nothing,
    // so the map is read now, before anything is typed.
    XKeysymToKeycode(display_, XK_space);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0x306040);
    XSelectInput(display_, window_, KeyPressMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask);
    XMapRaised(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

InputWindow::~InputWindow() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

std::vector<std::string> InputWindow::pointer() {
    read();
    return pointer_;
}

std::string InputWindow::text() {
    read();
    return text_;
}

void InputWindow::read() {
    while (display_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        switch (event.type) {
            case MappingNotify:
                // The host binds the code points it types to spare key codes as it goes.
                XRefreshKeyboardMapping(&event.xmapping);
                break;
            case KeyPress: {
                char bytes[16];
                KeySym keysym = NoSymbol;
                XLookupString(&event.xkey, bytes, sizeof bytes, &keysym, nullptr);
                appendKeysym(static_cast<unsigned long>(keysym));
                break;
            }
            case ButtonPress:
                if (event.xbutton.button == Button1) pointer_.push_back(at("press", event.xbutton.x, event.xbutton.y));
                break;
            case ButtonRelease:
                if (event.xbutton.button == Button1) pointer_.push_back(at("release", event.xbutton.x, event.xbutton.y));
                break;
            case MotionNotify:
                if (event.xmotion.state & Button1Mask) pointer_.push_back(at("drag", event.xmotion.x, event.xmotion.y));
                break;
            default:
                break;
        }
    }
}

// Latin-1 keysyms are their code points; Unicode ones carry theirs above 0x1000000.
void InputWindow::appendKeysym(unsigned long keysym) {
    std::uint32_t point = 0;
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) point = static_cast<std::uint32_t>(keysym);
    else if (keysym >= 0x1000020 && keysym <= 0x110ffff) point = static_cast<std::uint32_t>(keysym - 0x1000000);
    else return;  // modifiers and other function keys type nothing
    if (point < 0x80) {
        text_ += static_cast<char>(point);
    } else if (point < 0x800) {
        text_ += static_cast<char>(0xC0 | (point >> 6));
        text_ += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text_ += static_cast<char>(0xE0 | (point >> 12));
        text_ += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text_ += static_cast<char>(0x80 | (point & 0x3F));
    }
}

}  // namespace lumorra::mackit::loopback
