/*
 * Answers questions about displays, windows and the login session on an X11 desktop, and takes
 * pictures of them. Display queries use the calling thread's own X connection, ask the server
 * afresh and give an empty or zero result without one; pictures are taken by x11::grab. Session
 * queries go another way: the constructor opens a system bus connection through a GLib loop, and
 * later work on it is sent to that loop while the caller waits. Display changes are watched on a
 * separate thread, which is joined when the returned observation is destroyed.
 */
#include "LumorraPlatform/capture/SystemWindowServer.h"

#include "LumorraPlatform/capture/WindowInfoKeys.h"
#include "linux/capture/X11Screen.h"
#include "linux/support/GLibLoopThread.h"
#include "linux/system/LogindSessions.h"

#include <X11/extensions/Xrandr.h>
#include <gio/gio.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

namespace lumorra::platform {

namespace {

std::optional<x11::Monitor> monitorWithID(Display* display, std::uint32_t displayID) {
    for (const auto& monitor : x11::monitors(display)) {
        if (monitor.display.displayID == displayID) return monitor;
    }
    return std::nullopt;
}

// Shared by layerOf and modalPanelLevel, so that a window's layer can be compared with that level.
constexpr std::int64_t modalLevel = 8;

// The process name as the kernel keeps it; none when the process is gone.
std::optional<std::string> processName(std::int64_t pid) {
    // The kernel cuts comm to 15 characters, so averylongprocessname reads as averylongproces.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name) || name.empty()) return std::nullopt;
    return name;
}

// Modal and keep-above windows stand over ordinary ones, as modal panels do.
std::int64_t layerOf(Display* display, Window window) {
    const Atom modal = XInternAtom(display, "_NET_WM_STATE_MODAL", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    // A window without the property gives an empty list and so layer 0; one that is kept above
    // gives 8.
    const auto states = x11::atomsProperty(display, window, "_NET_WM_STATE");
    const bool raised = std::any_of(states.begin(), states.end(), [&](Atom a) { return a == modal || a == above; });
    return raised ? modalLevel : 0;
}

// Watches RandR's change events on a connection of its own until destroyed.
class RandRObservation final : public WindowServer::Observation {
public:
    RandRObservation(const std::string& displayName, std::function<void()> changed) {
        // Without the pipe nothing could wake the thread to end it, so none is started and the
        // observation reports nothing.
        if (::pipe(stop_) != 0) return;
        // The callback runs on this thread, not the creator's. It must not destroy the
        // observation, whose destructor would then join its own thread.
        thread_ = std::thread([this, displayName, changed = std::move(changed)] { watch(displayName, changed); });
    }
    ~RandRObservation() override {
        if (!thread_.joinable()) return;
        const char byte = 1;
        // The byte makes stop_[0] readable and ends the poll in watch. The pipe is closed after
        // the join, as watch polls its read end until then.
        [[maybe_unused]] const auto written = ::write(stop_[1], &byte, 1);
        thread_.join();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

private:
    void watch(const std::string& displayName, const std::function<void()>& changed) {
        // threadDisplay keeps connections per thread, so a callback that asks for the same display
        // name gets this very connection.
        Display* display = x11::threadDisplay(displayName);
        int event = 0, error = 0;
        if (!display || !XRRQueryExtension(display, &event, &error)) return;
        XRRSelectInput(display, DefaultRootWindow(display),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        XSync(display, False);
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (true) {
            bool notify = false;
            // The calls above may already have moved events from the socket into Xlib's queue,
            // where poll can't see them, so the queue is emptied before sleeping.
            while (XPending(display) > 0) {
                XEvent next;
                XNextEvent(display, &next);
                XRRUpdateConfiguration(&next);
                // Crtc and output changes both arrive as RRNotify. One reconfiguration can send
                // several events, so the callback runs once for the whole batch.
                if (next.type == event + RRScreenChangeNotify || next.type == event + RRNotify) notify = true;
            }
            if (notify && changed) changed();
            // After a failed poll, such as one interrupted by a signal, revents can't be relied on
            // and is not read.
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
        }
    }

    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace

// Work on the connection goes through loop.invoke, from opening it to the final unref. While it is
// null, session queries answer nullopt.
struct SystemWindowServer::Bus {
    detail::GLibLoopThread loop;
    GDBusConnection* connection = nullptr;
};

SystemWindowServer::SystemWindowServer(std::string displayName, std::shared_ptr<const HostPermissions> permissions,
                                       std::optional<std::string> systemBusAddress)
    : displayName_(std::move(displayName)), permissions_(std::move(permissions)), bus_(std::make_unique<Bus>()) {
    // The lambda may refer to this local promise because the constructor blocks until the value is
    // set. The destructor and sessionDictionary rely on the same wait.
    std::promise<GDBusConnection*> connected;
    bus_->loop.invoke([&connected, systemBusAddress] {
        connected.set_value(detail::connectToSystemBus(systemBusAddress));
    });
    bus_->connection = connected.get_future().get();
}

SystemWindowServer::~SystemWindowServer() {
    std::promise<void> closed;
    // The unref has to be done before bus_ is destroyed, since the loop that runs it goes with it.
    bus_->loop.invoke([this, &closed] {
        if (bus_->connection) g_object_unref(bus_->connection);
        closed.set_value();
    });
    closed.get_future().wait();
}

std::optional<SessionDictionary> SystemWindowServer::sessionDictionary() {
    std::promise<std::optional<detail::LogindSession>> answer;
    bus_->loop.invoke([this, &answer] {
        const auto path = bus_->connection ? detail::logindSessionOfThisProcess(bus_->connection) : std::nullopt;
        answer.set_value(path ? detail::readLogindSession(bus_->connection, *path) : std::nullopt);
    });
    const auto session = answer.get_future().get();
    if (!session) return std::nullopt;
    return detail::sessionDictionaryOf(*session);
}

std::uint32_t SystemWindowServer::mainDisplayID() {
    Display* display = x11::threadDisplay(displayName_);
    return display ? x11::mainDisplayID(x11::monitors(display)) : 0;
}

std::optional<std::vector<std::uint32_t>> SystemWindowServer::activeDisplayIDs() {
    Display* display = x11::threadDisplay(displayName_);
    // Nullopt means no connection. A returned list has at least one ID, as x11::monitors falls
    // back to the whole screen.
    if (!display) return std::nullopt;
    std::vector<std::uint32_t> ids;
    for (const auto& monitor : x11::monitors(display)) ids.push_back(monitor.display.displayID);
    return ids;
}

std::optional<DisplayPixelSize> SystemWindowServer::displayPixelSize(std::uint32_t displayID) {
    Display* display = x11::threadDisplay(displayName_);
    if (!display) return std::nullopt;
    const auto monitor = monitorWithID(display, displayID);
    if (!monitor) return std::nullopt;
    return DisplayPixelSize{monitor->display.width, monitor->display.height};
}

std::optional<PlatformRect> SystemWindowServer::displayBounds(std::uint32_t displayID) {
    Display* display = x11::threadDisplay(displayName_);
    if (!display) return std::nullopt;
    const auto monitor = monitorWithID(display, displayID);
    if (!monitor) return std::nullopt;
    return monitor->display.frame;
}

std::vector<PlatformDictionary> SystemWindowServer::windowList() {
    std::vector<PlatformDictionary> list;
    Display* display = x11::threadDisplay(displayName_);
    if (!display) return list;
    const Atom opacityAtom = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
    for (const auto& window : x11::windowsFrontToBack(display)) {
        PlatformDictionary entry{{std::string(WindowInfoKeys::number), static_cast<std::int64_t>(window.windowID)}};
        if (window.title) entry.emplace(std::string(WindowInfoKeys::name), *window.title);
        if (window.ownerPID) {
            entry.emplace(std::string(WindowInfoKeys::ownerPID), *window.ownerPID);
            if (auto name = processName(*window.ownerPID)) entry.emplace(std::string(WindowInfoKeys::ownerName), *name);
        }
        entry.emplace(std::string(WindowInfoKeys::layer), layerOf(display, window.windowID));
        // The compositor's opacity, a cardinal where 0xFFFFFFFF is opaque.
        if (const auto opacity = x11::cardinalProperty(display, window.windowID, opacityAtom)) {
            entry.emplace(std::string(WindowInfoKeys::alpha), static_cast<double>(*opacity) / 4294967295.0);
        }
        XWindowAttributes attributes;
        Window child = 0;
        int x = 0, y = 0;
        // A window inside a window manager's frame has its position relative to that frame, so its
        // origin is translated to root coordinates. If the window has vanished, the entry goes
        // without bounds.
        if (XGetWindowAttributes(display, window.windowID, &attributes) &&
            XTranslateCoordinates(display, window.windowID, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
            entry.emplace(std::string(WindowInfoKeys::boundsX), static_cast<double>(x));
            entry.emplace(std::string(WindowInfoKeys::boundsY), static_cast<double>(y));
            entry.emplace(std::string(WindowInfoKeys::boundsWidth), static_cast<double>(attributes.width));
            entry.emplace(std::string(WindowInfoKeys::boundsHeight), static_cast<double>(attributes.height));
        }
        list.push_back(std::move(entry));
    }
    // Clears errors left by windows that vanished meanwhile, so that a later take on this thread
    // doesn't report them.
    x11::XErrors::take(display);
    return list;
}

std::int64_t SystemWindowServer::modalPanelLevel() { return modalLevel; }

std::optional<BGRAPicture> SystemWindowServer::imageOfWindows(const std::vector<std::uint32_t>& windowIDs) {
    Display* display = x11::threadDisplay(displayName_);
    if (!display || windowIDs.empty()) return std::nullopt;
    const std::set<std::uint32_t> wanted(windowIDs.begin(), windowIDs.end());
    int left = 0, top = 0, right = 0, bottom = 0;
    bool any = false;
    for (const auto& window : x11::viewableTopLevels(display)) {
        if (!wanted.count(static_cast<std::uint32_t>(window.window))) continue;
        // The first match sets the box, as starting from the zeros would stretch it to the
        // screen's corner. Windows spanning 100 to 300 and 250 to 500 give left 100, right 500 and
        // width 400.
        if (!any) {
            left = window.x, top = window.y, right = window.x + window.width, bottom = window.y + window.height;
        }
        left = std::min(left, window.x), top = std::min(top, window.y);
        right = std::max(right, window.x + window.width), bottom = std::max(bottom, window.y + window.height);
        any = true;
    }
    if (!any) return std::nullopt;
    // Passing the set as the last argument draws these windows without the others. That needs
    // Composite; without it grab returns nullopt.
    return x11::grab(display, left, top, right - left, bottom - top, {}, wanted);
}

std::optional<BGRAPicture> SystemWindowServer::imageOfOnScreenWindows(const PlatformRect& rect) {
    Display* display = x11::threadDisplay(displayName_);
    // Converting a double outside int's range is undefined, so such values are turned away before
    // the casts. The limits also keep x plus width at 2,000,000 or less, and a size under 1 would
    // be cut to 0.
    if (!display || !std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) ||
        !std::isfinite(rect.height) || rect.width < 1 || rect.height < 1 || std::abs(rect.x) > 1e6 ||
        std::abs(rect.y) > 1e6 || rect.width > 1e6 || rect.height > 1e6) {
        return std::nullopt;
    }
    return x11::grab(display, static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
                     static_cast<int>(rect.height), {});
}

std::optional<BGRAPicture> SystemWindowServer::imageOfDisplay(std::uint32_t displayID) {
    const auto bounds = displayBounds(displayID);
    return bounds ? imageOfOnScreenWindows(*bounds) : std::nullopt;
}

bool SystemWindowServer::preflightScreenCapture() { return permissions_ && permissions_->current().screenRecording; }

std::unique_ptr<WindowServer::Observation> SystemWindowServer::observeReconfiguration(std::function<void()> changed) {
    // Destroying the returned object waits for a callback in progress, so the caller must not hold
    // a lock that the callback needs.
    return std::make_unique<RandRObservation>(displayName_, std::move(changed));
}

}  // namespace lumorra::platform
