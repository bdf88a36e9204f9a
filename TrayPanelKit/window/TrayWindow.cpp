#include "window/TrayWindow.h"

#include "window/MacKeyCodes.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/errors/Error.h"

#include <boost/asio/post.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace lumorra::tray {

struct TrayWindow::X {
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    Colormap colormap = 0;
    Cursor handCursor = 0;
    cairo_device_t* device = nullptr;  // Cairo's per-display state, finished before the display closes
    // The window as Cairo draws on it, and the image each frame is drawn into before it is copied there.
    cairo_surface_t* windowSurface = nullptr;
    cairo_surface_t* backBuffer = nullptr;
    std::pair<int, int> windowSize;
    // The outline last given to the server, when the window is shaped to its content.
    std::optional<std::vector<XRectangle>> shape;
    // The input method, when the locale and server have one: its composition (preedit) is drawn by us.
    XIM im = nullptr;
    XIC ic = nullptr;
    std::u32string preedit;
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

std::string utf8Of(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The preedit text of a draw callback, in the locale's multibyte or wide form.
std::u32string textOf(const XIMText* text) {
    std::u32string out;
    if (!text) return out;
    if (text->encoding_is_wchar) {
        if (text->string.wide_char)
            for (unsigned short i = 0; i < text->length; ++i) out += static_cast<char32_t>(text->string.wide_char[i]);
    } else if (text->string.multi_byte) {
        std::mbstate_t state{};
        const char* at = text->string.multi_byte;
        wchar_t wide[512];
        const std::size_t count = std::mbsrtowcs(wide, &at, 512, &state);
        if (count != static_cast<std::size_t>(-1))
            for (std::size_t i = 0; i < count; ++i) out += static_cast<char32_t>(wide[i]);
    }
    return out;
}

// The caret keys of a one-line field: up and down, when no view took them as a command, go to the start
// and the end, as in the field of the desktop the panel was made for.
std::optional<ui::View::CaretMove> caretMoveOf(KeySym keysym) {
    switch (keysym) {
        case XK_Left: return ui::View::CaretMove::left;
        case XK_Right: return ui::View::CaretMove::right;
        case XK_Home:
        case XK_Up: return ui::View::CaretMove::start;
        case XK_End:
        case XK_Down: return ui::View::CaretMove::end;
        default: return std::nullopt;
    }
}

}  // namespace

// The input method's on-the-spot callbacks: the composition is the first responder's marked text.
struct TrayWindow::Preedit {
    static Bool start(XIC, XPointer client, XPointer) {
        reinterpret_cast<TrayWindow*>(client)->x_->preedit.clear();
        return -1;  // no limit on its length
    }
    static Bool done(XIC, XPointer client, XPointer) {
        auto* window = reinterpret_cast<TrayWindow*>(client);
        window->x_->preedit.clear();
        window->typedMarkedText({});
        return True;
    }
    static Bool draw(XIC, XPointer client, XPointer data) {
        auto* window = reinterpret_cast<TrayWindow*>(client);
        const auto* change = reinterpret_cast<const XIMPreeditDrawCallbackStruct*>(data);
        std::u32string& text = window->x_->preedit;
        const std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(std::max(0, change->chg_first)), text.size());
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(std::max(0, change->chg_length)), text.size() - first);
        text.replace(first, length, textOf(change->text));
        window->typedMarkedText(utf8Of(text));
        return True;
    }
    static Bool caret(XIC, XPointer, XPointer) { return True; }
};

namespace {

// Xlib's own handlers end the process: at any error of a request that already left (a window that went
// away meanwhile, a bad atom), and when the connection breaks. An error is logged and the panel goes on;
// the window's connection breaking ends the panel with a line on standard error instead of Xlib's.
XErrorHandler earlierErrorHandler = nullptr;

int logXError(Display* display, XErrorEvent* error) {
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "LumorraTrayPanel: X error %s (request %d.%d, resource 0x%lx); the panel carries on\n", text,
                 error->request_code, error->minor_code, error->resourceid);
    // A handler set before ours (another part's record of errors) still hears of each.
    return earlierErrorHandler ? earlierErrorHandler(display, error) : 0;
}

