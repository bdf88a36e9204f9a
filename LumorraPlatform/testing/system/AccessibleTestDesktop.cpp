/*
 * Builds a private X desktop for accessibility tests: an Xvfb server, a D-Bus session bus with
 * accessibility switched on, and a GTK 3 window run by a Python child. The constructor starts them
 * in that order, since each needs the ones before it; the first failure leaves its cause in
 * skipReason and stops the rest. Tests get the one desktop from shared(), take a window with
 * freshWindow(), and talk to it through focus() and windowOutput() over the child's standard input
 * and output. No window manager runs, so manageWindow() sets the root properties and input focus
 * one would set.
 */
#include "LumorraPlatform/testing/system/AccessibleTestDesktop.h"

#include "LumorraPlatform/testing/system/SessionBusName.h"
#include "linux/support/XlibDisplays.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace lumorra::testing {

namespace {

using namespace std::chrono_literals;

// Line protocol of the child: it prints "ready" once its main loop is idle after showing the
// window and "pressed" for a click, and it accepts "focus button" or "focus entry", ignoring other
// lines. Each print is flushed because Python buffers output to a pipe, which would leave the
// reader waiting. The idle callback yields a false value, so "ready" is printed once.
constexpr const char* windowProgram = R"(
import os
import sys
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import GLib
GLib.set_prgname("lumorra-probe")
from gi.repository import Gtk
window = Gtk.Window(title="Lumorra probe")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
button = Gtk.Button(label="Press me")
button.connect("clicked", lambda _: print("pressed", flush=True))
entry = Gtk.Entry()
entry.set_text("typed")
box.add(button)
box.add(entry)
window.add(box)
widgets = {"button": button, "entry": entry}
def command(fd, condition):
    data = os.read(fd, 4096)
    if not data:
        return False
    for line in data.decode().splitlines():
        words = line.split()
        if len(words) == 2 and words[0] == "focus" and words[1] in widgets:
            widgets[words[1]].grab_focus()
    return True
GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, command)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.idle_add(lambda: print("ready", flush=True) and False)
Gtk.main()
)";

