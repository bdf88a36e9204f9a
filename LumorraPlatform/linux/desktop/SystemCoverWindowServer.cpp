#include "LumorraPlatform/desktop/SystemCoverWindowServer.h"

#include "linux/support/GSettingsKeys.h"
#include "linux/support/X11WorkArea.h"
#include "linux/support/XlibDisplays.h"
#include "linux/capture/X11Screen.h"
#include "linux/input/XTestDevices.h"
#include "linux/input/XTestInjectionRecord.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <utility>

namespace lumorra::platform {

namespace {

bool sameFrame(const PlatformRect& a, const PlatformRect& b) { return a == b; }

int fontconfigWeight(int weight) {
    if (weight <= 300) return FC_WEIGHT_LIGHT;
    if (weight <= 400) return FC_WEIGHT_REGULAR;
    if (weight <= 500) return FC_WEIGHT_MEDIUM;
    if (weight <= 600) return FC_WEIGHT_DEMIBOLD;
    return FC_WEIGHT_BOLD;
}

// Render colours are premultiplied.
XRenderColor renderColor(const CoverColor& color) {
    const auto channel = [&](double value) {
        return static_cast<unsigned short>(std::lround(std::clamp(value * color.alpha, 0.0, 1.0) * 65535));
    };
    return {channel(color.red), channel(color.green), channel(color.blue),
            static_cast<unsigned short>(std::lround(std::clamp(color.alpha, 0.0, 1.0) * 65535))};
}

int pixels(double value) { return static_cast<int>(std::lround(value)); }

void fillRoundedRect(Display* d, Drawable target, GC gc, double x, double y, double width, double height, double radius) {
    if (width <= 0 || height <= 0) return;
    const double r = std::clamp(radius, 0.0, std::min(width, height) / 2);
    const int ix = pixels(x), iy = pixels(y), iw = pixels(width), ih = pixels(height), ir = pixels(r), diameter = 2 * ir;
    XFillRectangle(d, target, gc, ix + ir, iy, static_cast<unsigned>(std::max(0, iw - diameter)), static_cast<unsigned>(ih));
    XFillRectangle(d, target, gc, ix, iy + ir, static_cast<unsigned>(iw), static_cast<unsigned>(std::max(0, ih - diameter)));
    if (ir <= 0) return;
    const unsigned side = static_cast<unsigned>(diameter);
    XFillArc(d, target, gc, ix, iy, side, side, 90 * 64, 90 * 64);
    XFillArc(d, target, gc, ix + iw - diameter, iy, side, side, 0, 90 * 64);
    XFillArc(d, target, gc, ix, iy + ih - diameter, side, side, 180 * 64, 90 * 64);
    XFillArc(d, target, gc, ix + iw - diameter, iy + ih - diameter, side, side, 270 * 64, 90 * 64);
}

}  // namespace

struct SystemCoverWindowServer::State {
    struct PanelState {
        Window window = 0;
        double alpha = 0;
        std::vector<CoverButton> buttons;
        std::function<void(CoverPress)> pressed;
        std::optional<CoverPress> pressing;  // the button a left press began on, with that press's mark
    };
    struct ViewState {
        Window parent = 0;
        Window window = 0;
        std::string text;
        std::optional<double> bottomInset;
        std::optional<CoverDrawing> drawing;
    };

    Display* display = nullptr;
    core::asio::any_io_executor main;
    const core::Clock* clock = nullptr;
    std::map<Panel, PanelState> panels;
    std::map<View, ViewState> views;
    std::uint64_t next = 0;
    int rrEvent = 0;
    std::function<void()> screenChanged;
    std::unique_ptr<core::asio::posix::stream_descriptor> stream;
    Atom netWmName = 0, utf8 = 0, netWmPid = 0, netWmOpacity = 0;
    int xiOpcode = 0;  // 0: no XInput2, so no presses
    std::set<int> xtestDevices;
    std::map<std::pair<long, int>, XftFont*> fonts;  // by (size in quarter points, weight); null: none