void endOnLostConnection(Display*, void*) {
    static constexpr char message[] = "LumorraTrayPanel: the connection to the X server was lost; the panel ends\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
    // Xlib's state is unusable now: no exit handlers that could call into it.
    ::_exit(TrayWindow::kLostDisplayStatus);
}

void installXErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Setting none puts Xlib's own back and names the one before; setting ours then names Xlib's.
        const XErrorHandler earlier = XSetErrorHandler(nullptr);
        const XErrorHandler xlibs = XSetErrorHandler(logXError);
        earlierErrorHandler = earlier == xlibs ? nullptr : earlier;
    });
}

}  // namespace

TrayWindow::TrayWindow(const std::string& displayName) : x_(std::make_unique<X>()) {
    installXErrorHandler();
    x_->display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!x_->display) throw core::Error("tray_display_unavailable", "no X display");
    XSetIOErrorExitHandler(x_->display, endOnLostConnection, nullptr);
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
    attributes.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask | FocusChangeMask | PointerMotionMask |
                            EnterWindowMask | LeaveWindowMask | ButtonPressMask | ButtonReleaseMask;
    // X has no empty window: 1 x 1 until the controller sets the frame.
    x_->window = XCreateWindow(display, root, 0, 0, 1, 1, 0, info.depth, InputOutput, info.visual,
                               CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
    openInputMethod();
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

TrayWindow::TrayWindow(const std::string& displayName, core::asio::any_io_executor mainExecutor, core::Clock& clock)
    : TrayWindow(displayName) {
    clock_ = &clock;
    executor_ = mainExecutor;
    frames_ = std::make_unique<core::TaskGroup>(std::move(mainExecutor));
}

TrayWindow::~TrayWindow() {
    // A frame loop still waiting finds the window gone when it wakes.
    *alive_ = false;
    frames_.reset();
    if (content_) {
        content_->setDisplayHandler({});
        content_->setWindow(nullptr);
    }
    if (x_->backBuffer) cairo_surface_destroy(x_->backBuffer);
    if (x_->windowSurface) cairo_surface_destroy(x_->windowSurface);
    if (x_->device) {
        cairo_device_finish(x_->device);
        cairo_device_destroy(x_->device);
    }
    if (x_->ic) XDestroyIC(x_->ic);
    if (x_->im) XCloseIM(x_->im);
    if (x_->handCursor) XFreeCursor(x_->display, x_->handCursor);
    XDestroyWindow(x_->display, x_->window);
    XFreeColormap(x_->display, x_->colormap);
    XCloseDisplay(x_->display);
}

void TrayWindow::openInputMethod() {
    // Without a locale X supports, or without an input method, keys give their plain text.
    if (!XSupportsLocale() || !XSetLocaleModifiers("")) return;
    x_->im = XOpenIM(x_->display, nullptr, nullptr, nullptr);
    if (!x_->im) return;
    XIMStyles* styles = nullptr;
    bool callbacks = false;
    if (!XGetIMValues(x_->im, XNQueryInputStyle, &styles, nullptr) && styles) {
        for (unsigned short i = 0; i < styles->count_styles; ++i)
            callbacks = callbacks || styles->supported_styles[i] == (XIMPreeditCallbacks | XIMStatusNothing);
        XFree(styles);
    }
    if (callbacks) {
        XICCallback startAt{reinterpret_cast<XPointer>(this), &Preedit::start};
        XICCallback doneAt{reinterpret_cast<XPointer>(this), &Preedit::done};
        XICCallback drawAt{reinterpret_cast<XPointer>(this), &Preedit::draw};
        XICCallback caretAt{reinterpret_cast<XPointer>(this), &Preedit::caret};
        XVaNestedList preedit = XVaCreateNestedList(0, XNPreeditStartCallback, &startAt, XNPreeditDoneCallback, &doneAt,
                                                    XNPreeditDrawCallback, &drawAt, XNPreeditCaretCallback, &caretAt, nullptr);
        x_->ic = XCreateIC(x_->im, XNInputStyle, XIMPreeditCallbacks | XIMStatusNothing, XNClientWindow, x_->window,
                           XNFocusWindow, x_->window, XNPreeditAttributes, preedit, nullptr);
        XFree(preedit);
    }
    if (!x_->ic)
        x_->ic = XCreateIC(x_->im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, x_->window,
                           XNFocusWindow, x_->window, nullptr);
    if (!x_->ic) return;
    long filtered = 0;
    if (!XGetICValues(x_->ic, XNFilterEvents, &filtered, nullptr)) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(x_->display, x_->window, &attributes);
        XSelectInput(x_->display, x_->window, attributes.your_event_mask | filtered);
    }
    XSetICFocus(x_->ic);
}

