#include "LumorraPlatform/input/XTestInputSink.h"

#include "linux/support/XlibDisplays.h"
#include "linux/capture/X11Screen.h"
#include "linux/input/MacKeyCodeKeysyms.h"
#include "linux/input/XTestInjectionRecord.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace lumorra::platform {

namespace {

using Kind = x11::XTestInjectionRecord::Kind;

constexpr std::uint64_t shiftFlag = 0x20000, controlFlag = 0x40000, optionFlag = 0x80000, commandFlag = 0x100000,
                        capsLockFlag = 0x10000;
constexpr double pixelsPerClick = 20;
// A hostile amount must not keep the server busy: at most this many clicks per axis and event.
constexpr std::int64_t maxClicksPerEvent = 100;

// Root coordinates are 16-bit.
int coordinate(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

void onLost(Display*, void* broken) { *static_cast<bool*>(broken) = true; }

// Posts one key with the modifier state the flag word names, for that key only: missing modifier keys
// are pressed and held extra ones released around it, caps lock is latched through XKB when it
// differs, and everything is put back afterwards. A modifier key itself goes as it is.
template <class KeyFn>
void postKey(Display* d, KeyCode code, bool down, std::uint64_t flags, const KeyFn& key) {
    XModifierKeymap* map = XGetModifierMapping(d);
    if (!map) return key(code, down);
    const int perModifier = map->max_keypermod;
    const auto rowOf = [&](KeyCode c) {
        for (int i = 0; i < 8 * perModifier; ++i) {
            if (map->modifiermap[i] == c) return i / perModifier;
        }
        return -1;
    };
    if (rowOf(code) >= 0) {
        XFreeModifiermap(map);
        return key(code, down);
    }
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    const auto isDown = [&](KeyCode c) { return (keys[c / 8] >> (c % 8)) & 1; };

    std::vector<KeyCode> press, release;
    const std::pair<std::uint64_t, KeySym> logical[] = {
        {shiftFlag, XK_Shift_L}, {controlFlag, XK_Control_L}, {optionFlag, XK_Alt_L}, {commandFlag, XK_Super_L}};
    for (const auto& [flag, keysym] : logical) {
        const KeyCode modifierKey = XKeysymToKeycode(d, keysym);
        const int row = modifierKey ? rowOf(modifierKey) : -1;
        if (row < 0) continue;  // this server has no such modifier
        const bool want = (flags & flag) != 0;
        const bool have = ((state.base_mods | state.latched_mods) >> row) & 1;
        if (want && !have) press.push_back(modifierKey);
        if (!want && have) {
            for (int i = 0; i < perModifier; ++i) {
                const KeyCode held = map->modifiermap[row * perModifier + i];
                if (held && isDown(held)) release.push_back(held);
            }
        }
    }
    XFreeModifiermap(map);
    const bool wantLock = (flags & capsLockFlag) != 0;
    const bool lockDiffers = wantLock != ((state.locked_mods & LockMask) != 0);

    for (const KeyCode c : release) key(c, false);
    for (const KeyCode c : press) key(c, true);
    if (lockDiffers) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, wantLock ? LockMask : 0);
    key(code, down);
    if (lockDiffers) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, wantLock ? 0 : LockMask);
    for (auto c = press.rbegin(); c != press.rend(); ++c) key(*c, false);
    for (auto c = release.rbegin(); c != release.rend(); ++c) key(*c, true);
}

}  // namespace

struct XTestInputSink::State {
    State(std::string name, const core::Clock& clock) : name(std::move(name)), clock(clock) {}

    const std::string name;
    const core::Clock& clock;

    std::mutex lock;  // the connection is used from one thread at a time
    Display* display = nullptr;
    bool broken = false;
    int symsPerCode = 1;
    std::vector<KeyCode> spare;               // least recently used first
    std::map<KeyCode, std::uint32_t> bound;   // spare key code -> code point it types now
    double pixelRemainderV = 0, pixelRemainderH = 0;