    Window root() const { return DefaultRootWindow(display); }

    XftFont* font(double size, int weight) {
        const auto key = std::make_pair(std::lround(size * 4), weight);
        if (const auto found = fonts.find(key); found != fonts.end()) return found->second;
        XftFont* opened = XftFontOpen(display, DefaultScreen(display), XFT_FAMILY, XftTypeString, "sans-serif",
                                      XFT_PIXEL_SIZE, XftTypeDouble, size, XFT_WEIGHT, XftTypeInteger,
                                      fontconfigWeight(weight), nullptr);
        fonts.emplace(key, opened);
        return opened;
    }

    void placeView(ViewState& view) {
        XWindowAttributes parent;
        if (!XGetWindowAttributes(display, view.parent, &parent)) return;
        if (view.drawing) {
            const int width = std::max(1, std::min(parent.width, static_cast<int>(std::ceil(view.drawing->width))));
            const int height = std::max(1, std::min(parent.height, static_cast<int>(std::ceil(view.drawing->height))));
            XMoveResizeWindow(display, view.window, (parent.width - width) / 2, (parent.height - height) / 2,
                              static_cast<unsigned>(width), static_cast<unsigned>(height));
            return;
        }
        const int width = std::max(1, std::min(parent.width - 48, static_cast<int>(view.text.size()) * 6 + 8));
        const int height = 16;
        const int x = (parent.width - width) / 2;
        const int y = view.bottomInset ? parent.height - static_cast<int>(*view.bottomInset) - height
                                       : (parent.height - height) / 2;
        XMoveResizeWindow(display, view.window, x, y, static_cast<unsigned>(width), height);
    }
    // Painted once into the view's background, which the server shows on every expose: texts through
    // Xft, shapes drawn into a one-bit mask and laid over in their colour.
    void paint(const ViewState& view) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, view.window, &attributes)) return;
        const auto width = static_cast<unsigned>(attributes.width), height = static_cast<unsigned>(attributes.height);
        const int screen = DefaultScreen(display);
        Visual* visual = DefaultVisual(display, screen);
        XRenderPictFormat* format = XRenderFindVisualFormat(display, visual);
        XRenderPictFormat* maskFormat = XRenderFindStandardFormat(display, PictStandardA1);
        if (!format || !maskFormat) return;
        const Pixmap canvas = XCreatePixmap(display, view.window, width, height, static_cast<unsigned>(DefaultDepth(display, screen)));
        const Picture target = XRenderCreatePicture(display, canvas, format, 0, nullptr);
        const XRenderColor black{0, 0, 0, 0xFFFF};
        XRenderFillRectangle(display, PictOpSrc, target, &black, 0, 0, width, height);
        const Pixmap maskPixmap = XCreatePixmap(display, view.window, width, height, 1);
        const Picture mask = XRenderCreatePicture(display, maskPixmap, maskFormat, 0, nullptr);
        GC gc = XCreateGC(display, maskPixmap, 0, nullptr);
        XftDraw* xft = XftDrawCreate(display, canvas, visual, DefaultColormap(display, screen));

        const auto lay = [&](const CoverColor& color, const auto& shape) {
            XSetForeground(display, gc, 0);
            XFillRectangle(display, maskPixmap, gc, 0, 0, width, height);
            XSetForeground(display, gc, 1);
            shape();
            const XRenderColor fill = renderColor(color);
            const Picture solid = XRenderCreateSolidFill(display, &fill);
            XRenderComposite(display, PictOpOver, solid, mask, target, 0, 0, 0, 0, 0, 0, width, height);
            XRenderFreePicture(display, solid);
        };
        for (const auto& item : view.drawing->items) {
            if (const auto* text = std::get_if<CoverText>(&item)) {
                XftFont* face = font(text->size, text->weight);
                if (!face || !xft) continue;
                XftColor color{};
                color.color = renderColor(text->color);
                const double lineHeight = 1.2 * text->size;
                const double baseline = text->y + (lineHeight - (face->ascent + face->descent)) / 2 + face->ascent;
                XftDrawStringUtf8(xft, &color, face, pixels(text->x), pixels(baseline),
                                  reinterpret_cast<const FcChar8*>(text->text.data()), static_cast<int>(text->text.size()));
            } else if (const auto* rect = std::get_if<CoverRoundedRect>(&item)) {
                const auto& r = rect->rect;
                if (rect->fill)
                    lay(*rect->fill, [&] { fillRoundedRect(display, maskPixmap, gc, r.x, r.y, r.width, r.height, rect->radius); });
                if (rect->stroke && rect->lineWidth > 0)
                    lay(*rect->stroke, [&] {
                        const double inset = rect->lineWidth;
                        fillRoundedRect(display, maskPixmap, gc, r.x, r.y, r.width, r.height, rect->radius);
                        XSetForeground(display, gc, 0);
                        fillRoundedRect(display, maskPixmap, gc, r.x + inset, r.y + inset, r.width - 2 * inset,
                                        r.height - 2 * inset, rect->radius - inset);
                        XSetForeground(display, gc, 1);
                    });
            } else if (const auto* arc = std::get_if<CoverArc>(&item)) {
                lay(arc->color, [&] {
                    XSetLineAttributes(display, gc, static_cast<unsigned>(std::max(1, pixels(arc->lineWidth))), LineSolid,
                                       arc->roundCaps ? CapRound : CapButt, JoinRound);
                    const int side = pixels(2 * arc->radius);
                    // X counts from three o'clock, counter-clockwise, in 64ths of a degree.
                    XDrawArc(display, maskPixmap, gc, pixels(arc->centerX - arc->radius), pixels(arc->centerY - arc->radius),
                             static_cast<unsigned>(side), static_cast<unsigned>(side), pixels((90 - arc->startDegrees) * 64),
                             -pixels(arc->sweepDegrees * 64));
                });
            }
        }
        if (xft) XftDrawDestroy(xft);
        XFreeGC(display, gc);
        XRenderFreePicture(display, mask);
        XFreePixmap(display, maskPixmap);
        XRenderFreePicture(display, target);
        XSetWindowBackgroundPixmap(display, view.window, canvas);
        XFreePixmap(display, canvas);  // the window keeps it
        XClearWindow(display, view.window);
    }

    void draw(const ViewState& view) {
        if (view.drawing) return;  // the server shows its background
        GC gc = XCreateGC(display, view.window, 0, nullptr);
        XSetForeground(display, gc, 0x6b6b6b);  // white at 0.42 over black
        XClearWindow(display, view.window);
        XDrawString(display, view.window, gc, 4, 12, view.text.c_str(), static_cast<int>(view.text.size()));
        XFreeGC(display, gc);
    }

    PanelState* panelOf(Window window) {
        for (auto& [id, panel] : panels)
            if (panel.window == window) return &panel;
        return nullptr;
    }

    // Left presses and releases on clickable panels: a press released inside the button it began on
    // is reported, with the mark the press carried.
    void pointerEvent(int type, const XIDeviceEvent& event) {
        if (event.detail != 1) return;
        PanelState* panel = panelOf(event.event);
        if (!panel) return;
        const auto hit = [&]() -> std::optional<int> {
            for (const auto& button : panel->buttons) {
                const auto& r = button.rect;
                if (event.event_x >= r.x && event.event_x < r.x + r.width && event.event_y >= r.y &&
                    event.event_y < r.y + r.height)
                    return button.tag;
            }
            return std::nullopt;
        }();
        if (type == XI_ButtonPress) {
            panel->pressing.reset();
            if (!hit) return;
            std::int64_t mark = 0;
            if (xtestDevices.contains(event.sourceid)) {
                const double now = std::chrono::duration<double>(clock->uptime().time_since_epoch()).count();
                mark = x11::XTestInjectionRecord::find(x11::XTestInjectionRecord::Kind::buttonPress, 1, now).value_or(0);
            }
            panel->pressing = CoverPress{*hit, mark};
            return;
        }
        const auto began = std::exchange(panel->pressing, std::nullopt);
        if (!began || hit != began->tag || !panel->pressed) return;
        // Posted, so the handler may take the panel down.
        core::asio::post(main, [pressed = panel->pressed, press = *began] { pressed(press); });
    }

    void readEvents() {
        while (display && XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (xiOpcode && event.xcookie.type == GenericEvent && event.xcookie.extension == xiOpcode) {
                if (XGetEventData(display, &event.xcookie)) {
                    const int type = event.xcookie.evtype;
                    if (type == XI_ButtonPress || type == XI_ButtonRelease)
                        pointerEvent(type, *static_cast<const XIDeviceEvent*>(event.xcookie.data));
                    XFreeEventData(display, &event.xcookie);
                }
            } else if (event.type == Expose) {
                for (const auto& [id, view] : views)
                    if (view.window == event.xexpose.window) draw(view);
            } else if (rrEvent && event.type == rrEvent + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                if (screenChanged) screenChanged();
            }
        }
    }
    void waitForEvents(std::weak_ptr<State> weak) {
        if (!stream) return;
        stream->async_wait(core::asio::posix::stream_descriptor::wait_read, [weak](const boost::system::error_code& error) {
            auto state = weak.lock();
            if (!state || error) return;
            state->readEvents();
            state->waitForEvents(weak);
        });
    }
};

