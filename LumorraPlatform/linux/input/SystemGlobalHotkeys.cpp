#include "LumorraPlatform/input/SystemGlobalHotkeys.h"

#include "linux/support/XlibDisplays.h"
#include "linux/capture/X11Screen.h"
#include "linux/input/MacKeyCodeKeysyms.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace lumorra::platform {

namespace {

constexpr unsigned chordMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr std::array<unsigned, 4> lockVariants = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned xModifiers(std::uint32_t carbon) {
    unsigned mask = 0;
    if (carbon & 0x0100) mask |= Mod4Mask;
    if (carbon & 0x0200) mask |= ShiftMask;
    if (carbon & 0x0800) mask |= Mod1Mask;
    if (carbon & 0x1000) mask |= ControlMask;
    return mask;
}

std::uint64_t monitorFlags(unsigned state) {
    std::uint64_t flags = 0;
    if (state & ShiftMask) flags |= 0x20000;
    if (state & ControlMask) flags |= 0x40000;
    if (state & Mod1Mask) flags |= 0x80000;
    if (state & Mod4Mask) flags |= 0x100000;
    if (state & LockMask) flags |= 0x10000;
    return flags;
}

// The flag bits a held modifier key contributes to a modifier-change event; 0 for other keys.
std::uint64_t eventFlagsOfKeysym(KeySym sym) {
    switch (sym) {
        case XK_Shift_L:
        case XK_Shift_R: return 0x020000;
        case XK_Control_L:
        case XK_Control_R: return 0x040000;
        case XK_Alt_L: return 0x080000 | 0x000020;
        case XK_Alt_R:
        case XK_ISO_Level3_Shift: return 0x080000 | 0x000040;
        case XK_Super_L:
        case XK_Super_R: return 0x100000;
        default: return 0;
    }
}

}  // namespace

struct SystemGlobalHotkeys::State {
    struct Grab {
        KeyCode keyCode;
        unsigned modifiers;
        GlobalHotkeyID id;
    };

    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> commands;
    std::vector<GlobalHotkeys::Handler> handlers;  // newest first
    std::map<Reference, Grab> grabs;                // thread only
    std::map<std::uint64_t, KeyDownMonitors::Handler> globalMonitors;
    std::set<std::uint64_t> localMonitors;
    std::map<std::uint64_t, KeyEventMonitors::GlobalHandler> eventMonitors;
    std::map<KeyCode, std::uint64_t> heldFlags;  // thread only: modifier keys down and their bits
    std::uint64_t next = 0;
    bool ready = false;
    bool stopping = false;
    bool rawEvents = false;
    int xiOpcode = 0;
    int wake[2] = {-1, -1};
    Display* display = nullptr;  // thread only
    std::map<KeyCode, std::uint16_t> macCodes;
    std::set<KeyCode> held;
    std::map<KeyCode, unsigned> modifierOf;  // modifier keys and their mask bit