void TrayWindow::typedMarkedText(const std::string& text) {
    if (const auto responder = firstResponder_.lock()) responder->setTypedMarkedText(text);
}

void TrayWindow::typedKey(XEvent& event) {
    XKeyEvent& key = event.xkey;
    char buffer[256];
    KeySym keysym = NoSymbol;
    int length = 0;
    std::string text;
    if (x_->ic) {
        Status status = 0;
        length = Xutf8LookupString(x_->ic, &key, buffer, sizeof buffer, &keysym, &status);
        if (status == XLookupChars || status == XLookupBoth) text.assign(buffer, static_cast<std::size_t>(std::max(0, length)));
        if (status != XLookupKeySym && status != XLookupBoth) keysym = NoSymbol;
    } else {
        length = XLookupString(&key, buffer, sizeof buffer, &keysym, nullptr);
        // Latin-1 without an input method.
        std::u32string wide;
        for (int i = 0; i < length; ++i) wide += static_cast<char32_t>(static_cast<unsigned char>(buffer[i]));
        text = utf8Of(wide);
    }
    if (keysym == NoSymbol && text.empty()) keysym = XLookupKeysym(&key, 0);
    if (const auto code = macKeyCodeForKeysym(keysym); code && keyDown(*code)) return;
    const auto responder = firstResponder_.lock();
    if (!responder) return;
    const bool shift = key.state & ShiftMask;
    // Control-A is select-all, as in every text field here; its text (0x01) is not typed.
    if ((key.state & ControlMask) && XLookupKeysym(&key, 0) == XK_a) {
        responder->selectAllTyped();
    } else if (keysym == XK_BackSpace) {
        responder->deleteTypedBackward();
    } else if (keysym == XK_Delete) {
        responder->deleteTypedForward();
    } else if (const auto move = caretMoveOf(keysym)) {
        responder->moveTypedCaret(*move, shift);
    } else if (!text.empty() && static_cast<unsigned char>(text.front()) >= 0x20 && text.front() != 0x7F) {
        responder->insertTypedText(text);
    }
    display();
}

void TrayWindow::cancelOperation() {
    if (dismiss) dismiss();
}

bool TrayWindow::keyDown(int keyCode) {
    if (const auto responder = firstResponder_.lock(); responder && responder->keyDown(keyCode)) return true;
    if (keyCode != kKeyCodeEscape) return false;
    cancelOperation();
    return true;
}

bool TrayWindow::makeFirstResponder(const std::shared_ptr<ui::View>& view) {
    if (view && !view->acceptsFirstResponder()) return false;
    if (const auto previous = firstResponder_.lock()) previous->setFirstResponder(false);
    firstResponder_ = view;
    if (view) view->setFirstResponder(true);
    display();
    return true;
}

