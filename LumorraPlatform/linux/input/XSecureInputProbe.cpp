#include "LumorraPlatform/input/XSecureInputProbe.h"

#include "linux/capture/X11Screen.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace lumorra::platform {

namespace {

bool isMenu(Display* display, Window window, const std::array<Atom, 3>& menuTypes) {
    const auto types = x11::atomsProperty(display, window, "_NET_WM_WINDOW_TYPE");
    return std::any_of(types.begin(), types.end(), [&](Atom type) {
        return std::find(menuTypes.begin(), menuTypes.end(), type) != menuTypes.end();
    });
}

// A menu grabs the keyboard while it is open; that grab is no password prompt. Menus are mostly
// override-redirect top-levels; a managed one sits one level down in its frame.
bool menuOpen(Display* display) {
    const std::array<Atom, 3> menuTypes{XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False),
                                        XInternAtom(display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", False),
                                        XInternAtom(display, "_NET_WM_WINDOW_TYPE_COMBO", False)};
    for (const x11::TopLevel& top : x11::viewableTopLevels(display)) {
        if (isMenu(display, top.window, menuTypes)) return true;
        Window root = 0, parent = 0;
        Window* inner = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, top.window, &root, &parent, &inner, &count)) continue;
        bool found = false;
        for (unsigned int i = 0; i < count && !found; ++i) found = isMenu(display, inner[i], menuTypes);
        if (inner) XFree(inner);
        if (found) return true;
    }
    return false;
}

}  // namespace

XSecureInputProbe::XSecureInputProbe(std::string displayName) : displayName_(std::move(displayName)) {}

bool XSecureInputProbe::secureInputEnabled() {
    Display* display = x11::threadDisplay(displayName_);
    if (!display) return false;
    const bool menu = menuOpen(display);
    x11::XErrors::take(display);
    if (menu) return false;
    const int result =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XSync(display, False);
    x11::XErrors::take(display);
    return result == AlreadyGrabbed;
}

}  // namespace lumorra::platform
