#include "LumorraPlatform/desktop/SystemFocusChangeMonitor.h"

#include "linux/capture/X11Screen.h"
#include "linux/support/XEventReader.h"
#include "linux/support/XlibDisplays.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <utility>

namespace lumorra::platform {

namespace asio = core::asio;

// What the monitor follows; touched only on the main context.
struct SystemFocusChangeMonitor::State {
    State(Display* display, std::function<void()> handler)
        : root(DefaultRootWindow(display)), onChange(std::move(handler)) {
        activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    }

    // The window _NET_ACTIVE_WINDOW names now; 0 for none or an unreadable property.
    Window readActive(Display* display) const {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window window = 0;
        if (XGetWindowProperty(display, root, activeAtom, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                               &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
            window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data != nullptr) XFree(data);
        return window;
    }

    // Watches the title of the window in front instead of the previous one's; true when it changed.
    bool follow(Display* display, Window window) {
        if (window == active) return false;
        // Either window may be gone already: its BadWindow is recorded, not fatal.
        if (active != 0) XSelectInput(display, active, NoEventMask);
        if (window != 0) XSelectInput(display, window, PropertyChangeMask);
        XSync(display, False);
        x11::XErrors::take(display);
        active = window;
        return true;
    }

    void handle(Display* display, const XEvent& event) {
        if (event.type != PropertyNotify || stopped) return;
        const XPropertyEvent& property = event.xproperty;
        bool changed = false;
        if (property.window == root && property.atom == activeAtom) {
            changed = follow(display, readActive(display));
        } else if (active != 0 && property.window == active && (property.atom == nameAtom || property.atom == XA_WM_NAME)) {
            changed = true;
        }
        if (changed && onChange) onChange();
    }

    Window root;
    std::function<void()> onChange;
    Atom activeAtom = 0;
    Atom nameAtom = 0;
    Window active = 0;
    bool stopped = false;
};

SystemFocusChangeMonitor::SystemFocusChangeMonitor(std::string displayName, asio::any_io_executor main)
    : displayName_(std::move(displayName)), main_(std::move(main)) {}

SystemFocusChangeMonitor::~SystemFocusChangeMonitor() { stop(); }

void SystemFocusChangeMonitor::start(std::function<void()> onChange) {
    if (state_) return;
    x11::XErrors::install();
    Display* d = xlib::openDisplay(displayName_.c_str());
    if (d == nullptr) return;
    x11::XErrors::take(d);  // an error left by another connection of this thread is not ours
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    auto state = std::make_shared<State>(d, std::move(onChange));
    // The window in front when watching begins is followed without a report.
    state->follow(d, state->readActive(d));
    reader_ = std::make_shared<x11::XEventReader>(
        d, main_, [state](Display* display, XEvent& event) { state->handle(display, event); });
    state_ = std::move(state);
    reader_->start();
}

void SystemFocusChangeMonitor::stop() {
    auto state = std::move(state_);
    auto reader = std::move(reader_);
    if (!state) return;
    // The handler itself may be what stops it: it stays until the state goes.
    state->stopped = true;
    reader->stop();
}

}  // namespace lumorra::platform