SystemCoverWindowServer::SystemCoverWindowServer(std::string displayName, core::asio::any_io_executor main,
                                                 const core::Clock& clock)
    : state_(std::make_shared<State>()) {
    x11::XErrors::install();
    state_->main = std::move(main);
    state_->clock = &clock;
    state_->display = xlib::openDisplay(displayName.c_str());
    if (!state_->display) return;
    state_->netWmName = XInternAtom(state_->display, "_NET_WM_NAME", False);
    state_->utf8 = XInternAtom(state_->display, "UTF8_STRING", False);
    state_->netWmPid = XInternAtom(state_->display, "_NET_WM_PID", False);
    state_->netWmOpacity = XInternAtom(state_->display, "_NET_WM_WINDOW_OPACITY", False);
    int error = 0;
    if (!XRRQueryExtension(state_->display, &state_->rrEvent, &error)) state_->rrEvent = 0;
    int xiEvent = 0, major = 2, minor = 0;
    if (XQueryExtension(state_->display, "XInputExtension", &state_->xiOpcode, &xiEvent, &error) &&
        XIQueryVersion(state_->display, &major, &minor) == Success) {
        state_->xtestDevices = x11::xtestDevices(state_->display);
    } else {
        state_->xiOpcode = 0;
    }
    // The connection's socket stays Xlib's: the stream only waits for it to become readable.
    state_->stream = std::make_unique<core::asio::posix::stream_descriptor>(state_->main, ::dup(ConnectionNumber(state_->display)));
    state_->waitForEvents(state_);
}

