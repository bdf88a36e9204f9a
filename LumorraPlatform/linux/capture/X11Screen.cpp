/*
 * Reads pixels, windows and monitors from an X server for the calling thread. threadDisplay hands
 * out one connection per thread and name, replaces it once it is lost, and installs the handlers
 * that let requests fail without ending the process. grab clips an area to the screen, then either
 * copies the root window or, when windows are to be left out or singled out, composes the picture
 * window by window. Pixels reach the caller as BGRA by way of readArea and copyOpaque. Window
 * queries end with XErrors::take, so their errors aren't blamed on later work.
 */
#include "linux/capture/X11Screen.h"

#include "linux/support/XlibDisplays.h"
#include "LumorraPlatform/app/SystemRunningApplications.h"
#include "LumorraPlatform/media/RowBands.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/socket.h>
#include <sys/shm.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumorra::platform::x11 {

namespace {

// Kept per thread, like the connections. The first error since the last take is the one kept,
// since later ones are often just its consequences.
thread_local int firstError = 0;

// Xlib's default handler would end the process on a protocol error, even for a window that closes
// in the middle of a query.
int recordError(Display*, XErrorEvent* event) {
    if (firstError == 0) firstError = event->error_code;
    return 0;
}

// Connections whose server went away are never closed (closing would write to the dead socket). They
// are held here for the life of the process, so what they own stays accounted for once the thread
// that opened them has ended.
void keepLost(Display* display) {
    static std::mutex mutex;
    // Allocated and never freed, so a thread that ends late in the process's exit can still add to
    // it.
    static auto* lost = new std::vector<Display*>();
    std::scoped_lock lock(mutex);
    lost->push_back(display);
}

// Lost connections are never freed, so a new Display can't get the address of one. A pointer in
// broken therefore never matches a live connection.
struct ThreadConnections {
    std::map<std::string, Display*> open;
    std::set<Display*> broken;  // lost their server; left unclosed, as closing would touch the socket
    std::set<Display*> redirected;  // top-levels redirected for composition
    ~ThreadConnections() {
        for (auto& [name, display] : open) {
            if (broken.count(display)) {
                keepLost(display);
            } else {
                xlib::closeDisplay(display);
            }
        }
    }
};

thread_local ThreadConnections connections;

// Stands in for Xlib's default handler, which would exit. Xlib then goes on to the connection's
// exit handler, which threadDisplay sets to markBroken.
int quietIOError(Display*) { return 0; }

// Whether the server has closed the connection (it went away, or another took its place).
bool closedByServer(Display* display) {
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    // The timeout of 0 keeps this from waiting. With nothing to read and no hang-up, the
    // connection counts as open.
    if (::poll(&fd, 1, 0) <= 0) return false;
    if (fd.revents & (POLLHUP | POLLERR)) return true;
    char byte = 0;
    // A readable socket holds either data or the end of the stream. Peeking leaves the data for
    // Xlib, and a result of 0 means that the server closed its end.
    return ::recv(fd.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Instead of ending the process, a lost connection is marked broken; the next call on this thread
// opens a new one.
void markBroken(Display* display, void*) { connections.broken.insert(display); }

// A shared-memory image this thread reuses while the size stays.
struct ShmImage {
    Display* display = nullptr;
    int width = 0, height = 0;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};

    void release() {
        if (!image) return;
        // The server detaches first, and the sync waits for that, before this side unmaps the
        // memory. The pixels belong to the segment, so they go with shmdt.
        XShmDetach(display, &segment);
        XSync(display, False);
        XDestroyImage(image);
        shmdt(segment.shmaddr);
        image = nullptr;
    }
    ~ShmImage() { release(); }
};

thread_local ShmImage shm;

// The pixels of a drawable area in a 32-bit ZPixmap image (depth 24), through shared memory when the
// server offers it. The image stays valid until the next call on this thread (or is the caller's to free
// when `owned` is set).
XImage* readArea(Display* display, Drawable drawable, int x, int y, int width, int height, bool& owned) {
    owned = false;
    if (XShmQueryExtension(display)) {
        // The segment belongs to one connection and one size, so a change in either means a new
        // one. The key is stored before the set-up: if that fails, image stays null and further
        // calls of this size go straight to XGetImage without another try.
        if (shm.display != display || shm.width != width || shm.height != height) {
            shm.release();
            shm.display = display;
            shm.width = width;
            shm.height = height;
            Visual* visual = DefaultVisual(display, DefaultScreen(display));
            XImage* image = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &shm.segment, width, height);
            if (image) {
                shm.segment.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
                if (shm.segment.shmid >= 0) {
                    shm.segment.shmaddr = image->data = static_cast<char*>(shmat(shm.segment.shmid, nullptr, 0));
                    // Linux still lets the server attach a segment marked for removal while it is
                    // mapped here. Marking it this early lets the kernel free it even if the
                    // process dies.
                    shmctl(shm.segment.shmid, IPC_RMID, nullptr);  // freed once both sides detach
                    shm.segment.readOnly = False;
                    if (shm.segment.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &shm.segment)) {
                        shm.image = image;
                    } else {
                        image->data = nullptr;
                        XDestroyImage(image);
                    }
                } else {
                    XDestroyImage(image);
                }
            }
        }
        // This can fail although the set-up went through, for instance when the server could not
        // attach the segment; XGetImage below then takes over.
        if (shm.image && XShmGetImage(display, drawable, shm.image, x, y, AllPlanes)) return shm.image;
    }
    owned = true;
    return XGetImage(display, drawable, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                     ZPixmap);
}