namespace {

// Every visible view of the tree with the point in its own coordinates, parents before children.
void visit(ui::View& view, ui::Point point, const std::function<void(ui::View&, ui::Point)>& each) {
    if (view.hidden()) return;
    each(view, point);
    for (const auto& child : view.subviews()) visit(*child, {point.x - child->frame().x, point.y - child->frame().y}, each);
}

// The same, only through the views under the point: tracking and cursor rectangles lie within their view,
// as hit testing assumes, so a long list is not walked for every move of the pointer.
void visitUnder(ui::View& view, ui::Point point, const std::function<void(ui::View&, ui::Point)>& each) {
    if (view.hidden() || !view.bounds().contains(point)) return;
    each(view, point);
    for (ui::View* child : view.subviewsAt(point))
        visitUnder(*child, {point.x - child->frame().x, point.y - child->frame().y}, each);
}

const ui::View* rootOf(const ui::View& view) {
    const ui::View* root = &view;
    while (root->superview()) root = root->superview();
    return root;
}

// Whole pixels around a rectangle of points (one point is one pixel here).
ui::Rect pixelsAround(ui::Rect rect) {
    const double left = std::floor(rect.x), top = std::floor(rect.y);
    return {left, top, std::ceil(rect.x + rect.width) - left, std::ceil(rect.y + rect.height) - top};
}

}  // namespace

void TrayWindow::pointerMoved(ui::Point point) {
    if (!content_) return;
    std::vector<std::shared_ptr<ui::View>> now;
    bool hand = false;
    visitUnder(*content_, point, [&](ui::View& view, ui::Point local) {
        if (const auto rect = view.trackingRect(); rect && rect->contains(local)) now.push_back(view.shared_from_this());
        if (const auto rect = view.cursorRect(); rect && rect->contains(local)) hand = true;
    });
    // Exits first, then entries, in tree order.
    for (const auto& weak : inside_) {
        const auto view = weak.lock();
        if (view && std::find(now.begin(), now.end(), view) == now.end()) view->mouseExited();
    }
    for (const auto& view : now) {
        const bool was = std::any_of(inside_.begin(), inside_.end(), [&](const auto& w) { return w.lock() == view; });
        if (!was) view->mouseEntered();
    }
    inside_.assign(now.begin(), now.end());
    setHandCursor(hand);
    display();
}

void TrayWindow::pointerLeft() {
    for (const auto& weak : inside_) {
        if (const auto view = weak.lock()) view->mouseExited();
    }
    inside_.clear();
    setHandCursor(false);
    display();
}

void TrayWindow::buttonPressed(ui::Point point) {
    if (!content_) return;
    ui::View* hit = content_->hitTest({point.x - content_->frame().x, point.y - content_->frame().y});
    if (!hit) return;
    const auto target = hit->shared_from_this();
    pressTarget_ = target;
    if (target->acceptsFirstResponder()) makeFirstResponder(target);
    ui::Point local = point;
    for (const ui::View* at = target.get(); at; at = at->superview()) local = {local.x - at->frame().x, local.y - at->frame().y};
    target->placeTypedCaret(local);
    target->mouseDown();
    display();
}

void TrayWindow::buttonReleased(ui::Point point) {
    const auto target = pressTarget_.lock();
    pressTarget_.reset();
    if (!target || !content_) return;
    ui::View* hit = content_->hitTest({point.x - content_->frame().x, point.y - content_->frame().y});
    target->mouseUp(hit == target.get());
    display();
}

void TrayWindow::scrollWheel(ui::Point point, double deltaX, double deltaY) {
    if (!content_) return;
    for (ui::View* at = content_->hitTest({point.x - content_->frame().x, point.y - content_->frame().y}); at;
         at = at->superview()) {
        if (!at->scrollWheel(deltaX, deltaY)) continue;
        // Other rows lie under the pointer now.
        pointerMoved(point);
        return;
    }
}

void TrayWindow::updateTrackingAreas() {
    inside_.clear();
    if (content_) visit(*content_, {}, [](ui::View& view, ui::Point) { view.updateTrackingAreas(); });
    setHandCursor(false);
    display();
}

void TrayWindow::setHandCursor(bool hand) {
    if (hand == handCursor_) return;
    handCursor_ = hand;
    if (hand) {
        if (!x_->handCursor) x_->handCursor = XCreateFontCursor(x_->display, XC_hand2);
        XDefineCursor(x_->display, x_->window, x_->handCursor);
    } else {
        XUndefineCursor(x_->display, x_->window);
    }
    XFlush(x_->display);
}

