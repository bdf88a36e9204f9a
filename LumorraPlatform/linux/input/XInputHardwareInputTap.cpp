#include "LumorraPlatform/input/XInputHardwareInputTap.h"

#include "linux/support/XlibDisplays.h"
#include "linux/capture/X11Screen.h"
#include "linux/input/MacKeyCodeKeysyms.h"
#include "linux/input/XInputDeviceGrabs.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <tuple>
#include <utility>

namespace lumorra::platform {

namespace {

constexpr std::uint32_t kLeftDown = 1, kLeftUp = 2, kRightDown = 3, kRightUp = 4, kMouseMoved = 5, kLeftDragged = 6,
                        kRightDragged = 7, kKeyDown = 10, kKeyUp = 11, kFlagsChanged = 12, kScrollWheel = 22,
                        kOtherDown = 25, kOtherUp = 26, kOtherDragged = 27;
constexpr std::uint16_t kShift = 1, kControl = 2, kOption = 4, kCommand = 8, kCapsLock = 16;
// A key with no Mac counterpart: matches no chord (0 is the A key).
constexpr std::uint16_t kNoKeyCode = 0xFFFF;

bool isMacModifierKey(std::uint16_t keyCode) { return keyCode >= 54 && keyCode <= 63; }

class XDevices final : public x11::XInputDeviceGrabs::Devices {
public:
    explicit XDevices(Display* display)
        : display_(display), xtestProperty_(XInternAtom(display, "XTEST Device", True)) {}

    std::vector<x11::XInputDeviceGrabs::Device> slaves() override {
        std::vector<x11::XInputDeviceGrabs::Device> result;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            const XIDeviceInfo& device = devices[i];
            if (device.use != XISlavePointer && device.use != XISlaveKeyboard && device.use != XIFloatingSlave) continue;
            result.push_back({device.deviceid, device.name ? device.name : "", isMarkedXTest(device.deviceid),
                              device.enabled != 0});
        }
        if (devices) XIFreeDeviceInfo(devices);
        return result;
    }

    bool grab(int id) override {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        for (const int type : {XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease, XI_Motion}) XISetMask(bits, type);
        XIEventMask mask{id, sizeof bits, bits};
        x11::XErrors::take(display_);
        const Status status = XIGrabDevice(display_, id, DefaultRootWindow(display_), CurrentTime, 0, XIGrabModeAsync,
                                           XIGrabModeAsync, False, &mask);
        return x11::XErrors::take(display_) == 0 && status == GrabSuccess;
    }

    void ungrab(int id) override {
        XIUngrabDevice(display_, id, CurrentTime);
        x11::XErrors::take(display_);  // a device that went away has no grab left to end
    }

private:
    // The server gives each XTEST device its "XTEST Device" property and refuses clients that change it;
    // a device's name is whatever its maker chose.
    bool isMarkedXTest(int id) {
        if (xtestProperty_ == None) return false;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        x11::XErrors::take(display_);
        const Status status =
            XIGetProperty(display_, id, xtestProperty_, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data);
        const bool marked = x11::XErrors::take(display_) == 0 && status == Success && format == 8 && items >= 1 &&
                            data != nullptr && data[0] != 0;
        if (data) XFree(data);
        return marked;
    }

    Display* display_;
    Atom xtestProperty_;
};

// The modifier rows that hold option (Alt) and command (Super); Mod1 and Mod4 when the map says nothing.
std::pair<unsigned, unsigned> optionAndCommandMasks(Display* display) {
    unsigned option = 0, command = 0;
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        for (int row = 3; row < 8; ++row) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode code = map->modifiermap[row * map->max_keypermod + i];
                if (!code) continue;
                const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
                if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R) option |= 1u << row;
                if (sym == XK_Super_L || sym == XK_Super_R) command |= 1u << row;
            }
        }
        XFreeModifiermap(map);
    }
    return {option ? option : Mod1Mask, command ? command : Mod4Mask};
}

bool buttonHeld(const XIButtonState& buttons, int button) {
    return button < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, button);
}

}  // namespace

struct XInputHardwareInputTap::Running {
    Running(Display* d, int op, IsHardware isHardware, std::uint64_t m, Decide dec, OnUnblocked unblocked)
        : display(d), opcode(op), devices(d), grabs(devices, std::move(isHardware)), mask(m), decide(std::move(dec)),
          onUnblocked(std::move(unblocked)) {
        std::tie(optionMask, commandMask) = optionAndCommandMasks(d);
    }

