/*
 * Opens a fixed-size, centred dialog window on X11 and draws text and filled rectangles in it with
 * Xft. open() has to succeed before anything is measured or drawn, since it sets up the display,
 * the fonts and the drawing surface. Events are selected here but read by the caller, who also
 * decides when to draw. A paragraph is wrapped by measuring words, then drawn line by line.
 */
#include "linux/desktop/X11AlertWindow.h"

#include "linux/capture/X11Screen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace lumorra::platform::x11 {

namespace {

constexpr double titleSize = 15;
constexpr double bodySize = 12.5;

// Sizes are in pixels, so the text does not grow with the screen's dpi while the window stays
// fixed. The caller closes the font.
XftFont* openFace(Display* display, double size, int weight) {
    return XftFontOpen(display, DefaultScreen(display), XFT_FAMILY, XftTypeString, "sans-serif", XFT_PIXEL_SIZE,
                       XftTypeDouble, size, XFT_WEIGHT, XftTypeInteger, weight, nullptr);
}

// A colour by name for one drawing; freed when it goes.
struct Colour {
    Display* display;
    XftColor value{};
    Colour(Display* d, const char* name) : display(d) {
        XftColorAllocName(display, DefaultVisual(display, DefaultScreen(display)),
                          DefaultColormap(display, DefaultScreen(display)), name, &value);
    }
    // Must name the same visual and colormap as the allocation did.
    ~Colour() {
        XftColorFree(display, DefaultVisual(display, DefaultScreen(display)), DefaultColormap(display, DefaultScreen(display)),
                     &value);
    }
};

}  // namespace

// Each part is checked because open() may have failed or not been called. The drawing surface goes
// before its window.
AlertWindow::~AlertWindow() {
    if (draw) XftDrawDestroy(draw);
    if (title) XftFontClose(display, title);
    if (body) XftFontClose(display, body);
    if (window) {
        XDestroyWindow(display, window);
        // The connection is shared and stays open, so without a flush the destroy request could
        // sit in the buffer and leave the window on screen.
        XFlush(display);
    }
}

// Returns false when there is no display, before anything is created. events is the X event mask
// for the window.
bool AlertWindow::open(const std::string& displayName, const std::string& name, int width, int height, long events) {
    // The thread's shared connection: Xft's caches outlive a closed connection, so one per alert would
    // leave them pointing at the next connection opened at the same address.
    display = threadDisplay(displayName);
    if (display == nullptr) return false;
    const int screen = DefaultScreen(display);
    const ::Window root = RootWindow(display, screen);
    // Centred across and a third of the way down: 400 by 180 on a 1920 by 1080 screen lands at
    // 760, 300. A window larger than the screen starts at 0.
    const int x = std::max(0, (DisplayWidth(display, screen) - width) / 2);
    const int y = std::max(0, (DisplayHeight(display, screen) - height) / 3);
    window = XCreateSimpleWindow(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                 BlackPixel(display, screen), WhitePixel(display, screen));
    // Selected before the window is mapped, so the first Expose is not missed.
    XSelectInput(display, window, events);
    XStoreName(display, window, name.c_str());
    // XStoreName sets the older WM_NAME property; this one declares the title as UTF-8, for names
    // beyond Latin-1.
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    // The state may be written directly while the window is unmapped; once it is mapped, changes
    // must go through the window manager.
    Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&above), 1);
    // With this protocol a click on the close button arrives as a client message. Without it the
    // window manager may cut the connection, which other windows on this thread share.
    deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XSizeHints hints{};
    // Equal minimum and maximum sizes keep the window from being resized.
    hints.flags = PMinSize | PMaxSize | PPosition;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(display, window, &hints);
    draw = XftDrawCreate(display, window, DefaultVisual(display, screen), DefaultColormap(display, screen));
    title = openFace(display, titleSize, FC_WEIGHT_BOLD);
    body = openFace(display, bodySize, FC_WEIGHT_REGULAR);
    XMapRaised(display, window);
    // Ask the window manager to bring it forward, as an application activating itself does.
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = window;
    activate.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 1;
    // Sent to the root window with these masks, because that is where the window manager listens
    // for such requests.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
    XFlush(display);
    return true;
}

int AlertWindow::advance(XftFont* face, std::string_view s) const {
    // xOff is how far the pen moves, so spaces count; the ink's width would leave out trailing
    // ones.
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display, face, reinterpret_cast<const FcChar8*>(s.data()), static_cast<int>(s.size()), &extents);
    return extents.xOff;
}

// Fills each line with as many words as fit, breaking at spaces alone. If "one two" fits and "one
// two three" does not, the result is "one two" and "three". A word wider than the limit gets a
// line to itself, uncut.
std::vector<std::string> AlertWindow::lines(XftFont* face, const std::string& s, int limit) const {
    std::vector<std::string> result;
    std::string line;
    std::size_t start = 0;
    // The equal case handles an empty string or a trailing space as one last empty word; end + 1
    // then passes the size and stops the loop.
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

// y is the baseline, not the top of the text. The colour is allocated for this one call.
void AlertWindow::text(XftFont* face, const char* color, int x, int y, std::string_view s) const {
    Colour ink(display, color);
    XftDrawStringUtf8(draw, &ink.value, face, x, y, reinterpret_cast<const FcChar8*>(s.data()), static_cast<int>(s.size()));
}

void AlertWindow::rect(const char* color, int x, int y, int width, int height) const {
    Colour fill(display, color);
    XftDrawRect(draw, &fill.value, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

// Returns the baseline after the last line, so the next paragraph can start from it. Two lines
// from 40 with a height of 18 are drawn at 40 and 58, and 76 comes back; empty text returns the
// baseline unchanged.
int AlertWindow::paragraph(XftFont* face, const std::string& s, int x, int baseline, int limit) const {
    for (const std::string& line : lines(face, s, limit)) {
        text(face, "#202020", x, baseline, line);
        baseline += face->height;
    }
    return baseline;
}

}  // namespace lumorra::platform::x11