SystemCoverWindowServer::~SystemCoverWindowServer() {
    if (state_->stream) {
        state_->stream->cancel();
        state_->stream.reset();
    }
    if (!state_->display) return;
    for (const auto& [panel, state] : state_->panels) XDestroyWindow(state_->display, state.window);
    for (const auto& [key, font] : state_->fonts)
        if (font) XftFontClose(state_->display, font);
    xlib::closeDisplay(state_->display);
    state_->display = nullptr;
}

std::vector<CoverScreen> SystemCoverWindowServer::screens() {
    return activeDisplays().value_or(std::vector<CoverScreen>{});
}

std::optional<std::vector<CoverScreen>> SystemCoverWindowServer::activeDisplays() {
    if (!state_->display) return std::nullopt;
    std::vector<CoverScreen> result;
    for (const auto& monitor : x11::monitors(state_->display)) {
        CoverScreen screen{monitor.display.displayID, monitor.display.frame, std::nullopt};
        for (const auto& earlier : result)
            if (!earlier.mirrorOf && sameFrame(earlier.frame, screen.frame)) {
                screen.mirrorOf = earlier.id;
                break;
            }
        result.push_back(screen);
    }
    return result;
}

PlatformRect SystemCoverWindowServer::visibleFrame(const CoverScreen& screen) {
    if (!state_->display) return screen.frame;
    const auto area = x11::workArea(state_->display);
    return area ? x11::intersection(screen.frame, *area) : screen.frame;
}

