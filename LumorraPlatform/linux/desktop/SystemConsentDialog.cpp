#include "LumorraPlatform/desktop/SystemConsentDialog.h"

#include "linux/capture/X11Screen.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <string_view>
#include <vector>

namespace lumorra::platform {

namespace {

constexpr double titleSize = 15;
constexpr double bodySize = 12.5;

struct Rect {
    int x, y, w, h;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

Rect allowButton() {
    using D = SystemConsentDialog;
    return {D::width - D::margin * 2 - D::buttonWidth * 2, D::height - D::margin - D::buttonHeight, D::buttonWidth,
            D::buttonHeight};
}

Rect denyButton() {
    using D = SystemConsentDialog;
    return {D::width - D::margin - D::buttonWidth, D::height - D::margin - D::buttonHeight, D::buttonWidth, D::buttonHeight};
}

}  // namespace

struct SystemConsentDialog::Window {
    Display* display = nullptr;
    ::Window window = 0;
    XftDraw* draw = nullptr;
    XftFont* title = nullptr;
    XftFont* body = nullptr;
    Atom deleteWindow = 0;
    ConsentDialogText text;
    bool closed = false;

    ~Window() {
        if (draw) XftDrawDestroy(draw);
        if (title) XftFontClose(display, title);
        if (body) XftFontClose(display, body);
        if (window) {
            XDestroyWindow(display, window);
            XFlush(display);
        }
    }

    XftFont* font(double size, int weight) const {
        return XftFontOpen(display, DefaultScreen(display), XFT_FAMILY, XftTypeString, "sans-serif", XFT_PIXEL_SIZE,
                           XftTypeDouble, size, XFT_WEIGHT, XftTypeInteger, weight, nullptr);
    }

    int advance(XftFont* face, std::string_view s) const {
        XGlyphInfo extents{};
        XftTextExtentsUtf8(display, face, reinterpret_cast<const FcChar8*>(s.data()), static_cast<int>(s.size()), &extents);
        return extents.xOff;
    }

    // Greedy wrapping at spaces; a word wider than the line stands alone.
    std::vector<std::string> lines(XftFont* face, const std::string& s, int limit) const {
        std::vector<std::string> result;
        std::string line;
        std::size_t start = 0;
        while (start <= s.size()) {
            const std::size_t end = std::min(s.find(' ', start), s.size());
            const std::string word = s.substr(start, end - start);
            const std::string candidate = line.empty() ? word : line + " " + word;
            if (!line.empty() && advance(face, candidate) > limit) {
                result.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
            start = end + 1;
        }
        if (!line.empty()) result.push_back(line);
        return result;
    }

    void color(const char* name, XftColor& out) const {
        XftColorAllocName(display, DefaultVisual(display, DefaultScreen(display)), DefaultColormap(display, DefaultScreen(display)),
                          name, &out);
    }

    void paint() {
        if (!draw || !title || !body) return;
        XClearWindow(display, window);
        XftColor ink{}, frame{};
        color("#202020", ink);
        color("#c8c8c8", frame);
        const int limit = width - margin * 2;
        int baseline = margin + title->ascent;
        for (const std::string& line : lines(title, text.title, limit)) {
            XftDrawStringUtf8(draw, &ink, title, margin, baseline, reinterpret_cast<const FcChar8*>(line.data()),
                              static_cast<int>(line.size()));
            baseline += title->height;
        }
        baseline += body->ascent / 2;
        for (const std::string& line : lines(body, text.body, limit)) {
            XftDrawStringUtf8(draw, &ink, body, margin, baseline, reinterpret_cast<const FcChar8*>(line.data()),
                              static_cast<int>(line.size()));
            baseline += body->height;
        }
        for (const auto& [rect, label] : {std::pair{allowButton(), &text.allow}, std::pair{denyButton(), &text.deny}}) {
            XftDrawRect(draw, &frame, rect.x, rect.y, static_cast<unsigned>(rect.w), static_cast<unsigned>(rect.h));
            const int x = rect.x + std::max(4, (rect.w - advance(body, *label)) / 2);
            const int y = rect.y + (rect.h + body->ascent - body->descent) / 2;
            XftDrawStringUtf8(draw, &ink, body, x, y, reinterpret_cast<const FcChar8*>(label->data()),
                              static_cast<int>(label->size()));
        }
        XftColorFree(display, DefaultVisual(display, DefaultScreen(display)), DefaultColormap(display, DefaultScreen(display)), &ink);
        XftColorFree(display, DefaultVisual(display, DefaultScreen(display)), DefaultColormap(display, DefaultScreen(display)), &frame);
        XFlush(display);
    }

    std::optional<Response> handle(XEvent& event) {
        switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) paint();
            return std::nullopt;
        case MapNotify:
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            return std::nullopt;
        case ButtonPress:
            if (event.xbutton.button != Button1) return std::nullopt;
            if (allowButton().contains(event.xbutton.x, event.xbutton.y)) return Response::allow;
            if (denyButton().contains(event.xbutton.x, event.xbutton.y)) return Response::deny;
            return std::nullopt;
        case KeyPress: {
            const KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_Return || key == XK_KP_Enter) return Response::deny;
            return std::nullopt;
        }
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
                closed = true;
                XUnmapWindow(display, window);
            }
            return std::nullopt;
        default:
            return std::nullopt;
        }
    }
};

