#include "LumorraPlatform/input/XInputListenTap.h"

#include "linux/support/XEventReader.h"
#include "linux/support/XlibDisplays.h"
#include "linux/capture/X11Screen.h"
#include "linux/input/XTestDevices.h"
#include "linux/input/XTestInjectionRecord.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <utility>

namespace lumorra::platform {

namespace asio = core::asio;
using Kind = x11::XTestInjectionRecord::Kind;

namespace {

constexpr std::uint32_t kMouseMoved = 5, kLeftDown = 1, kRightDown = 3, kOtherDown = 25, kScrollWheel = 22, kKeyDown = 10;

// What the tap makes of the events its reader hands it.
struct TapState {
    TapState(int op, std::set<int> xtest, const core::Clock& c, std::uint64_t m, ListenTap::Handler h)
        : opcode(op), xtestDevices(std::move(xtest)), clock(c), mask(m), handler(std::move(h)) {}

    void handle(Display* display, XEvent& event) {
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie)) return;
        report(display, cookie->evtype, *static_cast<const XIRawEvent*>(cookie->data));
        XFreeEventData(display, cookie);
    }

    // Raw events carry no place: the pointer is read as the event is handled.
    static InputPoint pointer(Display* display) {
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned buttons = 0;
        // On another screen the root coordinates are still the pointer's.
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &buttons);
        return {static_cast<double>(rootX), static_cast<double>(rootY)};
    }

    void report(Display* display, int evtype, const XIRawEvent& raw) {
        std::uint32_t type = 0;
        Kind kind = Kind::motion;
        switch (evtype) {
        case XI_RawMotion: type = kMouseMoved; break;
        case XI_RawKeyPress: type = kKeyDown, kind = Kind::keyPress; break;
        case XI_RawButtonPress:
            kind = Kind::buttonPress;
            if (raw.detail == 1) type = kLeftDown;
            else if (raw.detail == 3) type = kRightDown;
            else if (raw.detail >= 4 && raw.detail <= 7) type = kScrollWheel;
            else type = kOtherDown;
            break;
        default: return;
        }
        if (type >= 64 || (mask & (std::uint64_t{1} << type)) == 0) return;
        std::int64_t userData = 0;
        if (xtestDevices.contains(raw.sourceid)) {
            const double now = std::chrono::duration<double>(clock.uptime().time_since_epoch()).count();
            userData = x11::XTestInjectionRecord::take(kind, static_cast<unsigned>(raw.detail), now).value_or(0);
        }
        if (!stopped) handler(type, pointer(display), userData);
    }

    int opcode;
    std::set<int> xtestDevices;
    const core::Clock& clock;
    std::uint64_t mask;
    ListenTap::Handler handler;
    std::atomic<bool> stopped{false};
};

}  // namespace

XInputListenTap::XInputListenTap(std::string displayName, asio::io_context& main, const core::Clock& clock)
    : displayName_(std::move(displayName)), main_(main), clock_(clock) {}

namespace {

// The extension's opcode when the server offers XInput2 2.2.
std::optional<int> xinput22(Display* d) {
    int opcode = 0, firstEvent = 0, firstError = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &firstEvent, &firstError) ||
        XIQueryVersion(d, &major, &minor) != Success || major * 100 + minor < 202) {
        return std::nullopt;
    }
    return opcode;
}

}  // namespace

bool XInputListenTap::preflight() {
    x11::XErrors::install();
    Display* d = xlib::openDisplay(displayName_.c_str());
    if (d == nullptr) return false;
    const bool offered = xinput22(d).has_value();
    xlib::closeDisplay(d);
    return offered;
}

std::optional<ListenTap::Running> XInputListenTap::start(std::uint64_t mask, Handler handler) {
    x11::XErrors::install();
    Display* d = xlib::openDisplay(displayName_.c_str());
    if (d == nullptr) return std::nullopt;
    const std::optional<int> extension = xinput22(d);
    if (!extension) {
        xlib::closeDisplay(d);
        return std::nullopt;
    }
    const int opcode = *extension;
    x11::XErrors::take(d);  // an error left by another connection of this thread is not ours
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask selection{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(d, DefaultRootWindow(d), &selection, 1);
    XSync(d, False);
    if (x11::XErrors::take(d) != 0) {
        xlib::closeDisplay(d);
        return std::nullopt;
    }

    auto state = std::make_shared<TapState>(opcode, x11::xtestDevices(d), clock_, mask, std::move(handler));
    auto reader = std::make_shared<x11::XEventReader>(
        d, main_.get_executor(), [state](Display* display, XEvent& event) { state->handle(display, event); });
    reader->start();
    Stop stop = [state, reader] {
        state->stopped = true;
        reader->stop();
    };
    // X never turns a tap off: there is nothing to turn on again.
    return Running{std::move(stop), [] {}};
}

}  // namespace lumorra::platform