    void readModifierMap() {
        modifierOf.clear();
        XModifierKeymap* map = XGetModifierMapping(display);
        if (!map) return;
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k])
                    modifierOf[code] |= 1u << modifier;
        XFreeModifiermap(map);
    }
    std::thread thread;

    // Runs `command` on the connection's thread and waits for it; false without a connection.
    bool run(std::function<void()> command) {
        std::unique_lock hold(lock);
        if (!display || stopping) return false;
        bool done = false;
        commands.emplace_back([&] {
            command();
            const std::scoped_lock finished(lock);
            done = true;
            changed.notify_all();
        });
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(wake[1], &byte, 1);
        changed.wait(hold, [&] { return done || stopping; });
        return done;
    }

    void loop(const std::string& name) {
        x11::XErrors::install();
        Display* opened = xlib::openDisplay(name.c_str());
        {
            const std::scoped_lock hold(lock);
            display = opened;
        }
        // Ready only once the raw events are selected, so a monitor added right after construction is
        // accepted and sees every later key.
        const auto announce = [this] {
            const std::scoped_lock hold(lock);
            ready = true;
            changed.notify_all();
        };
        if (!opened) {
            announce();
            return;
        }
        for (std::uint16_t mac = 0; mac < 128; ++mac)
            if (const auto sym = x11::keysymOfMacKeyCode(mac))
                if (const KeyCode code = XKeysymToKeycode(opened, sym)) macCodes.emplace(code, mac);
        readModifierMap();
        int event = 0, error = 0;
        if (XQueryExtension(opened, "XInputExtension", &xiOpcode, &event, &error)) {
            int major = 2, minor = 2;
            if (XIQueryVersion(opened, &major, &minor) == Success) {
                unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
                XISetMask(bits, XI_RawKeyPress);
                XISetMask(bits, XI_RawKeyRelease);
                XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
                XISelectEvents(opened, DefaultRootWindow(opened), &mask, 1);
                XSync(opened, False);
                rawEvents = x11::XErrors::take(opened) == 0;
            }
        }
        announce();
        for (;;) {
            std::deque<std::function<void()>> pending;
            {
                const std::scoped_lock hold(lock);
                if (stopping) break;
                pending.swap(commands);
            }
            for (auto& command : pending) command();
            while (XPending(opened)) {
                XEvent xevent;
                XNextEvent(opened, &xevent);
                handle(xevent);
            }
            pollfd fds[2] = {{ConnectionNumber(opened), POLLIN, 0}, {wake[0], POLLIN, 0}};
            ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) {
                char drain[64];
                while (::read(wake[0], drain, sizeof drain) > 0) {
                }
            }
        }
        for (const auto& [reference, grab] : grabs)
            for (const unsigned variant : lockVariants)
                XUngrabKey(opened, grab.keyCode, grab.modifiers | variant, DefaultRootWindow(opened));
        xlib::closeDisplay(opened);
    }

    void handle(XEvent& xevent) {
        if (xevent.type == MappingNotify) {
            XRefreshKeyboardMapping(&xevent.xmapping);
            if (xevent.xmapping.request == MappingModifier) readModifierMap();
            return;
        }
        if (xevent.type == KeyPress) {
            const unsigned state = xevent.xkey.state & chordMask;
            std::optional<GlobalHotkeyID> id;
            for (const auto& [reference, grab] : grabs)
                if (grab.keyCode == xevent.xkey.keycode && grab.modifiers == state) id = grab.id;
            if (!id) return;
            std::vector<GlobalHotkeys::Handler> chain;
            {
                const std::scoped_lock hold(lock);
                chain = handlers;
            }
            for (auto& handler : chain)
                if (handler(id) != GlobalHotkeys::notHandled) break;
            return;
        }
        if (xevent.type != GenericEvent || xevent.xcookie.extension != xiOpcode) return;
        if (!XGetEventData(display, &xevent.xcookie)) return;
        const int type = xevent.xcookie.evtype;
        const auto* raw = static_cast<const XIRawEvent*>(xevent.xcookie.data);
        const auto code = static_cast<KeyCode>(raw->detail);
        XFreeEventData(display, &xevent.xcookie);
        if (type == XI_RawKeyRelease) {
            held.erase(code);
            if (heldFlags.erase(code) > 0) emitEvent({KeyEvent::Type::flagsChanged, 0, heldWord()});
            return;
        }
        if (type != XI_RawKeyPress) return;
        const bool repeat = !held.insert(code).second;
        const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
        if (const std::uint64_t bits = eventFlagsOfKeysym(sym)) {
            if (heldFlags.emplace(code, bits).second) emitEvent({KeyEvent::Type::flagsChanged, 0, heldWord()});
        } else if (const auto mac = x11::macKeyCodeOfKeysym(sym)) {
            emitEvent({KeyEvent::Type::keyDown, *mac, heldWord()});
        }
        const auto mac = macCodes.find(code);
        if (mac == macCodes.end()) return;
        // The server's state has moved on by the time the event is read: the held modifier keys give
        // the state at the press, XKB the locked modifiers (caps lock).
        unsigned state = 0;
        for (const KeyCode down : held)
            if (down != code)
                if (const auto modifier = modifierOf.find(down); modifier != modifierOf.end()) state |= modifier->second;
        XkbStateRec xkb{};
        if (XkbGetState(display, XkbUseCoreKbd, &xkb) == Success) state |= xkb.locked_mods;
        const KeyDownEvent keyDown{mac->second, monitorFlags(state), repeat};
        std::vector<KeyDownMonitors::Handler> monitors;
        {
            const std::scoped_lock hold(lock);
            for (const auto& [token, handler] : globalMonitors) monitors.push_back(handler);
        }
        for (auto& monitor : monitors) monitor(keyDown);
    }

    std::uint64_t heldWord() const {
        std::uint64_t word = 0;
        for (const auto& entry : heldFlags) word |= entry.second;
        return word;
    }

    void emitEvent(const KeyEvent& event) {
        std::vector<KeyEventMonitors::GlobalHandler> monitors;
        {
            const std::scoped_lock hold(lock);
            for (const auto& entry : eventMonitors) monitors.push_back(entry.second);
        }
        for (auto& monitor : monitors) monitor(event);
    }
};