// Uses a connection of its own that is dropped after the call. The call may take up to ten
// seconds, as the launcher process has to be started before it can answer.
bool switchOnAccessibility(const std::string& address) {
    GDBusConnection* connection = connectToBus(address);
    if (!connection) return false;
    GError* error = nullptr;
    // Starts the accessibility bus launcher by activation, then switches accessibility on for the session.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_object_unref(connection);
    if (!reply) {
        if (error) g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// Looks only at direct children of the root, which is enough while no window manager puts windows
// into frames. Gives nullopt as long as the process has no viewable window.
std::optional<Window> windowOfPid(Display* display, std::int32_t pid) {
    const Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The call also returns Success for a window without the property, so data, type, format
        // and item count are checked before the value is used.
        if (XGetWindowProperty(display, children[i], netPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            // Xlib hands out 32-bit items as unsigned long, whatever the width of that type.
            // Comparing as 64-bit numbers keeps a large value from wrapping: 4294967295 does not
            // match a pid of -1.
            if (type == XA_CARDINAL && format == 32 && items == 1 &&
                static_cast<std::int64_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                XWindowAttributes attributes;
                // X refuses the input focus for a window that is not viewable, and manageWindow()
                // focuses the window found here.
                if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
                    found = children[i];
                }
            }
            XFree(data);
        }
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

AccessibleTestDesktop::AccessibleTestDesktop() {
    for (const char* program : {"/usr/bin/dbus-daemon", "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"}) {
        if (access(program, X_OK) != 0) {
            skipReason = std::string(program) + " is missing (scripts/install-deps.sh installs it)";
            return;
        }
    }
    // With -noreset the server keeps its state when the last client disconnects, as happens when
    // one test window is replaced by the next.
    server_ = std::make_unique<XvfbServer>(std::vector<std::string>{"-noreset"}, "640x480x24");
    if (server_->display.empty()) {
        skipReason = "Xvfb did not start";
        return;
    }
    display = server_->display;
    // The accessibility bus it starts keeps its socket below the runtime folder: a private one.
    ChildProcess::Options busOptions;
    busOptions.environment = {{"XDG_RUNTIME_DIR", home_.temporaryRoot().string()}, {"DISPLAY", display}};
    busOptions.endsWithTest = true;
    daemon_ = std::make_unique<ChildProcess>(
        "/usr/bin/dbus-daemon",
        std::vector<std::string>{"--session", "--nofork", "--print-address=1",
                                 "--address=unix:dir=" + home_.temporaryRoot().string()},
        busOptions);
    // The daemon prints its address on descriptor 1, so this line both delivers the address and
    // shows that the bus is up.
    const auto line = daemon_->readLine(10s);
    if (!line || line->empty()) {
        skipReason = "dbus-daemon printed no address";
        return;
    }
    // From here on the test process itself points at this desktop, so libraries that look up the
    // display or session bus find it. An inherited AT_SPI_BUS_ADDRESS would lead to another
    // accessibility bus, and NO_AT_BRIDGE would turn the toolkit's bridge off, so both are
    // cleared.
    bus = *line;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");
    if (!switchOnAccessibility(bus)) {
        skipReason = "the accessibility bus did not start on the session bus (package at-spi2-core)";
        return;
    }
    startWindow();
}

// Succeeds only if the child's first line is "ready" within 30 seconds. A failure sets skipReason,
// which makes later freshWindow() calls return false as well; windowPid is set only on success.
bool AccessibleTestDesktop::startWindow() {
    ChildProcess::Options options;
    options.environment = {{"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", bus}, {"GTK_MODULES", ""},
                           {"GDK_BACKEND", "x11"}};
    options.endsWithTest = true;
    window_ = std::make_unique<ChildProcess>("/usr/bin/python3", std::vector<std::string>{"-c", windowProgram}, options);
    const auto ready = window_->readLine(30s);
    if (!ready || *ready != "ready") {
        skipReason = "the GTK 3 test window did not start (packages python3-gi, gir1.2-gtk-3.0, libatk-adaptor): " +
                     window_->readErrorToEnd(2s);
        return false;
    }
    windowPid = static_cast<std::int32_t>(window_->pid());
    return true;
}

AccessibleTestDesktop& AccessibleTestDesktop::shared() {
    // Ends the desktop after the last test of the program, before static objects go.
    class Ending : public ::testing::Environment {
    public:
        // Holds a reference to the static pointer so that TearDown() can null it; a later call to
        // shared() then builds a new desktop instead of returning a deleted one.
        explicit Ending(AccessibleTestDesktop*& desktop) : desktop_(desktop) {}
        void TearDown() override {
            delete desktop_;
            desktop_ = nullptr;
        }

    private:
        AccessibleTestDesktop*& desktop_;
    };
    static AccessibleTestDesktop* desktop = nullptr;
    if (!desktop) {
        // GoogleTest takes ownership of the environment registered next, which is why it is never
        // deleted here.
        desktop = new AccessibleTestDesktop();
        ::testing::AddGlobalTestEnvironment(new Ending(desktop));
    }
    return *desktop;
}

bool AccessibleTestDesktop::freshWindow() {
    if (!skipReason.empty()) return false;
    // The first caller gets the window the constructor started. Each later call ends that process
    // and starts another, so focus and text from an earlier test do not carry over.
    if (!windowUsed_) {
        windowUsed_ = true;
        return window_ != nullptr;
    }
    window_.reset();
    windowPid = 0;
    // The root properties written by manageWindow() outlive the window they name. They are removed
    // before the next window starts, or readers would follow the id of a window that is gone.
    if (Display* connection = platform::xlib::openDisplay(display.c_str())) {
        const Window root = DefaultRootWindow(connection);
        XDeleteProperty(connection, root, XInternAtom(connection, "_NET_CLIENT_LIST", False));
        XDeleteProperty(connection, root, XInternAtom(connection, "_NET_ACTIVE_WINDOW", False));
        XSync(connection, False);
        platform::xlib::closeDisplay(connection);
    }
    return startWindow();
}

AccessibleTestDesktop::~AccessibleTestDesktop() {
    window_.reset();
    // Has to happen before daemon_ is reset: without an existing shared connection, g_bus_get_sync
    // opens one, and that needs a live bus.
    if (!bus.empty() && daemon_) {
        // GLib's shared session-bus connection (dconf's settings use it) raises SIGTERM in the process
        // when its bus goes away; this bus goes away now, and the test program is not done yet.
        if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(shared, FALSE);
            g_object_unref(shared);
        }
    }
    // The server goes last, after the window and the bus that were started with its display.
    daemon_.reset();
    server_.reset();
}

// Returns false while the window is not yet viewable, so a caller can try again.
bool AccessibleTestDesktop::manageWindow() {
    Display* connection = platform::xlib::openDisplay(display.c_str());
    if (!connection) return false;
    const auto window = windowOfPid(connection, windowPid);
    if (window) {
        // Format 32 data is passed to Xlib as an array of unsigned long. The same one-element list
        // serves both properties, since the only client is also the active window.
        const unsigned long list[] = {*window};
        const Window root = DefaultRootWindow(connection);
        XChangeProperty(connection, root, XInternAtom(connection, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(list), 1);
        XChangeProperty(connection, root, XInternAtom(connection, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(list), 1);
        // As a window manager activating it would: the window's toolkit then reports it active.
        XSetInputFocus(connection, *window, RevertToParent, CurrentTime);
        // Waits until the server has processed the requests, so the new state is in place when
        // this method returns.
        XSync(connection, False);
    }
    platform::xlib::closeDisplay(connection);
    return window.has_value();
}

// True means only that the line was written. The child sends no reply, and a widget name it does
// not know has no effect.
bool AccessibleTestDesktop::focus(const std::string& widget) {
    return window_ && window_->write("focus " + widget + "\n");
}

// Returns the next unread line, such as "pressed"; startWindow() has already consumed "ready".
std::optional<std::string> AccessibleTestDesktop::windowOutput(std::chrono::milliseconds limit) {
    return window_ ? window_->readLine(limit) : std::nullopt;
}

}  // namespace lumorra::testing
