#include "LumorraPlatform/desktop/SystemFocusChangeMonitor.h"

#include "linux/capture/X11Screen.h"
#include "linux/support/XlibDisplays.h"

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <utility>

namespace lumorra::platform {

namespace asio = core::asio;

struct SystemFocusChangeMonitor::State : std::enable_shared_from_this<State> {
    State(Display* d, asio::any_io_executor main, std::function<void()> handler)
        : display(d), descriptor(std::move(main), ConnectionNumber(d)), onChange(std::move(handler)) {
        activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    }

    ~State() {
        // The descriptor is Xlib's; XCloseDisplay closes it. A lost connection is left unclosed.
        descriptor.release();
        if (!broken) xlib::closeDisplay(display);
    }

    void arm() {
        descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                              [self = shared_from_this()](const boost::system::error_code& error) {
                                  if (error || self->stopped) return;
                                  if (!self->drain()) return;
                                  self->arm();
                              });
    }

    // The window _NET_ACTIVE_WINDOW names now; 0 for none or an unreadable property.
    Window readActive() {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window window = 0;
        if (XGetWindowProperty(display, DefaultRootWindow(display), activeAtom, 0, 1, False, XA_WINDOW, &type, &format,
                               &count, &after, &data) == Success &&
            type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
            window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data != nullptr) XFree(data);
        return window;
    }

    // Watches the title of the window in front instead of the previous one's; true when it changed.
    bool follow(Window window) {
        if (window == active) return false;
        // Either window may be gone already: its BadWindow is recorded, not fatal.
        if (active != 0) XSelectInput(display, active, NoEventMask);
        if (window != 0) XSelectInput(display, window, PropertyChangeMask);
        XSync(display, False);
        x11::XErrors::take(display);
        active = window;
        return true;
    }

    // Reads every event at hand; false when the server is gone.
    bool drain() {
        XEventsQueued(display, QueuedAfterReading);
        while (!stopped && !broken && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != PropertyNotify) continue;
            const XPropertyEvent& property = event.xproperty;
            bool changed = false;
            if (property.window == DefaultRootWindow(display) && property.atom == activeAtom) {
                changed = follow(readActive());
            } else if (property.window == active && active != 0 &&
                       (property.atom == nameAtom || property.atom == XA_WM_NAME)) {
                changed = true;
            }
            if (changed && !stopped && onChange) onChange();
        }
        return !broken;
    }

    Display* display;
    asio::posix::stream_descriptor descriptor;
    std::function<void()> onChange;
    Atom activeAtom = 0;
    Atom nameAtom = 0;
    Window active = 0;
    bool stopped = false;
    bool broken = false;  // set by Xlib on the main context when the server goes
};

namespace {
void onLost(Display*, void* state) { static_cast<SystemFocusChangeMonitor::State*>(state)->broken = true; }
}  // namespace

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
    auto state = std::make_shared<State>(d, main_, std::move(onChange));
    XSetIOErrorExitHandler(d, onLost, state.get());
    // The window in front when watching begins is followed without a report.
    state->follow(state->readActive());
    state_ = state;
    // Events Xlib read during the set-up wait in its queue, not on the socket.
    asio::post(main_, [state] {
        if (state->stopped || !state->drain()) return;
        state->arm();
    });
}

void SystemFocusChangeMonitor::stop() {
    auto state = std::move(state_);
    if (!state) return;
    // The handler itself may be what stops it: it stays until the state goes.
    state->stopped = true;
    boost::system::error_code ignored;
    state->descriptor.cancel(ignored);
}

}  // namespace lumorra::platform