// The image's pixels as BGRA with opaque alpha, in one pass over each row (rows side by side when they are 32-bit).
void copyOpaque(XImage* image, int width, int height, std::uint8_t* pixels, std::size_t bytesPerRow) {
    if (image->bits_per_pixel == 32) {
        // Each call writes just the rows from first up to end, so bands don't touch one another's
        // bytes.
        RowBands::shared().run(height, 1, [&](std::int64_t first, std::int64_t end) {
            for (auto row = first; row < end; ++row) {
                std::uint8_t* out = pixels + bytesPerRow * static_cast<std::size_t>(row);
                const char* in = image->data + static_cast<std::ptrdiff_t>(image->bytes_per_line) * row;
                // Whole pixels at a time: the compiler turns this into a vector copy with the alpha or'ed in.
                for (int column = 0; column < width; ++column) {
                    std::uint32_t pixel;
                    std::memcpy(&pixel, in + column * 4, 4);
                    // On a little-endian machine 0x00336699 becomes 0xFF336699 and lies in memory
                    // as 99 66 33 FF: blue, green, red, alpha.
                    pixel |= 0xFF000000u;
                    std::memcpy(out + column * 4, &pixel, 4);
                }
            }
        });
        return;
    }
    // Other layouts, such as packed 24-bit, go through XGetPixel, which deals with pixel width and
    // byte order at the cost of a call per pixel.
    for (int row = 0; row < height; ++row) {
        std::uint8_t* out = pixels + bytesPerRow * static_cast<std::size_t>(row);
        for (int column = 0; column < width; ++column) {
            const unsigned long pixel = XGetPixel(image, column, row);
            out[column * 4] = static_cast<std::uint8_t>(pixel & 0xFF);
            out[column * 4 + 1] = static_cast<std::uint8_t>((pixel >> 8) & 0xFF);
            out[column * 4 + 2] = static_cast<std::uint8_t>((pixel >> 16) & 0xFF);
            out[column * 4 + 3] = 0xFF;
        }
    }
}

std::optional<BGRAPicture> pictureOf(Display* display, Drawable drawable, int x, int y, int width, int height) {
    bool owned = false;
    XImage* image = readArea(display, drawable, x, y, width, height, owned);
    if (!image) return std::nullopt;
    BGRAPicture picture{width, height, static_cast<std::size_t>(width) * 4, {}};
    picture.pixels.resize(picture.bytesPerRow * static_cast<std::size_t>(height));
    // The image may be the thread's shared one, which the next read overwrites, so its pixels are
    // copied out before returning.
    copyOpaque(image, width, height, picture.pixels.data(), picture.bytesPerRow);
    if (owned) XDestroyImage(image);
    return picture;
}

std::vector<Window> children(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    // XQueryTree lists children from bottom to top, an order that composed and blackOut depend on.
    // A failed query gives an empty list, just like a window without children.
    if (XQueryTree(display, window, &root, &parent, &list, &count) && list) {
        result.assign(list, list + count);
        XFree(list);
    }
    return result;
}