bool SystemCoverWindowServer::reduceMotion() { return detail::gnomeReducesMotion(); }

CoverWindowServer::Panel SystemCoverWindowServer::createPanel(const std::string& title, const PlatformRect& frame) {
    const Panel panel = createClickablePanel(title, frame);
    const Window window = state_->panels.at(panel).window;
    if (window) {
        XShapeCombineRectangles(state_->display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);  // click-through
        XFlush(state_->display);
    }
    return panel;
}

CoverWindowServer::Panel SystemCoverWindowServer::createClickablePanel(const std::string& title, const PlatformRect& frame) {
    const Panel panel = ++state_->next;
    if (!state_->display) {
        state_->panels[panel] = {};
        return panel;
    }
    Display* d = state_->display;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
    const Window window = XCreateWindow(
        d, state_->root(), static_cast<int>(frame.x), static_cast<int>(frame.y),
        static_cast<unsigned>(std::max(1.0, frame.width)), static_cast<unsigned>(std::max(1.0, frame.height)), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XStoreName(d, window, title.c_str());
    XChangeProperty(d, window, state_->netWmName, state_->utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    // Window lists know a window's program by this; without it other processes cannot tell our covers.
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d, window, state_->netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XFlush(d);
    state_->panels[panel].window = window;
    return panel;
}

void SystemCoverWindowServer::setButtons(Panel panel, std::vector<CoverButton> buttons,
                                         std::function<void(CoverPress)> pressed) {
    auto& state = state_->panels.at(panel);
    state.buttons = std::move(buttons);
    state.pressed = std::move(pressed);
    state.pressing.reset();
    if (!state.window || !state_->xiOpcode) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_ButtonPress);
    XISetMask(bits, XI_ButtonRelease);
    XIEventMask selection{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(state_->display, state.window, &selection, 1);
    XFlush(state_->display);
}

void SystemCoverWindowServer::setBackground(Panel panel, const CoverColor& color) {
    const auto& state = state_->panels.at(panel);
    if (!state.window) return;
    // A TrueColor visual of 24 bits; the colour is laid over black by its alpha.
    const auto channel = [&](double value) {
        return static_cast<unsigned long>(std::lround(std::clamp(value * color.alpha, 0.0, 1.0) * 255));
    };
    XSetWindowBackground(state_->display, state.window,
                         (channel(color.red) << 16) | (channel(color.green) << 8) | channel(color.blue));
    XClearWindow(state_->display, state.window);
    XFlush(state_->display);
}

PlatformRect SystemCoverWindowServer::frame(Panel panel) {
    const auto& state = state_->panels.at(panel);
    if (!state.window) return {};
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(state_->display, state.window, &attributes)) return {};
    return {double(attributes.x), double(attributes.y), double(attributes.width), double(attributes.height)};
}

void SystemCoverWindowServer::setFrame(Panel panel, const PlatformRect& frame) {
    const auto& state = state_->panels.at(panel);
    if (!state.window) return;
    XMoveResizeWindow(state_->display, state.window, static_cast<int>(frame.x), static_cast<int>(frame.y),
                      static_cast<unsigned>(std::max(1.0, frame.width)), static_cast<unsigned>(std::max(1.0, frame.height)));
    for (auto& [id, view] : state_->views)
        if (view.parent == state.window) state_->placeView(view);
    XFlush(state_->display);
}

double SystemCoverWindowServer::alpha(Panel panel) { return state_->panels.at(panel).alpha; }

void SystemCoverWindowServer::setAlpha(Panel panel, double alpha) {
    auto& state = state_->panels.at(panel);
    state.alpha = std::clamp(alpha, 0.0, 1.0);
    if (!state.window) return;
    if (state.alpha > 0 && state.alpha < 1) {
        const unsigned long opacity = static_cast<unsigned long>(std::lround(state.alpha * 0xFFFFFFFFu));
        XChangeProperty(state_->display, state.window, state_->netWmOpacity, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&opacity), 1);
    } else {
        XDeleteProperty(state_->display, state.window, state_->netWmOpacity);
    }
    if (state.alpha > 0)
        XMapRaised(state_->display, state.window);
    else
        XUnmapWindow(state_->display, state.window);
    XFlush(state_->display);
}

