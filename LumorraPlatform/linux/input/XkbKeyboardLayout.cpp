#include "LumorraPlatform/input/XkbKeyboardLayout.h"

#include "linux/capture/X11Screen.h"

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

}  // namespace lumorra::platform