// A top-level is left out when it is excluded or holds an excluded window (a window manager's frame).
bool holdsAny(Display* display, Window window, const std::set<std::uint32_t>& windows) {
    if (windows.count(static_cast<std::uint32_t>(window))) return true;
    // Direct children are enough for a frame and its client: with frame 16 holding client 17, a
    // set with 17 in it also matches 16.
    for (Window child : children(display, window)) {
        if (windows.count(static_cast<std::uint32_t>(child))) return true;
    }
    return false;
}

bool hasComposite(Display* display) {
    // Minor 2 is the version asked for, and the server's answer overwrites both numbers.
    // XCompositeNameWindowPixmap, which composed uses, came with 0.2.
    int event = 0, error = 0, major = 0, minor = 2;
    return XCompositeQueryExtension(display, &event, &error) && XCompositeQueryVersion(display, &major, &minor) &&
           (major > 0 || minor >= 2);
}

void redirectOnce(Display* display) {
    // insert reports true only the first time, so a connection redirects once. Redirection gives
    // the top-levels off-screen storage, without which their pixmaps can't be named; in automatic
    // mode the server still puts them on the screen itself.
    if (connections.redirected.insert(display).second) {
        XCompositeRedirectSubwindows(display, DefaultRootWindow(display), CompositeRedirectAutomatic);
    }
}

std::optional<BGRAPicture> composed(Display* display, int x, int y, int width, int height,
                                    const std::set<std::uint32_t>& excluded,
                                    const std::optional<std::set<std::uint32_t>>& only) {
    redirectOnce(display);
    const Window root = DefaultRootWindow(display);
    // None on a connection that Render no longer answers (its server went meanwhile): no picture then.
    XRenderPictFormat* canvasFormat = XRenderFindStandardFormat(display, PictStandardRGB24);
    if (!canvasFormat) return std::nullopt;
    const Pixmap target = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height), 24);
    const Picture canvas = XRenderCreatePicture(display, target, canvasFormat, 0, nullptr);
    const XRenderColor black{0, 0, 0, 0xFFFF};
    // A new pixmap has undefined contents. The black stays visible wherever nothing is drawn over
    // it.
    XRenderFillRectangle(display, PictOpSrc, canvas, &black, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // The desktop picture, where the desktop publishes one, stands in for the root's own background.
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Skipped when certain windows are singled out; those stand on black.
    if (!only && XGetWindowProperty(display, root, XInternAtom(display, "_XROOTPMAP_ID", False), 0, 1, False, XA_PIXMAP,
                                    &actual, &format, &count, &after, &data) == Success && data) {
        if (actual == XA_PIXMAP && format == 32 && count == 1) {
            // Xlib returns format 32 items as longs, which take 8 bytes on 64-bit Linux, so they
            // are read as unsigned long.
            const Pixmap wallpaper = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
            XRenderPictFormat* rootFormat = XRenderFindVisualFormat(display, DefaultVisual(display, DefaultScreen(display)));
            if (rootFormat) {
                const Picture picture = XRenderCreatePicture(display, wallpaper, rootFormat, 0, nullptr);
                // The area's origin is the source offset, so an area starting at x 200 has the
                // wallpaper's column 200 at its left edge.
                XRenderComposite(display, PictOpSrc, picture, None, canvas, x, y, 0, 0, 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height));
                XRenderFreePicture(display, picture);
            }
        }
        XFree(data);
    }
    // Bottom to top, so that higher windows are drawn over lower ones.
    for (Window window : children(display, root)) {
        XWindowAttributes attributes;
        // InputOnly windows have no pixels, and unmapped ones have no pixmap to name.
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
            attributes.c_class != InputOutput) {
            continue;
        }
        if (holdsAny(display, window, excluded)) continue;
        if (only && !holdsAny(display, window, *only)) continue;
        // The named pixmap includes the border and attributes.x is the border's outer corner, so
        // the outer size is tested and drawn. For an area starting at 100 and 200 wide, a window
        // at 300 is skipped, as is one at 40 with outer width 60, while one at 150 lands in column
        // 50.
        const int outerWidth = attributes.width + 2 * attributes.border_width;
        const int outerHeight = attributes.height + 2 * attributes.border_width;
        if (attributes.x >= x + width || attributes.y >= y + height || attributes.x + outerWidth <= x ||
            attributes.y + outerHeight <= y) {
            continue;
        }
        XRenderPictFormat* format = XRenderFindVisualFormat(display, attributes.visual);
        if (!format) continue;
        const Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
        const Picture source = XRenderCreatePicture(display, pixmap, format, 0, nullptr);
        // Windows whose format has alpha are blended over what lies below; the others replace it.
        const bool alpha = format->type == PictTypeDirect && format->direct.alphaMask != 0;
        XRenderComposite(display, alpha ? PictOpOver : PictOpSrc, source, None, canvas, 0, 0, 0, 0, attributes.x - x,
                         attributes.y - y, static_cast<unsigned>(outerWidth), static_cast<unsigned>(outerHeight));
        XRenderFreePicture(display, source);
        XFreePixmap(display, pixmap);
    }
    XSync(display, False);
    XErrors::take(display);  // a window that went away meanwhile is simply not drawn
    auto picture = pictureOf(display, target, 0, 0, width, height);
    XRenderFreePicture(display, canvas);
    XFreePixmap(display, target);
    return picture;
}

