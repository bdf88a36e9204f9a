#include "linux/app/X11ForeignWindows.h"

#include "LumorraPlatform/app/HostPermissionEvidence.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform {

namespace {

int ignoreError(Display*, XErrorEvent*) { return 0; }

// Xlib's default handler ends the process on the BadWindow of a window closed while we look at it.
// The handler is process-wide, so scans take turns.
class IgnoredXErrors {
public:
    explicit IgnoredXErrors(Display* display) : display_(display), lock_(mutex()) {
        previous_ = XSetErrorHandler(ignoreError);
    }
    ~IgnoredXErrors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    Display* display_;
    std::scoped_lock<std::mutex> lock_;
    XErrorHandler previous_ = nullptr;
};

struct Atoms {
    Atom pid;
    Atom netName;
    Atom utf8;
};

std::optional<std::vector<unsigned char>> property(Display* display, Window window, Atom name, Atom type,
                                                   int format) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 4096, False, type, &actualType, &actualFormat, &count, &after,
                           &data) != Success) {
        return std::nullopt;
    }
    std::optional<std::vector<unsigned char>> result;
    if (data && actualType == type && actualFormat == format) {
        const std::size_t bytes = format == 32 ? count * sizeof(long) : count * static_cast<std::size_t>(format / 8);
        result.emplace(data, data + bytes);
    }
    if (data) XFree(data);
    return result;
}

std::optional<std::string> title(Display* display, Window window, const Atoms& atoms) {
    if (auto name = property(display, window, atoms.netName, atoms.utf8, 8)) {
        return std::string(name->begin(), name->end());
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || !name) return std::nullopt;
    std::string text(name);
    XFree(name);
    return text;
}

std::int32_t ownerPid(Display* display, Window window, const Atoms& atoms) {
    const auto value = property(display, window, atoms.pid, XA_CARDINAL, 32);
    if (!value || value->size() < sizeof(long)) return 0;
    long pid = 0;
    std::memcpy(&pid, value->data(), sizeof pid);
    return pid > 0 && pid <= INT32_MAX ? static_cast<std::int32_t>(pid) : 0;
}

std::string ownerName(Display* display, Window window) {
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(display, window, &hint) == 0) return {};
    std::string name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return name;
}

bool isForeignTitled(Display* display, Window window, const Atoms& atoms, std::int32_t selfPid) {
    const std::optional<std::string> text = title(display, window, atoms);
    return HostPermissionEvidence::isForeignTitledWindow(
        ownerName(display, window), text ? std::optional<std::string_view>(*text) : std::nullopt,
        ownerPid(display, window, atoms), selfPid);
}

std::vector<Window> children(Display* display, Window window) {
    Window root = None;
    Window parent = None;
    Window* list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &list, &count) == 0) return {};
    std::vector<Window> result(list, list + count);
    if (list) XFree(list);
    return result;
}

}  // namespace

bool readsForeignWindowTitle(Display* display, std::int32_t selfPid) {
    const IgnoredXErrors ignored(display);
    const Atoms atoms{XInternAtom(display, "_NET_WM_PID", False), XInternAtom(display, "_NET_WM_NAME", False),
                      XInternAtom(display, "UTF8_STRING", False)};
    for (const Window top : children(display, DefaultRootWindow(display))) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, top, &attributes) == 0 || attributes.map_state != IsViewable) continue;
        if (isForeignTitled(display, top, atoms, selfPid)) return true;
        // A reparenting window manager puts the client's window inside its frame.
        for (const Window inner : children(display, top)) {
            if (isForeignTitled(display, inner, atoms, selfPid)) return true;
        }
    }
    return false;
}

}  // namespace lumorra::platform