void TrayWindow::setFrame(ui::Rect frame) {
    frame_ = frame;
    const auto extent = [](double v) { return static_cast<unsigned>(std::max(1.0, v)); };
    XMoveResizeWindow(x_->display, x_->window, static_cast<int>(frame.x), static_cast<int>(frame.y),
                      extent(frame.width), extent(frame.height));
    if (content_) content_->setFrame({0, 0, frame.width, frame.height});
    updateTrackingAreas();
    XFlush(x_->display);
}

void TrayWindow::setContentView(std::shared_ptr<ui::View> view) {
    if (const auto previous = firstResponder_.lock()) previous->setFirstResponder(false);
    firstResponder_.reset();
    pressTarget_.reset();
    if (content_) {
        content_->setDisplayHandler({});
        content_->setWindow(nullptr);
    }
    content_ = std::move(view);
    if (content_) {
        content_->setFrame({0, 0, frame_.width, frame_.height});
        content_->setDisplayHandler([this] { display(); });
        content_->setWindow(this);
    }
    damageAll();
    // Views moved in from another tree keep animating here: their frames were asked for while they had
    // no window, or a frame painted while they were between trees stopped watching them.
    if (visible_) watchRunningAnimations();
    updateTrackingAreas();
    if (animating()) startFrames();
}

void TrayWindow::watchRunningAnimations() {
    if (!content_) return;
    const core::UptimePoint now = clock_->uptime();
    visit(*content_, {}, [&](ui::View& view, ui::Point) {
        if (view.layerAnimating(now)) watchAnimated(view);
    });
}

void TrayWindow::show() {
    if (!visible_) {
        // A shaped window gets its outline before it shows at all.
        if (shapedToContent_) {
            damageAll();
            paint();
        }
        XMapRaised(x_->display, x_->window);
        // Focus needs a viewable window; with override-redirect nothing delays the map.
        XEvent event;
        XIfEvent(x_->display, &event, isMapNotify, reinterpret_cast<XPointer>(&x_->window));
        visible_ = true;
        // A window that was unmapped shows nothing of what it had.
        damageAll();
    } else {
        XRaiseWindow(x_->display, x_->window);
    }
    if (canBecomeKey()) XSetInputFocus(x_->display, x_->window, RevertToPointerRoot, CurrentTime);
    // Animations started while the window was hidden play from here.
    watchRunningAnimations();
    display();
    XFlush(x_->display);
    // Waiting for the map queued what came with it.
    drainLater();
    if (animating()) startFrames();
}

bool TrayWindow::animating() const {
    const core::UptimePoint now = clock_->uptime();
    if (fade_ && fade_->activeAt(now)) return true;
    return std::any_of(animated_.begin(), animated_.end(), [&](const Animated& entry) {
        const auto view = entry.view.lock();
        return view && view->layerAnimating(now);
    });
}

void TrayWindow::setAlphaValue(double alpha) {
    alpha_ = std::clamp(alpha, 0.0, 1.0);
    fade_.reset();
    display();
}

void TrayWindow::fadeAlpha(double to, core::Duration duration) {
    const double from = presentedAlpha();
    alpha_ = std::clamp(to, 0.0, 1.0);
    ui::LayerAnimation fade;
    fade.values = {from, alpha_};
    fade.begin = clock_->uptime();
    fade.duration = duration;
    fade.timing = ui::TimingCurve::easeInEaseOut();
    fade_ = fade;
    startFrames();
}

double TrayWindow::presentedAlpha() const {
    if (fade_) {
        if (const auto value = fade_->valueAt(clock_->uptime())) return *value;
    }
    return alpha_;
}

void TrayWindow::viewNeedsFrames(const ui::View& view) {
    watchAnimated(view);
    startFrames();
}

void TrayWindow::startFrames() {
    if (!visible_ || framing_) return;
    if (!frames_) {
        display();
        return;
    }
    framing_ = true;
    frames_->spawn([this, alive = alive_] { return paintFrames(this, alive); });
}

void TrayWindow::watchAnimated(const ui::View& view) {
    if (std::any_of(animated_.begin(), animated_.end(), [&](const Animated& entry) { return entry.key == &view; })) return;
    animated_.push_back({view.weak_from_this(), &view, std::nullopt});
    // What the layers showed before is not known: the whole view is painted once.
    if (rootOf(view) == content_.get()) viewNeedsDisplay(view.rectInRoot(view.bounds()));
}