// Works in the picture's coordinates and clips to it: left -20 with width 50 covers columns 0 to
// 29. A source must have the picture's size and row length, since one offset serves both; no
// source means black.
void paint(BGRAPicture& picture, const std::optional<BGRAPicture>& source, int left, int top, int width, int height) {
    const int x0 = std::max(left, 0), y0 = std::max(top, 0);
    const int x1 = std::min<int>(left + width, static_cast<int>(picture.width));
    const int y1 = std::min<int>(top + height, static_cast<int>(picture.height));
    for (int row = y0; row < y1; ++row) {
        const std::size_t offset = picture.bytesPerRow * static_cast<std::size_t>(row) + static_cast<std::size_t>(x0) * 4;
        // For a window wholly to one side x1 - x0 is negative, and without the max it would become
        // a huge byte count.
        const std::size_t bytes = static_cast<std::size_t>(std::max(x1 - x0, 0)) * 4;
        if (source) {
            std::memcpy(picture.pixels.data() + offset, source->pixels.data() + offset, bytes);
        } else {
            for (std::size_t i = 0; i < bytes; i += 4) {
                std::uint8_t* pixel = picture.pixels.data() + offset + i;
                pixel[0] = pixel[1] = pixel[2] = 0;
                pixel[3] = 0xFF;
            }
        }
    }
}

// Without Composite: painter's order over the plain grab, excluded top-levels black and every window
// above them restored from the grab, so only their visible parts turn black.
void blackOut(Display* display, BGRAPicture& picture, int x, int y, const std::set<std::uint32_t>& excluded) {
    // Copied before any painting, because restored windows need the untouched pixels.
    const std::optional<BGRAPicture> original = picture;
    bool seen = false;
    for (const TopLevel& window : viewableTopLevels(display)) {
        const bool isExcluded = holdsAny(display, window.window, excluded);
        // Windows below the first excluded one are left as grabbed. With A, B and C from bottom to
        // top and B excluded, A is skipped, B turns black and C is painted back over it.
        seen = seen || isExcluded;
        if (!seen) continue;
        paint(picture, isExcluded ? std::nullopt : original, window.x - x, window.y - y, window.width, window.height);
    }
}

}  // namespace

std::optional<std::string> textProperty(Display* display, Window window, Atom property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 4-byte units, so at most 16384 bytes are read and a longer text is cut.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) !=
            Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<std::string> text;
    // For a property of another type Xlib reports success too, but hands back that type and no
    // value, so success alone proves nothing.
    if (actual == type && format == 8) text = std::string(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

std::optional<std::int64_t> cardinalProperty(Display* display, Window window, Atom property) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &actual, &format, &count, &after,
                           &data) != Success ||
        !data) {
        return std::nullopt;
    }
    std::optional<std::int64_t> value;
    // A property that isn't exactly one 32-bit cardinal counts as absent.
    if (actual == XA_CARDINAL && format == 32 && count == 1) value = static_cast<std::int64_t>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return value;
}

// The connection stays in this thread's table, so callers must neither close it nor use it on
// another thread. They should ask again for each operation instead of keeping the pointer, as a
// lost connection is noticed and replaced here.
Display* threadDisplay(const std::string& name) {
    XErrors::install();
    auto found = connections.open.find(name);
    if (found != connections.open.end()) {
        if (!connections.broken.count(found->second) && !closedByServer(found->second)) return found->second;
        connections.broken.insert(found->second);
        connections.redirected.erase(found->second);
        keepLost(found->second);
        connections.open.erase(found);
    }
    Display* display = xlib::openDisplay(name.c_str());
    // A failed open isn't stored, so the next call tries again.
    if (!display) return nullptr;
    XSetIOErrorExitHandler(display, markBroken, nullptr);
    connections.open.emplace(name, display);
    return display;
}

