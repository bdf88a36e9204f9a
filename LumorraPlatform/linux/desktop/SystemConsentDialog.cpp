#include "LumorraPlatform/desktop/SystemConsentDialog.h"

#include "linux/desktop/X11AlertWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <string_view>
#include <vector>

namespace lumorra::platform {

namespace {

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
    x11::AlertWindow alert;
    ConsentDialogText text;
    bool closed = false;

    void paint() {
        if (!alert.hasFaces()) return;
        XClearWindow(alert.display, alert.window);
        const int limit = width - margin * 2;
        int baseline = alert.paragraph(alert.title, text.title, margin, margin + alert.title->ascent, limit);
        alert.paragraph(alert.body, text.body, margin, baseline + alert.body->ascent / 2, limit);
        for (const auto& [rect, label] : {std::pair{allowButton(), &text.allow}, std::pair{denyButton(), &text.deny}}) {
            alert.rect("#c8c8c8", rect.x, rect.y, rect.w, rect.h);
            const int x = rect.x + std::max(4, (rect.w - alert.advance(alert.body, *label)) / 2);
            const int y = rect.y + (rect.h + alert.body->ascent - alert.body->descent) / 2;
            alert.text(alert.body, "#202020", x, y, *label);
        }
        XFlush(alert.display);
    }

    std::optional<Response> handle(XEvent& event) {
        switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0) paint();
            return std::nullopt;
        case MapNotify:
            XSetInputFocus(alert.display, alert.window, RevertToParent, CurrentTime);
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
            if (static_cast<Atom>(event.xclient.data.l[0]) == alert.deleteWindow) {
                closed = true;
                XUnmapWindow(alert.display, alert.window);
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
    shown->text = text;
    if (!shown->alert.open(display_, text.title, width, height,
                           ExposureMask | KeyPressMask | ButtonPressMask | FocusChangeMask | StructureNotifyMask))
        return false;
    window_ = std::move(shown);
    return true;
}

std::optional<ConsentDialog::Response> SystemConsentDialog::waitForResponse(std::chrono::milliseconds wait) {
    if (!window_) return std::nullopt;
    Display* display = window_->alert.display;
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
    XGetInputFocus(window_->alert.display, &focus, &revert);
    return focus == window_->alert.window;
}

void SystemConsentDialog::close() { window_.reset(); }

}  // namespace lumorra::platform
