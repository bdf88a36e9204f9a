#include "LumorraPlatform/app/SystemRunningApplications.h"

#include "LumorraPlatform/app/ProcProcessTable.h"
#include "linux/capture/X11Screen.h"
#include "linux/support/XlibDisplays.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <system_error>
#include <thread>

namespace lumorra::platform {

namespace {

std::vector<Window> clientList(Display* display) {
    std::vector<Window> windows;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False), 0,
                           LONG_MAX / 4, False, XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
        data) {
        if (actual == XA_WINDOW && format == 32) {
            const auto* list = reinterpret_cast<const unsigned long*>(data);
            windows.assign(list, list + count);
        }
        XFree(data);
    }
    return windows;
}

std::optional<Window> activeWindow(Display* display) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Window> window;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0,
                           1, False, XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
        data) {
        if (actual == XA_WINDOW && format == 32 && count == 1) {
            const auto value = *reinterpret_cast<const unsigned long*>(data);
            if (value != None) window = value;
        }
        XFree(data);
    }
    return window;
}

// The class part of WM_CLASS (instance NUL class NUL); none when unset.
std::optional<std::string> windowClass(Display* display, Window window) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint)) return std::nullopt;
    std::optional<std::string> name;
    if (hint.res_class && *hint.res_class) name = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return name;
}

std::optional<std::string> executableOf(std::int64_t pid) {
    if (pid < 1) return std::nullopt;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error || program.empty()) return std::nullopt;
    return program.string();
}

struct Lister {
    std::shared_ptr<Accessibility> names;
    ProcProcessTable table;

    std::optional<RunningApplicationInfo> describe(std::int32_t pid, Display* display, Window window) const {
        const auto user = table.user(pid);
        if (!user || *user != ::geteuid()) return std::nullopt;
        RunningApplicationInfo application;
        application.pid = pid;
        application.bundleIdentifier = executableOf(pid);
        application.bundleURL = application.bundleIdentifier;
        application.executableURL = application.bundleIdentifier;
        application.activationPolicy = ActivationPolicy::regular;
        if (const auto record = table.record(pid)) {
            application.launchDate = std::chrono::system_clock::time_point(
                std::chrono::seconds(record->startSeconds) + std::chrono::microseconds(record->startMicroseconds));
        }
        if (names) {
            const AccessibilityValue title = names->copyAttribute(names->applicationElement(pid), "AXTitle");
            if (const auto* text = std::get_if<std::string>(&title); text && !text->empty()) {
                application.localizedName = *text;
            }
        }
        if (!application.localizedName) application.localizedName = windowClass(display, window);
        return application;
    }

    std::vector<RunningApplicationInfo> list(Display* display) const {
        std::vector<RunningApplicationInfo> applications;
        const Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
        for (const Window window : clientList(display)) {
            const auto pid = x11::cardinalProperty(display, window, netPid);
            if (!pid || *pid < 1 || *pid > INT32_MAX) continue;
            const auto id = static_cast<std::int32_t>(*pid);
            bool seen = false;
            for (const auto& application : applications) seen = seen || application.pid == id;
            if (seen) continue;
            if (auto application = describe(id, display, window)) applications.push_back(std::move(*application));
        }
        x11::XErrors::take(display);
        return applications;
    }

    std::optional<RunningApplicationInfo> frontmost(Display* display) const {
        const auto window = activeWindow(display);
        std::optional<RunningApplicationInfo> found;
        if (window) {
            const auto pid = x11::cardinalProperty(display, *window, XInternAtom(display, "_NET_WM_PID", False));
            if (pid) {
                for (auto& application : list(display)) {
                    if (application.pid == *pid) found = std::move(application);
                }
            }
        }
        x11::XErrors::take(display);
        return found;
    }
};

// Watches the root's _NET_ACTIVE_WINDOW on a connection and thread of its own.
class ActivationWatch final : public RunningApplications::Observation {
public:
    ActivationWatch(Lister lister, Display* display, std::function<void(const RunningApplicationInfo&)> activated)
        : wake_(::eventfd(0, EFD_CLOEXEC)) {
        // Selected and answered before the caller goes on: no activation after this call is missed.
        XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
        XSync(display, False);
        std::optional<std::int32_t> last;
        if (const auto now = lister.frontmost(display)) last = now->pid;
        thread_ = std::thread([this, lister = std::move(lister), display, last, activated = std::move(activated)] {
            run(lister, display, last, activated);
        });
    }
    ~ActivationWatch() override {
        const std::uint64_t one = 1;
        if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
        thread_.join();
        if (wake_ >= 0) ::close(wake_);
    }

private:
    void run(const Lister& lister, Display* display, std::optional<std::int32_t> last,
             const std::function<void(const RunningApplicationInfo&)>& activated) {
        const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        for (;;) {
            pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_, POLLIN, 0}};
            if (XPending(display) == 0 && ::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            if (fds[1].revents) break;
            if (fds[0].revents & (POLLERR | POLLHUP)) break;
            bool changed = false;
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == PropertyNotify && event.xproperty.atom == active) changed = true;
            }
            if (!changed) continue;
            const auto now = lister.frontmost(display);
            const std::optional<std::int32_t> pid = now ? std::optional(now->pid) : std::nullopt;
            if (now && pid != last) activated(*now);
            last = pid;
        }
        xlib::closeDisplay(display);
    }

    int wake_;
    std::thread thread_;
};

// An observation that tells nothing: there is no display to watch.
struct NoActivation final : RunningApplications::Observation {};

}  // namespace

SystemRunningApplications::SystemRunningApplications(std::string display, std::shared_ptr<Accessibility> names)
    : display_(std::move(display)), names_(std::move(names)) {}

std::optional<std::string> SystemRunningApplications::bundleIdentifier(std::int64_t pid) const {
    return executableOf(pid);
}

std::vector<RunningApplicationInfo> SystemRunningApplications::runningApplications() const {
    Display* display = x11::threadDisplay(display_);
    if (!display) return {};
    return Lister{names_, ProcProcessTable()}.list(display);
}

std::optional<RunningApplicationInfo> SystemRunningApplications::frontmostApplication() const {
    Display* display = x11::threadDisplay(display_);
    if (!display) return std::nullopt;
    return Lister{names_, ProcProcessTable()}.frontmost(display);
}

std::unique_ptr<RunningApplications::Observation> SystemRunningApplications::observeActivation(
    std::function<void(const RunningApplicationInfo&)> activated) const {
    x11::XErrors::install();
    Display* display = xlib::openDisplay(display_.empty() ? nullptr : display_.c_str());
    if (!display) return std::make_unique<NoActivation>();
    // The accessibility service is used from one thread only: notices name programs by WM_CLASS.
    return std::make_unique<ActivationWatch>(Lister{nullptr, ProcProcessTable()}, display, std::move(activated));
}

}  // namespace lumorra::platform