void SystemCoverWindowServer::orderFront(Panel panel) {
    const auto& state = state_->panels.at(panel);
    if (!state.window) return;
    if (state.alpha > 0)
        XMapRaised(state_->display, state.window);
    else
        XRaiseWindow(state_->display, state.window);
    XFlush(state_->display);
}

void SystemCoverWindowServer::orderOut(Panel panel) {
    const auto& state = state_->panels.at(panel);
    if (!state.window) return;
    XUnmapWindow(state_->display, state.window);
    XFlush(state_->display);
}

void SystemCoverWindowServer::destroy(Panel panel) {
    const auto found = state_->panels.find(panel);
    if (found == state_->panels.end()) return;
    if (found->second.window) {
        for (auto it = state_->views.begin(); it != state_->views.end();)
            it = it->second.parent == found->second.window ? state_->views.erase(it) : std::next(it);
        XDestroyWindow(state_->display, found->second.window);
        XFlush(state_->display);
    }
    state_->panels.erase(found);
}

std::int64_t SystemCoverWindowServer::windowNumber(Panel panel) {
    return static_cast<std::int64_t>(state_->panels.at(panel).window);
}

std::int64_t SystemCoverWindowServer::level(Panel) { return overrideRedirectLevel; }

std::optional<CoverWindowInfo> SystemCoverWindowServer::windowInfo(std::int64_t number) {
    Display* d = state_->display;
    if (!d || number <= 0) return std::nullopt;
    const auto window = static_cast<Window>(number);
    XWindowAttributes attributes;
    const Status got = XGetWindowAttributes(d, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    const bool translated = got && XTranslateCoordinates(d, window, state_->root(), 0, 0, &x, &y, &child);
    if (x11::XErrors::take(d) != 0 || !got) return std::nullopt;
    CoverWindowInfo info;
    info.onScreen = attributes.map_state == IsViewable;
    if (translated) info.bounds = PlatformRect{double(x), double(y), double(attributes.width), double(attributes.height)};
    return info;
}

std::optional<std::vector<CoverWindowEntry>> SystemCoverWindowServer::windowsAbove(std::int64_t number) {
    Display* d = state_->display;
    if (!d) return std::nullopt;
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, state_->root(), &rootReturn, &parent, &children, &count)) return std::nullopt;
    std::vector<Window> stack(children, children + count);  // bottom to top
    if (children) XFree(children);
    std::vector<CoverWindowEntry> above;
    bool passed = false;
    for (const Window window : stack) {
        if (!passed) {
            passed = window == static_cast<Window>(number);
            continue;
        }
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, window, &attributes) || attributes.map_state != IsViewable) continue;
        CoverWindowEntry entry;
        entry.number = static_cast<std::int64_t>(window);
        entry.layer = attributes.override_redirect ? overrideRedirectLevel : 0;
        entry.bounds = PlatformRect{double(attributes.x), double(attributes.y), double(attributes.width),
                                    double(attributes.height)};
        char* name = nullptr;
        if (XFetchName(d, window, &name) && name) {
            entry.name = std::string(name);
            XFree(name);
        }
        above.insert(above.begin(), entry);  // nearest first
    }
    x11::XErrors::take(d);  // windows that went away meanwhile are simply left out
    if (!passed) return std::vector<CoverWindowEntry>{};
    return above;
}