void XErrors::install() {
    static std::once_flag once;
    // Both handlers hold for the whole process, including connections opened elsewhere in it, so
    // setting them once is enough.
    std::call_once(once, [] {
        XSetErrorHandler(recordError);
        XSetIOErrorHandler(quietIOError);
    });
}

int XErrors::take(Display* display) {
    // Errors arrive asynchronously; the sync brings in those of requests already sent before the
    // value is read. Reading resets it, and 0 means no error.
    XSync(display, False);
    return std::exchange(firstError, 0);
}

std::vector<Monitor> monitors(Display* display) {
    const Window root = DefaultRootWindow(display);
    std::vector<Monitor> result;
    int event = 0, error = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display, &event, &error) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; list && i < count; ++i) {
            const XRRMonitorInfo& m = list[i];
            // An output's ID doesn't depend on the order of the list. The position, counted from
            // 1, serves only monitors without outputs.
            const auto number = m.noutput > 0 ? static_cast<std::uint32_t>(m.outputs[0]) : static_cast<std::uint32_t>(i + 1);
            result.push_back({{number, m.width, m.height,
                               {static_cast<double>(m.x), static_cast<double>(m.y), static_cast<double>(m.width),
                                static_cast<double>(m.height)}},
                              m.primary != 0});
        }
        if (list) XRRFreeMonitors(list);
    }
    // Callers can count on at least one entry: failing all else, the whole screen is display 1 and
    // primary.
    if (result.empty()) {
        const int screen = DefaultScreen(display);
        const std::int64_t width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
        result.push_back({{1, width, height, {0, 0, static_cast<double>(width), static_cast<double>(height)}}, true});
    }
    return result;
}

std::uint32_t mainDisplayID(const std::vector<Monitor>& list) {
    for (const Monitor& monitor : list) {
        if (monitor.primary) return monitor.display.displayID;
    }
    // No monitor has to be marked primary, so the first one stands in.
    return list.empty() ? 0 : list.front().display.displayID;
}

std::vector<TopLevel> viewableTopLevels(Display* display) {
    std::vector<TopLevel> result;
    for (Window window : children(display, DefaultRootWindow(display))) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) continue;
        // The position is the border's outer corner, so the borders count in the size: 100 wide
        // with a 1-pixel border gives 102. The order stays bottom to top.
        result.push_back({window, attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                          attributes.height + 2 * attributes.border_width});
    }
    XErrors::take(display);
    return result;
}

std::vector<Atom> atomsProperty(Display* display, Window window, const char* property) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, XA_ATOM, &actual,
                           &format, &count, &after, &data) != Success ||
        !data) {
        return atoms;
    }
    // A property of another type gives an empty list, the same as a missing one.
    if (actual == XA_ATOM && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        atoms.assign(values, values + count);
    }
    XFree(data);
    return atoms;
}

std::vector<ShareableWindow> windowsFrontToBack(Display* display) {
    const Window root = DefaultRootWindow(display);
    std::vector<Window> stacking;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), 0, LONG_MAX / 4,
                           False, XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
        data) {
        if (actual == XA_WINDOW && format == 32) {
            const auto* windows = reinterpret_cast<const unsigned long*>(data);
            stacking.assign(windows, windows + count);
        }
        XFree(data);
    }
    // Without a published list, as when no window manager keeps one, the viewable top-levels stand
    // in, also from bottom to top.
    if (stacking.empty()) {
        for (const TopLevel& window : viewableTopLevels(display)) stacking.push_back(window.window);
    }
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
    const SystemRunningApplications applications;
    std::vector<ShareableWindow> result;
    // Both sources start at the bottom, so walking backwards puts the front window first.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        ShareableWindow window{static_cast<std::uint32_t>(*it), textProperty(display, *it, netName, utf8),
                               cardinalProperty(display, *it, netPid), std::nullopt};
        // Clients that set only the older WM_NAME still get a title this way.
        if (!window.title) window.title = textProperty(display, *it, XA_WM_NAME, XA_STRING);
        if (window.ownerPID) window.ownerBundleID = applications.bundleIdentifier(*window.ownerPID);
        result.push_back(std::move(window));
    }
    XErrors::take(display);
    return result;
}