    // The connection, (re)opened as needed; null when the server or XTest is missing.
    Display* connect() {
        if (display && !broken) return display;
        display = nullptr;  // a lost one is left unclosed: closing would touch its socket
        broken = false;
        spare.clear();
        bound.clear();
        x11::XErrors::install();
        Display* d = xlib::openDisplay(name.c_str());
        if (!d) return nullptr;
        XSetIOErrorExitHandler(d, onLost, &broken);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
            xlib::closeDisplay(d);
            return nullptr;
        }
        findSpareKeyCodes(d);
        display = d;
        return d;
    }

    void findSpareKeyCodes(Display* d) {
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(d, &minCode, &maxCode);
        KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &symsPerCode);
        XModifierKeymap* modifiers = XGetModifierMapping(d);
        if (syms && modifiers) {
            for (int code = minCode; code <= maxCode; ++code) {
                const KeySym* row = syms + static_cast<std::ptrdiff_t>(code - minCode) * symsPerCode;
                const bool unmapped = std::all_of(row, row + symsPerCode, [](KeySym s) { return s == NoSymbol; });
                // A key bound as bind() binds is spare too: a sink whose process ends without it going (the
                // agents end with _Exit) leaves its bindings in the server's map, and every such process
                // would use up more of the few free keys. It reads back as one Unicode keysym in the first
                // two columns (where a key of the layout has a second level or none) and in the others the
                // server keeps.
                const bool leftBound = symsPerCode >= 2 && row[0] >= 0x1000000 && row[0] <= 0x110FFFF &&
                                       row[1] == row[0] && std::all_of(row, row + symsPerCode, [row](KeySym s) {
                                           return s == row[0] || s == NoSymbol;
                                       });
                if ((unmapped || leftBound) && !isModifier(modifiers, static_cast<KeyCode>(code)))
                    spare.push_back(static_cast<KeyCode>(code));
            }
        }
        if (syms) XFree(syms);
        if (modifiers) XFreeModifiermap(modifiers);
    }

    static bool isModifier(const XModifierKeymap* map, KeyCode code) {
        const int count = 8 * map->max_keypermod;
        return std::find(map->modifiermap, map->modifiermap + count, code) != map->modifiermap + count;
    }

    KeyCode keyCodeOf(Display* d, std::uint16_t macKeyCode) const {
        const unsigned long keysym = x11::keysymOfMacKeyCode(macKeyCode);
        return keysym ? XKeysymToKeycode(d, keysym) : KeyCode{0};
    }

    // A spare key code that types `codePoint`: kept from an earlier binding, else the least recently
    // used one rebound.
    KeyCode bind(Display* d, std::uint32_t codePoint) {
        auto reuse = std::find_if(spare.begin(), spare.end(), [&](KeyCode c) {
            const auto found = bound.find(c);
            return found != bound.end() && found->second == codePoint;
        });
        const bool kept = reuse != spare.end();
        if (!kept) reuse = spare.begin();
        const KeyCode code = *reuse;
        spare.erase(reuse);
        spare.push_back(code);
        if (!kept) {
            std::vector<KeySym> syms(static_cast<std::size_t>(symsPerCode), 0x1000000 + codePoint);
            XChangeKeyboardMapping(d, code, symsPerCode, syms.data(), 1);
            bound[code] = codePoint;
        }
        return code;
    }

    void restoreMap() {
        if (!display || broken || bound.empty()) return;
        std::vector<KeySym> none(static_cast<std::size_t>(symsPerCode), NoSymbol);
        for (const auto& [code, codePoint] : bound) XChangeKeyboardMapping(display, code, symsPerCode, none.data(), 1);
        bound.clear();
        XSync(display, False);
    }
};

class XTestInputSink::Source final : public InputEventSource {
public:
    explicit Source(State& state) : state_(state) {}

    // X events have no source state: flags and user data start at 0.
    std::optional<InputEvent> create(InputEvent::Body body) override {
        const std::scoped_lock hold(state_.lock);
        Display* d = state_.connect();
        if (!d) return std::nullopt;
        if (const auto* key = std::get_if<KeyInputEvent>(&body); key && !state_.keyCodeOf(d, key->keyCode)) return std::nullopt;
        if (std::holds_alternative<UnicodeInputEvent>(body) && state_.spare.empty()) return std::nullopt;
        if (auto* key = std::get_if<KeyInputEvent>(&body)) key->flags = 0;
        return InputEvent{std::move(body), 0};
    }

private:
    State& state_;
};

XTestInputSink::XTestInputSink(std::string displayName, const core::Clock& clock)
    : state_(std::make_unique<State>(std::move(displayName), clock)) {}

XTestInputSink::~XTestInputSink() {
    const std::scoped_lock hold(state_->lock);
    state_->restoreMap();
    if (state_->display && !state_->broken) xlib::closeDisplay(state_->display);
}

InputPoint XTestInputSink::pointerLocation() {
    const std::scoped_lock hold(state_->lock);
    Display* d = state_->connect();
    if (!d) return {};
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &x, &y, &mask)) return {};
    return {static_cast<double>(rootX), static_cast<double>(rootY)};
}

