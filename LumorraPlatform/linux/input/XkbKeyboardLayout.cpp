#include "LumorraPlatform/input/XkbKeyboardLayout.h"

#include "linux/capture/X11Screen.h"
#include "linux/input/MacKeyCodeKeysyms.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::platform {

namespace {

// The comma-separated entry of one group; empty when the list is shorter.
std::string entryOf(std::string_view list, unsigned group) {
    for (unsigned index = 0;; ++index) {
        const std::size_t comma = list.find(',');
        if (index == group) return std::string(list.substr(0, comma));
        if (comma == std::string_view::npos) return {};
        list.remove_prefix(comma + 1);
    }
}

// The UTF-16 units of a keysym that stands for one character: Latin-1 keysyms are their code point,
// Unicode keysyms carry it above 0x01000000. Others (function keys, legacy sets) give nothing.
std::optional<std::vector<std::uint16_t>> unitsOfKeysym(KeySym keysym) {
    std::uint32_t point = 0;
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        point = static_cast<std::uint32_t>(keysym);
    } else if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) {
        point = static_cast<std::uint32_t>(keysym - 0x01000000);
    } else {
        return std::nullopt;
    }
    if (point >= 0xD800 && point <= 0xDFFF) return std::nullopt;
    if (point < 0x10000) return std::vector<std::uint16_t>{static_cast<std::uint16_t>(point)};
    point -= 0x10000;
    return std::vector<std::uint16_t>{static_cast<std::uint16_t>(0xD800 + (point >> 10)),
                                      static_cast<std::uint16_t>(0xDC00 + (point & 0x3FF))};
}

}  // namespace

XkbKeyboardLayout::XkbKeyboardLayout(std::string displayName) : displayName_(std::move(displayName)) {}

std::optional<std::string> XkbKeyboardLayout::currentLayoutId() const {
    Display* display = x11::threadDisplay(displayName_);
    if (!display) return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    // Rules, model, layouts, variants and options, each ended by NUL.
    const Atom names = XInternAtom(display, "_XKB_RULES_NAMES", False);
    const auto property = x11::textProperty(display, DefaultRootWindow(display), names, XA_STRING);
    x11::XErrors::take(display);
    if (!property) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = *property;
    while (fields.size() < 4) {
        const std::size_t end = rest.find('\0');
        fields.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (fields.size() < 3) return std::nullopt;
    const std::string layout = entryOf(fields[2], state.group);
    const std::string variant = fields.size() > 3 ? entryOf(fields[3], state.group) : std::string();
    if (layout.empty()) return std::nullopt;
    if (layout == "us" && variant.empty()) return std::string(usLayoutId);
    return variant.empty() ? layout : layout + "(" + variant + ")";
}

std::optional<std::vector<std::uint16_t>> XkbKeyboardLayout::translate(std::uint16_t keyCode) const {
    Display* display = x11::threadDisplay(displayName_);
    if (!display) return std::nullopt;
    // The X key that the input sink presses for this virtual key code, read in the current group.
    const unsigned long named = x11::keysymOfMacKeyCode(keyCode);
    if (named == 0) return std::nullopt;
    const KeyCode code = XKeysymToKeycode(display, named);
    if (code == 0) return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
    const KeySym typed = XkbKeycodeToKeysym(display, code, state.group, 0);
    x11::XErrors::take(display);
    return unitsOfKeysym(typed);
}

}  // namespace lumorra::platform