std::optional<BGRAPicture> grab(Display* display, int x, int y, int width, int height,
                                const std::set<std::uint32_t>& excluded,
                                const std::optional<std::set<std::uint32_t>>& only) {
    const int screen = DefaultScreen(display);
    // The far edges are worked out before x and y move to 0, since the size counts from the
    // requested origin. On a 1920-wide screen, x -50 with width 200 gives columns 0 to 149. The
    // picture can thus be smaller than requested.
    const int right = std::min(x + width, DisplayWidth(display, screen));
    const int bottom = std::min(y + height, DisplayHeight(display, screen));
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (right <= x || bottom <= y) return std::nullopt;
    width = right - x;
    height = bottom - y;
    const bool compose = only.has_value() || !excluded.empty();
    if (compose && hasComposite(display)) return composed(display, x, y, width, height, excluded, only);
    // A plain copy of the screen would show other windows as well, so a chosen set has no
    // fallback.
    if (only) return std::nullopt;
    auto picture = pictureOf(display, DefaultRootWindow(display), x, y, width, height);
    if (picture && !excluded.empty()) blackOut(display, *picture, x, y, excluded);
    return picture;
}

bool grabInto(Display* display, int x, int y, int width, int height, std::uint8_t* pixels, std::size_t bytesPerRow) {
    const int screen = DefaultScreen(display);
    // Unlike in grab nothing is clipped: the caller's buffer is laid out for the full area, so one
    // that leaves the screen is refused and the buffer stays untouched. It must hold bytesPerRow
    // times height bytes; rows may be longer than the pixels need.
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > DisplayWidth(display, screen) ||
        y + height > DisplayHeight(display, screen) || bytesPerRow < static_cast<std::size_t>(width) * 4)
        return false;
    bool owned = false;
    XImage* image = readArea(display, DefaultRootWindow(display), x, y, width, height, owned);
    if (!image) return false;
    copyOpaque(image, width, height, pixels, bytesPerRow);
    if (owned) XDestroyImage(image);
    return true;
}

void drawCursor(Display* display, std::uint8_t* pixels, std::size_t bytesPerRow, std::int64_t width,
                std::int64_t height, int x, int y, int areaWidth, int areaHeight) {
    int event = 0, error = 0;
    if (!XFixesQueryExtension(display, &event, &error) || areaWidth <= 0 || areaHeight <= 0) return;
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (!cursor) return;
    const double scaleX = static_cast<double>(width) / areaWidth, scaleY = static_cast<double>(height) / areaHeight;
    // The cursor's position is that of its hot spot, so subtracting the hot spot gives the image's
    // corner. With 1920 screen columns shown in 960, a cursor at 500 with hot spot 4 and x 0
    // starts at 248. Only the position is scaled; the image keeps its own size.
    const int left = static_cast<int>((cursor->x - cursor->xhot - x) * scaleX);
    const int top = static_cast<int>((cursor->y - cursor->yhot - y) * scaleY);
    for (int row = 0; row < cursor->height; ++row) {
        const int outRow = top + row;
        if (outRow < 0 || outRow >= height) continue;
        for (int column = 0; column < cursor->width; ++column) {
            const int outColumn = left + column;
            if (outColumn < 0 || outColumn >= width) continue;
            // XFixes puts one 32-bit ARGB value in each unsigned long, hence the narrowing cast.
            const auto argb = static_cast<std::uint32_t>(cursor->pixels[row * cursor->width + column]);
            const std::uint32_t alpha = argb >> 24;
            if (alpha == 0) continue;
            std::uint8_t* pixel = pixels + bytesPerRow * static_cast<std::size_t>(outRow) + static_cast<std::size_t>(outColumn) * 4;
            // Premultiplied source over the picture.
            for (int channel = 0; channel < 3; ++channel) {
                const std::uint32_t source = (argb >> (8 * channel)) & 0xFF;
                // The source already carries its alpha, so only the picture is weighted: source
                // 100 with alpha 128 over 200 gives 100 + 200 * 127 / 255 = 199. The picture's own
                // alpha byte stays as it was.
                pixel[channel] = static_cast<std::uint8_t>(source + pixel[channel] * (255 - alpha) / 255);
            }
        }
    }
    XFree(cursor);
}

}  // namespace lumorra::platform::x11