void XTestInputSink::warp(InputPoint point) {
    const std::scoped_lock hold(state_->lock);
    Display* d = state_->connect();
    if (!d) return;
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, coordinate(point.x), coordinate(point.y));
    x11::XErrors::take(d);
}

std::unique_ptr<InputEventSource> XTestInputSink::makeSource() { return std::make_unique<Source>(*state_); }

std::vector<RunningApplication> XTestInputSink::runningApplications(std::string_view) { return {}; }

void XTestInputSink::post(const InputEvent& event, const InputEventRoute&) {
    State& s = *state_;
    const std::scoped_lock hold(s.lock);
    Display* d = s.connect();
    if (!d) return;
    const std::int64_t mark = event.userData;
    const double uptime = std::chrono::duration<double>(s.clock.uptime().time_since_epoch()).count();
    const auto note = [&](Kind kind, unsigned detail) {
        if (mark != 0) x11::XTestInjectionRecord::note(kind, detail, mark, uptime);
    };
    const auto key = [&](KeyCode code, bool down) {
        XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
        note(down ? Kind::keyPress : Kind::keyRelease, code);
    };
    const auto click = [&](unsigned button) {
        for (const bool down : {true, false}) {
            XTestFakeButtonEvent(d, button, down ? True : False, CurrentTime);
            note(down ? Kind::buttonPress : Kind::buttonRelease, button);
        }
    };
    const auto clicks = [&](std::int64_t n, unsigned positive, unsigned negative) {
        for (std::int64_t i = 0; i < std::min<std::int64_t>(std::llabs(n), maxClicksPerEvent); ++i) click(n > 0 ? positive : negative);
    };

    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, MouseInputEvent>) {
                namespace type = MouseEventType;
                const int x = coordinate(e.location.x), y = coordinate(e.location.y);
                const bool press = e.type == type::leftDown || e.type == type::rightDown || e.type == type::otherDown;
                const bool release = e.type == type::leftUp || e.type == type::rightUp || e.type == type::otherUp;
                bool move = !press && !release;
                if (!move) {  // a button event happens where the pointer is: move it there first
                    Window root = 0, child = 0;
                    int rootX = 0, rootY = 0, wx = 0, wy = 0;
                    unsigned mask = 0;
                    move = !XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &wx, &wy, &mask) ||
                           rootX != x || rootY != y;
                }
                if (move) {
                    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
                    note(Kind::motion, 0);
                }
                if (press || release) {
                    const unsigned button = e.button == 0 ? 1 : e.button == 1 ? 3 : 2;  // left, right, centre
                    XTestFakeButtonEvent(d, button, press ? True : False, CurrentTime);
                    note(press ? Kind::buttonPress : Kind::buttonRelease, button);
                }
            } else if constexpr (std::is_same_v<E, ScrollInputEvent>) {
                std::int64_t vertical = e.vertical, horizontal = e.horizontal;
                if (!e.lines) {  // X has no pixel scroll: whole clicks, the rest kept per axis
                    s.pixelRemainderV += e.vertical;
                    s.pixelRemainderH += e.horizontal;
                    vertical = static_cast<std::int64_t>(std::trunc(s.pixelRemainderV / pixelsPerClick));
                    horizontal = static_cast<std::int64_t>(std::trunc(s.pixelRemainderH / pixelsPerClick));
                    s.pixelRemainderV -= static_cast<double>(vertical) * pixelsPerClick;
                    s.pixelRemainderH -= static_cast<double>(horizontal) * pixelsPerClick;
                }
                clicks(vertical, 4, 5);
                clicks(horizontal, 6, 7);
            } else if constexpr (std::is_same_v<E, KeyInputEvent>) {
                const KeyCode code = s.keyCodeOf(d, e.keyCode);
                if (!code) return;
                postKey(d, code, e.isDown, e.flags, key);
            } else {
                if (!e.isDown) return;  // the down event types the text; its up has nothing to type
                for (std::size_t i = 0; i < e.units.size(); ++i) {
                    std::uint32_t cp = e.units[i];
                    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < e.units.size() && e.units[i + 1] >= 0xDC00 &&
                        e.units[i + 1] < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (e.units[++i] - 0xDC00);
                    }
                    const KeyCode code = s.bind(d, cp);
                    key(code, true);
                    key(code, false);
                }
            }
        },
        event.body);
    x11::XErrors::take(d);
}

}  // namespace lumorra::platform