void TrayWindow::collectAnimationDamage(core::UptimePoint now) {
    for (auto entry = animated_.begin(); entry != animated_.end();) {
        const auto view = entry->view.lock();
        const bool shown = view && rootOf(*view) == content_.get();
        std::optional<ui::Rect> box;
        if (shown) {
            if (const auto local = view->layerPaintBox(now)) {
                // A pixel more: smoothed edges of turned and scaled pictures.
                const ui::Rect inRoot = view->rectInRoot({local->x - 1, local->y - 1, local->width + 2, local->height + 2});
                if (!inRoot.empty()) box = inRoot;
            }
        }
        // Where the layers were and where they are now.
        if (entry->painted) viewNeedsDisplay(*entry->painted);
        if (box) viewNeedsDisplay(*box);
        entry->painted = box;
        if (shown && view->layerAnimating(now)) {
            ++entry;
        } else {
            entry = animated_.erase(entry);
        }
    }
}

void TrayWindow::viewNeedsDisplay(ui::Rect rect) noexcept {
    rect = pixelsAround(rect).intersection({0, 0, std::floor(frame_.width), std::floor(frame_.height)});
    if (rect.empty()) return;
    for (std::size_t i = 0; i < damageCount_; ++i) {
        if (damage_[i].united(rect) == damage_[i]) return;
    }
    if (damageCount_ == kDamageSlots) {
        // Too many pieces: one rectangle around them all.
        for (std::size_t i = 1; i < damageCount_; ++i) damage_[0] = damage_[0].united(damage_[i]);
        damageCount_ = 1;
    }
    damage_[damageCount_++] = rect;
}

void TrayWindow::damageAll() noexcept {
    damageCount_ = 0;
    viewNeedsDisplay({0, 0, frame_.width, frame_.height});
}

core::asio::awaitable<void> TrayWindow::paintFrames(TrayWindow* window, std::shared_ptr<bool> alive) {
    // The loop may start only after the window has gone: nothing of it is touched before this check.
    if (!*alive) co_return;
    const core::Timer timer(*window->clock_, core::TimeBase::uptime);
    for (;;) {
        if (!*alive) co_return;
        window->display();
        if (!window->visible_ || !window->animating()) break;
        co_await timer.wait(kFrameInterval);
    }
    window->framing_ = false;
}

void TrayWindow::hide() {
    if (!visible_) return;
    XUnmapWindow(x_->display, x_->window);
    visible_ = false;
    XFlush(x_->display);
}