SystemConsentDialog::SystemConsentDialog(std::string display) : display_(std::move(display)) {}

SystemConsentDialog::~SystemConsentDialog() = default;

bool SystemConsentDialog::open(const ConsentDialogText& text) {
    close();
    auto shown = std::make_unique<Window>();
    // The thread's shared connection: Xft's caches outlive a closed connection, so one per alert would
    // leave them pointing at the next connection opened at the same address.
    shown->display = x11::threadDisplay(display_);
    if (shown->display == nullptr) return false;
    Display* display = shown->display;
    const int screen = DefaultScreen(display);
    const ::Window root = RootWindow(display, screen);
    const int x = std::max(0, (DisplayWidth(display, screen) - width) / 2);
    const int y = std::max(0, (DisplayHeight(display, screen) - height) / 3);
    shown->window = XCreateSimpleWindow(display, root, x, y, width, height, 0, BlackPixel(display, screen),
                                        WhitePixel(display, screen));
    shown->text = text;
    XSelectInput(display, shown->window, ExposureMask | KeyPressMask | ButtonPressMask | FocusChangeMask | StructureNotifyMask);
    XStoreName(display, shown->window, text.title.c_str());
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, shown->window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.title.data()), static_cast<int>(text.title.size()));
    Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, shown->window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
    Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(display, shown->window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&above), 1);
    shown->deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, shown->window, &shown->deleteWindow, 1);
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize | PPosition;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(display, shown->window, &hints);
    shown->draw = XftDrawCreate(display, shown->window, DefaultVisual(display, screen), DefaultColormap(display, screen));
    shown->title = shown->font(titleSize, FC_WEIGHT_BOLD);
    shown->body = shown->font(bodySize, FC_WEIGHT_REGULAR);
    XMapRaised(display, shown->window);
    // Ask the window manager to bring it forward, as an application activating itself does.
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = shown->window;
    activate.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 1;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    XFlush(display);
    window_ = std::move(shown);
    return true;
}

std::optional<ConsentDialog::Response> SystemConsentDialog::waitForResponse(std::chrono::milliseconds wait) {
    if (!window_) return std::nullopt;
    Display* display = window_->display;
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    if (XPending(display) == 0) ::poll(&descriptor, 1, static_cast<int>(wait.count()));
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (const auto response = window_->handle(event)) return response;
    }
    return std::nullopt;
}

bool SystemConsentDialog::isActive() {
    if (!window_ || window_->closed) return false;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(window_->display, &focus, &revert);
    return focus == window_->window;
}

void SystemConsentDialog::close() { window_.reset(); }

}  // namespace lumorra::platform