    void run() {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
        for (;;) {
            drain();
            if (broken) return;  // a lost connection is left unclosed: closing would touch its socket
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents != 0) break;
        }
        grabs.releaseAll();
        XSync(display, False);
        xlib::closeDisplay(display);
    }

    void drain() {
        XEventsQueued(display, QueuedAfterReading);
        while (!broken && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie)) continue;
            if (cookie->evtype == XI_HierarchyChanged)
                reportFree(grabs.refresh());
            else
                report(cookie->evtype, *static_cast<const XIDeviceEvent*>(cookie->data));
            XFreeEventData(display, cookie);
        }
    }

    void reportFree(const std::vector<x11::XInputDeviceGrabs::Device>& leftFree) {
        for (const auto& device : leftFree) {
            try {
                if (onUnblocked) onUnblocked(device.name);
            } catch (...) {
            }
        }
    }

    void report(int evtype, const XIDeviceEvent& raw) {
        HardwareInputEvent event;
        switch (evtype) {
        case XI_KeyPress:
        case XI_KeyRelease: {
            const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw.detail), 0, 0);
            event.keyCode = x11::macKeyCodeOfKeysym(sym).value_or(kNoKeyCode);
            event.type = isMacModifierKey(event.keyCode) ? kFlagsChanged : evtype == XI_KeyPress ? kKeyDown : kKeyUp;
            event.isRepeat = evtype == XI_KeyPress && (raw.flags & XIKeyRepeat) != 0;
            const auto state = static_cast<unsigned>(raw.mods.effective);
            event.modifiers = static_cast<std::uint16_t>(((state & ShiftMask) ? kShift : 0) | ((state & ControlMask) ? kControl : 0) |
                                                         ((state & optionMask) ? kOption : 0) |
                                                         ((state & commandMask) ? kCommand : 0) | ((state & LockMask) ? kCapsLock : 0));
            break;
        }
        case XI_ButtonPress:
            event.type = raw.detail == 1 ? kLeftDown : raw.detail == 3 ? kRightDown
                         : raw.detail >= 4 && raw.detail <= 7 ? kScrollWheel : kOtherDown;
            break;
        case XI_ButtonRelease:
            if (raw.detail >= 4 && raw.detail <= 7) return;  // a wheel click is one event
            event.type = raw.detail == 1 ? kLeftUp : raw.detail == 3 ? kRightUp : kOtherUp;
            break;
        case XI_Motion: {
            bool other = false;
            for (int button = 1; button < raw.buttons.mask_len * 8; ++button)
                other = other || (button != 1 && button != 3 && buttonHeld(raw.buttons, button));
            event.type = buttonHeld(raw.buttons, 1) ? kLeftDragged : buttonHeld(raw.buttons, 3) ? kRightDragged
                         : other ? kOtherDragged : kMouseMoved;
            break;
        }
        default: return;
        }
        if (event.type >= 64 || (mask & (std::uint64_t{1} << event.type)) == 0) return;
        try {
            decide(event);  // the device is grabbed: the event goes nowhere else whatever the answer
        } catch (...) {
        }
    }

    Display* display;
    int opcode;
    XDevices devices;
    x11::XInputDeviceGrabs grabs;
    std::uint64_t mask;
    Decide decide;
    OnUnblocked onUnblocked;
    unsigned optionMask = Mod1Mask, commandMask = Mod4Mask;
    int wake = -1;
    bool broken = false;  // set by Xlib on the tap thread when the server goes
    std::thread thread;
};

namespace {
void onLost(Display*, void* broken) { *static_cast<bool*>(broken) = true; }
}  // namespace

XInputHardwareInputTap::XInputHardwareInputTap(std::string displayName, IsHardware isHardware)
    : displayName_(std::move(displayName)), isHardware_(std::move(isHardware)) {}

XInputHardwareInputTap::~XInputHardwareInputTap() { stop(); }

bool XInputHardwareInputTap::start(const std::string& threadName, std::uint64_t mask, Decide decide) {
    stop();
    x11::XErrors::install();
    Display* d = xlib::openDisplay(displayName_.c_str());
    if (!d) return false;
    int opcode = 0, firstEvent = 0, firstError = 0, major = 2, minor = 2;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &firstEvent, &firstError) ||
        XIQueryVersion(d, &major, &minor) != Success || major * 100 + minor < 202) {
        xlib::closeDisplay(d);
        return false;
    }
    x11::XErrors::take(d);  // an error left by another connection of this thread is not ours
    // Watched before the first listing, so a device added meanwhile is seen.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_HierarchyChanged);
    XIEventMask selection{XIAllDevices, sizeof bits, bits};
    XISelectEvents(d, DefaultRootWindow(d), &selection, 1);

    auto running = std::make_unique<Running>(d, opcode, isHardware_, mask, std::move(decide), onUnblocked_);
    running->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (running->wake < 0 || !running->grabs.grabAll()) {
        if (running->wake >= 0) ::close(running->wake);
        XSync(d, False);
        xlib::closeDisplay(d);
        return false;
    }
    XSync(d, False);
    XSetIOErrorExitHandler(d, onLost, &running->broken);
    Running* state = running.get();
    running->thread = std::thread([state] { state->run(); });
    pthread_setname_np(running->thread.native_handle(), threadName.substr(0, 15).c_str());
    running_ = std::move(running);
    return true;
}

void XInputHardwareInputTap::setOnUnblocked(OnUnblocked onUnblocked) { onUnblocked_ = std::move(onUnblocked); }

void XInputHardwareInputTap::stop() {
    if (!running_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(running_->wake, &one, sizeof one);
    running_->thread.join();
    ::close(running_->wake);
    running_.reset();
}

}  // namespace lumorra::platform