std::optional<ui::Point> TrayWindow::pointerOnScreen() const {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    const Bool same = XQueryPointer(x_->display, DefaultRootWindow(x_->display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    const_cast<TrayWindow*>(this)->drainLater();
    if (!same) return std::nullopt;
    return ui::Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

ui::Size TrayWindow::screenSize() const {
    const int screen = DefaultScreen(x_->display);
    return {static_cast<double>(DisplayWidth(x_->display, screen)), static_cast<double>(DisplayHeight(x_->display, screen))};
}

bool TrayWindow::grabPointer() {
    if (!visible_) return false;
    const unsigned int mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask;
    const int result = XGrabPointer(x_->display, x_->window, True, mask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XFlush(x_->display);
    drainLater();
    return result == GrabSuccess;
}

std::uint64_t TrayWindow::windowNumber() const noexcept { return x_->window; }

int TrayWindow::connectionFd() const noexcept { return ConnectionNumber(x_->display); }

void TrayWindow::drainLater() {
    // A large image that fills the connection's buffer, or any reply waited for, makes Xlib read what the
    // server sent meanwhile; the connection then stays quiet although events wait.
    if (!executor_ || drainPosted_ || XEventsQueued(x_->display, QueuedAlready) == 0) return;
    drainPosted_ = true;
    core::asio::post(*executor_, [this, alive = alive_] {
        if (!*alive) return;
        drainPosted_ = false;
        processPendingEvents();
    });
}

void TrayWindow::processPendingEvents() {
    while (XPending(x_->display) > 0) {
        XEvent event;
        XNextEvent(x_->display, &event);
        // The input method takes the keys of a composition.
        if (XFilterEvent(&event, None)) continue;
        if (event.type == KeyPress) {
            typedKey(event);
        } else if (event.type == Expose) {
            // The server lost part of the window: the drawn image still has it.
            const ui::Rect lost{static_cast<double>(event.xexpose.x), static_cast<double>(event.xexpose.y),
                                static_cast<double>(event.xexpose.width), static_cast<double>(event.xexpose.height)};
            if (x_->backBuffer && paintedAlpha_ >= 0) {
                present({lost});
            } else {
                viewNeedsDisplay(lost);
                if (event.xexpose.count == 0) display();
            }
        } else if (event.type == MotionNotify) {
            pointerMoved({static_cast<double>(event.xmotion.x), static_cast<double>(event.xmotion.y)});
        } else if (event.type == EnterNotify) {
            pointerMoved({static_cast<double>(event.xcrossing.x), static_cast<double>(event.xcrossing.y)});
        } else if (event.type == LeaveNotify) {
            pointerLeft();
        } else if (event.type == ButtonPress && event.xbutton.button >= Button4 && event.xbutton.button <= Button4 + 3) {
            // The wheel's clicks come as presses (and releases, which say nothing more). Shift turns the
            // vertical wheel sideways, as on the desktop the panel was made for.
            const unsigned button = event.xbutton.button;
            double deltaX = button == Button4 + 2 ? -1 : button == Button4 + 3 ? 1 : 0;
            double deltaY = button == Button4 ? -1 : button == Button5 ? 1 : 0;
            if ((event.xbutton.state & ShiftMask) && deltaX == 0) std::swap(deltaX, deltaY);
            scrollWheel({static_cast<double>(event.xbutton.x), static_cast<double>(event.xbutton.y)}, deltaX, deltaY);
        } else if (event.type == ButtonPress && event.xbutton.button == Button1) {
            buttonPressed({static_cast<double>(event.xbutton.x), static_cast<double>(event.xbutton.y)});
        } else if (event.type == ButtonRelease && event.xbutton.button == Button1) {
            buttonReleased({static_cast<double>(event.xbutton.x), static_cast<double>(event.xbutton.y)});
        }
    }
}

void TrayWindow::display() {
    lastPainted_.clear();
    if (!visible_ || !content_ || frame_.empty()) return;
    const int width = static_cast<int>(frame_.width), height = static_cast<int>(frame_.height);
    if (width <= 0 || height <= 0) return;
    if (!x_->windowSurface) {
        x_->windowSurface = cairo_xlib_surface_create(x_->display, x_->window, x_->visual, width, height);
        if (!x_->device) x_->device = cairo_device_reference(cairo_surface_get_device(x_->windowSurface));
    } else if (x_->windowSize != std::pair{width, height}) {
        cairo_xlib_surface_set_size(x_->windowSurface, width, height);
    }
    x_->windowSize = {width, height};
    paint();
    present(lastPainted_);
    drainLater();
}

void TrayWindow::paint() {
    lastPainted_.clear();
    if (!content_ || frame_.empty()) return;
    const int width = static_cast<int>(frame_.width), height = static_cast<int>(frame_.height);
    if (width <= 0 || height <= 0) return;
    if (!x_->backBuffer || cairo_image_surface_get_width(x_->backBuffer) != width ||
        cairo_image_surface_get_height(x_->backBuffer) != height) {
        if (x_->backBuffer) cairo_surface_destroy(x_->backBuffer);
        x_->backBuffer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        damageAll();
    }
    const core::UptimePoint now = clock_->uptime();
    collectAnimationDamage(now);
    const double alpha = presentedAlpha();
    if (alpha != paintedAlpha_) damageAll();
    // Laying out while drawing may move views outside what is drawn: those parts are drawn in a second
    // round (a third at most, should that move more).
    for (int round = 0; round < 3 && damageCount_ > 0; ++round) {
        const std::vector<ui::Rect> parts(damage_.begin(), damage_.begin() + static_cast<std::ptrdiff_t>(damageCount_));
        damageCount_ = 0;
        ui::Rect around = parts.front();
        cairo_t* context = cairo_create(x_->backBuffer);
        for (const ui::Rect& part : parts) {
            cairo_rectangle(context, part.x, part.y, part.width, part.height);
            around = around.united(part);
        }
        cairo_clip(context);
        cairo_set_operator(context, CAIRO_OPERATOR_CLEAR);
        cairo_paint(context);
        cairo_set_operator(context, CAIRO_OPERATOR_OVER);
        if (alpha < 1) cairo_push_group(context);
        content_->render(context, now, around);
        if (alpha < 1) {
            cairo_pop_group_to_source(context);
            cairo_paint_with_alpha(context, alpha);
        }
        cairo_destroy(context);
        lastPainted_.insert(lastPainted_.end(), parts.begin(), parts.end());
    }
    damageCount_ = 0;
    paintedAlpha_ = alpha;
    cairo_surface_flush(x_->backBuffer);
    // The new outline goes with the new pixels.
    if (shapedToContent_ && !lastPainted_.empty()) applyShape();
}

void TrayWindow::setShapedToContent(bool shaped) {
    int eventBase = 0, errorBase = 0;
    if (shaped && !XShapeQueryExtension(x_->display, &eventBase, &errorBase)) shaped = false;
    if (shaped == shapedToContent_) return;
    shapedToContent_ = shaped;
    x_->shape.reset();
    if (shaped) {
        damageAll();
        display();
    } else {
        // The whole rectangle again.
        XShapeCombineMask(x_->display, x_->window, ShapeBounding, 0, 0, None, ShapeSet);
        XFlush(x_->display);
    }
}

void TrayWindow::applyShape() {
    if (!x_->backBuffer) return;
    const int width = cairo_image_surface_get_width(x_->backBuffer);
    const int height = cairo_image_surface_get_height(x_->backBuffer);
    const int stride = cairo_image_surface_get_stride(x_->backBuffer);
    const unsigned char* data = cairo_image_surface_get_data(x_->backBuffer);
    // Rows of runs of pixels at least half covered, rows alike joined into one band.
    std::vector<XRectangle> rectangles;
    std::vector<std::pair<int, int>> band, row;
    int bandTop = 0;
    const auto closeBand = [&](int bottom) {
        for (const auto& [from, to] : band)
            rectangles.push_back({static_cast<short>(from), static_cast<short>(bandTop), static_cast<unsigned short>(to - from),
                                  static_cast<unsigned short>(bottom - bandTop)});
    };
    for (int y = 0; y < height; ++y) {
        row.clear();
        const auto* pixels = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width;) {
            while (x < width && (pixels[x] >> 24) < 0x80) ++x;
            const int from = x;
            while (x < width && (pixels[x] >> 24) >= 0x80) ++x;
            if (x > from) row.emplace_back(from, x);
        }
        if (row != band) {
            closeBand(y);
            band.swap(row);
            bandTop = y;
        }
    }
    closeBand(height);
    const auto same = [](const XRectangle& a, const XRectangle& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    if (x_->shape && std::equal(rectangles.begin(), rectangles.end(), x_->shape->begin(), x_->shape->end(), same)) return;
    XShapeCombineRectangles(x_->display, x_->window, ShapeBounding, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()),
                            ShapeSet, YXBanded);
    x_->shape = std::move(rectangles);
}

void TrayWindow::present(const std::vector<ui::Rect>& parts) {
    if (parts.empty() || !x_->windowSurface || !x_->backBuffer) return;
    cairo_t* context = cairo_create(x_->windowSurface);
    cairo_set_operator(context, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(context, x_->backBuffer, 0, 0);
    for (const ui::Rect& part : parts) {
        cairo_rectangle(context, part.x, part.y, part.width, part.height);
        cairo_fill(context);
    }
    cairo_destroy(context);
    cairo_surface_flush(x_->windowSurface);
    XFlush(x_->display);
}

}  // namespace lumorra::tray