std::unique_ptr<CoverWindowServer::Observation> SystemCoverWindowServer::observeScreens(std::function<void()> changed) {
    struct Ends final : Observation {
        explicit Ends(std::weak_ptr<State> state) : state(std::move(state)) {}
        ~Ends() override {
            if (auto held = state.lock()) held->screenChanged = nullptr;
        }
        std::weak_ptr<State> state;
    };
    state_->screenChanged = std::move(changed);
    if (state_->display && state_->rrEvent) {
        XRRSelectInput(state_->display, state_->root(), RRScreenChangeNotifyMask);
        XFlush(state_->display);
    }
    return std::make_unique<Ends>(state_);
}

std::optional<CoverWindowServer::View> SystemCoverWindowServer::addTextView(Panel panel, const std::string& text,
                                                                            std::optional<double> bottomInset) {
    const auto& owner = state_->panels.at(panel);
    if (!owner.window) return std::nullopt;
    Display* d = state_->display;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
    attributes.event_mask = ExposureMask;
    const Window window = XCreateWindow(d, owner.window, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixel | CWEventMask, &attributes);
    const View view = ++state_->next;
    auto& state = state_->views[view] = State::ViewState{owner.window, window, text, bottomInset, std::nullopt};
    state_->placeView(state);
    XMapWindow(d, window);
    XFlush(d);
    return view;
}

double SystemCoverWindowServer::textWidth(const std::string& text, double size, int weight) {
    XftFont* face = state_->display ? state_->font(size, weight) : nullptr;
    if (!face) return CoverWindowServer::textWidth(text, size, weight);
    XGlyphInfo extents{};
    XftTextExtentsUtf8(state_->display, face, reinterpret_cast<const FcChar8*>(text.data()), static_cast<int>(text.size()),
                       &extents);
    return extents.xOff;
}

std::optional<CoverWindowServer::View> SystemCoverWindowServer::addDrawingView(Panel panel, const CoverDrawing& drawing) {
    auto view = addTextView(panel, std::string(), std::nullopt);
    if (view) setDrawing(*view, drawing);
    return view;
}

void SystemCoverWindowServer::setDrawing(View view, const CoverDrawing& drawing) {
    const auto found = state_->views.find(view);
    if (found == state_->views.end()) return;
    found->second.drawing = drawing;
    state_->placeView(found->second);
    state_->paint(found->second);
    XFlush(state_->display);
}

void SystemCoverWindowServer::setText(View view, const std::string& text) {
    const auto found = state_->views.find(view);
    if (found == state_->views.end()) return;
    found->second.text = text;
    state_->placeView(found->second);
    state_->draw(found->second);
    XFlush(state_->display);
}

void SystemCoverWindowServer::animateAlpha(View view, double alpha, double) {
    // Without a compositor there is no fading: the view shows or goes at once.
    const auto found = state_->views.find(view);
    if (found == state_->views.end()) return;
    if (alpha > 0)
        XMapWindow(state_->display, found->second.window);
    else
        XUnmapWindow(state_->display, found->second.window);
    XFlush(state_->display);
}

void SystemCoverWindowServer::removeView(View view) {
    const auto found = state_->views.find(view);
    if (found == state_->views.end()) return;
    XDestroyWindow(state_->display, found->second.window);
    XFlush(state_->display);
    state_->views.erase(found);
}

}  // namespace lumorra::platform