SystemGlobalHotkeys::SystemGlobalHotkeys(std::string displayName) : state_(std::make_shared<State>()) {
    if (::pipe2(state_->wake, O_NONBLOCK | O_CLOEXEC) != 0) return;
    auto state = state_;
    state_->thread = std::thread([state, displayName] { state->loop(displayName); });
    std::unique_lock hold(state_->lock);
    state_->changed.wait(hold, [&] { return state_->ready; });
}

SystemGlobalHotkeys::~SystemGlobalHotkeys() {
    {
        const std::scoped_lock hold(state_->lock);
        state_->stopping = true;
        state_->changed.notify_all();
    }
    if (state_->wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write(state_->wake[1], &byte, 1);
    }
    if (state_->thread.joinable()) state_->thread.join();
    for (const int fd : state_->wake)
        if (fd >= 0) ::close(fd);
}

bool SystemGlobalHotkeys::installHandler(GlobalHotkeys::Handler handler) {
    const std::scoped_lock hold(state_->lock);
    if (!state_->display) return false;
    state_->handlers.insert(state_->handlers.begin(), std::move(handler));
    return true;
}

std::optional<GlobalHotkeys::Reference> SystemGlobalHotkeys::registerHotkey(std::uint16_t keyCode,
                                                                            std::uint32_t modifiers,
                                                                            GlobalHotkeyID id) {
    const unsigned long sym = x11::keysymOfMacKeyCode(keyCode);
    if (sym == 0) return std::nullopt;
    std::optional<Reference> result;
    auto* state = state_.get();
    state->run([&] {
        Display* display = state->display;
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (code == 0) return;
        const unsigned mask = xModifiers(modifiers);
        for (const unsigned variant : lockVariants)
            XGrabKey(display, code, mask | variant, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
        XSync(display, False);
        if (x11::XErrors::take(display) != 0) {  // another client holds the chord
            for (const unsigned variant : lockVariants) XUngrabKey(display, code, mask | variant, DefaultRootWindow(display));
            XSync(display, False);
            x11::XErrors::take(display);
            return;
        }
        std::uint64_t reference = 0;
        {
            const std::scoped_lock hold(state->lock);
            reference = ++state->next;
        }
        state->grabs[reference] = State::Grab{code, mask, id};
        result = reference;
    });
    return result;
}

void SystemGlobalHotkeys::unregisterHotkey(Reference reference) {
    auto* state = state_.get();
    state->run([&] {
        const auto found = state->grabs.find(reference);
        if (found == state->grabs.end()) return;
        const auto grab = found->second;
        state->grabs.erase(found);
        for (const auto& [other, kept] : state->grabs)
            if (kept.keyCode == grab.keyCode && kept.modifiers == grab.modifiers) return;  // still wanted
        Display* display = state->display;
        for (const unsigned variant : lockVariants)
            XUngrabKey(display, grab.keyCode, grab.modifiers | variant, DefaultRootWindow(display));
        XSync(display, False);
        x11::XErrors::take(display);
    });
}

std::optional<KeyEventMonitors::Token> SystemGlobalHotkeys::addLocalMonitor(LocalHandler) {
    const std::scoped_lock hold(state_->lock);
    state_->localMonitors.insert(++state_->next);
    return state_->next;
}

std::optional<KeyEventMonitors::Token> SystemGlobalHotkeys::addGlobalMonitor(GlobalHandler handler) {
    const std::scoped_lock hold(state_->lock);
    if (!state_->display || !state_->rawEvents) return std::nullopt;
    state_->eventMonitors[++state_->next] = std::move(handler);
    return state_->next;
}

std::optional<KeyDownMonitors::Token> SystemGlobalHotkeys::addMonitor(Scope scope, KeyDownMonitors::Handler handler) {
    const std::scoped_lock hold(state_->lock);
    if (scope == Scope::local) {
        state_->localMonitors.insert(++state_->next);
        return state_->next;
    }
    if (!state_->display || !state_->rawEvents) return std::nullopt;
    state_->globalMonitors[++state_->next] = std::move(handler);
    return state_->next;
}

void SystemGlobalHotkeys::removeMonitor(std::uint64_t token) {
    const std::scoped_lock hold(state_->lock);
    state_->eventMonitors.erase(token);
    state_->globalMonitors.erase(token);
    state_->localMonitors.erase(token);
}

}  // namespace lumorra::platform
