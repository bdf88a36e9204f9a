#include "window/TrayWindow.h"

#include "window/MacKeyCodes.h"

#include "LumorraCore/errors/Error.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>

#include <algorithm>

namespace lumorra::tray {

struct TrayWindow::X {
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    Colormap colormap = 0;
};

namespace {

void setAtomProperty(Display* display, Window window, const char* property, const std::vector<const char*>& values) {
    std::vector<Atom> atoms;
    for (const char* value : values) atoms.push_back(XInternAtom(display, value, False));
    XChangeProperty(display, window, XInternAtom(display, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

Bool isMapNotify(Display*, XEvent* event, XPointer window) {
    return event->type == MapNotify && event->xmap.window == *reinterpret_cast<Window*>(window);
}

}  // namespace

TrayWindow::TrayWindow(const std::string& displayName) : x_(std::make_unique<X>()) {
    x_->display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!x_->display) throw core::Error("tray_display_unavailable", "no X display");
    Display* display = x_->display;
    const int screen = DefaultScreen(display);
    XVisualInfo info{};
    if (!XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
        XCloseDisplay(display);
        throw core::Error("tray_display_unavailable", "no 32-bit visual");
    }
    x_->visual = info.visual;
    const Window root = RootWindow(display, screen);
    x_->colormap = XCreateColormap(display, root, info.visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.colormap = x_->colormap;
    attributes.background_pixel = 0;  // transparent until the surface paints
    attributes.border_pixel = 0;
    attributes.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask | FocusChangeMask;
    // X has no empty window: 1 x 1 until the controller sets the frame.
    x_->window = XCreateWindow(display, root, 0, 0, 1, 1, 0, info.depth, InputOutput, info.visual,
                               CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    XStoreName(display, x_->window, std::string(kAccessibilityLabel).c_str());
    const std::string name(kAccessibilityLabel);
    XChangeProperty(display, x_->window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    // For compositors and pagers that read them; override-redirect already keeps window managers out.
    setAtomProperty(display, x_->window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_POPUP_MENU"});
    setAtomProperty(display, x_->window, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"});
    const unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(display, x_->window, XInternAtom(display, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    XFlush(display);
}

TrayWindow::~TrayWindow() {
    XDestroyWindow(x_->display, x_->window);
    XFreeColormap(x_->display, x_->colormap);
    XCloseDisplay(x_->display);
}

void TrayWindow::cancelOperation() {
    if (dismiss) dismiss();
}

bool TrayWindow::keyDown(int keyCode) {
    if (keyCode != kKeyCodeEscape) return false;
    cancelOperation();
    return true;
}

void TrayWindow::setFrame(ui::Rect frame) {
    frame_ = frame;
    const auto extent = [](double v) { return static_cast<unsigned>(std::max(1.0, v)); };
    XMoveResizeWindow(x_->display, x_->window, static_cast<int>(frame.x), static_cast<int>(frame.y),
                      extent(frame.width), extent(frame.height));
    if (content_) content_->setFrame({0, 0, frame.width, frame.height});
    XFlush(x_->display);
}

void TrayWindow::setContentView(std::shared_ptr<ui::View> view) {
    content_ = std::move(view);
    if (content_) content_->setFrame({0, 0, frame_.width, frame_.height});
}

void TrayWindow::show() {
    if (!visible_) {
        XMapRaised(x_->display, x_->window);
        // Focus needs a viewable window; with override-redirect nothing delays the map.
        XEvent event;
        XIfEvent(x_->display, &event, isMapNotify, reinterpret_cast<XPointer>(&x_->window));
        visible_ = true;
    } else {
        XRaiseWindow(x_->display, x_->window);
    }
    if (canBecomeKey()) XSetInputFocus(x_->display, x_->window, RevertToPointerRoot, CurrentTime);
    display();
    XFlush(x_->display);
}

void TrayWindow::hide() {
    if (!visible_) return;
    XUnmapWindow(x_->display, x_->window);
    visible_ = false;
    XFlush(x_->display);
}

std::uint64_t TrayWindow::windowNumber() const noexcept { return x_->window; }

int TrayWindow::connectionFd() const noexcept { return ConnectionNumber(x_->display); }

void TrayWindow::processPendingEvents() {
    while (XPending(x_->display) > 0) {
        XEvent event;
        XNextEvent(x_->display, &event);
        if (event.type == KeyPress) {
            const KeySym keysym = XLookupKeysym(&event.xkey, 0);
            if (const auto code = macKeyCodeForKeysym(keysym)) keyDown(*code);
        } else if (event.type == Expose && event.xexpose.count == 0) {
            display();
        }
    }
}

void TrayWindow::display() {
    if (!visible_ || !content_ || frame_.empty()) return;
    cairo_surface_t* surface = cairo_xlib_surface_create(x_->display, x_->window, x_->visual,
                                                         static_cast<int>(frame_.width), static_cast<int>(frame_.height));
    cairo_t* context = cairo_create(surface);
    cairo_set_operator(context, CAIRO_OPERATOR_CLEAR);
    cairo_paint(context);
    cairo_set_operator(context, CAIRO_OPERATOR_OVER);
    content_->render(context);
    cairo_destroy(context);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    XFlush(x_->display);
}

}  // namespace lumorra::tray
