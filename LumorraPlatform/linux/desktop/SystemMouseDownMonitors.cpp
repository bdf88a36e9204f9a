#include "LumorraPlatform/desktop/SystemMouseDownMonitors.h"

#include "LumorraPlatform/input/XInputListenTap.h"

#include "linux/capture/X11Screen.h"
#include "linux/support/XlibDisplays.h"

#include <X11/Xlib.h>

#include <utility>

namespace lumorra::platform {

namespace {
constexpr std::uint64_t kButtonDowns = (1ull << 1) | (1ull << 3) | (1ull << 25);
}  // namespace

struct SystemMouseDownMonitors::State {
    ~State() {
        if (stop) stop();
        if (display) xlib::closeDisplay(display);
    }

    // The pointer's place is read when the press is handled, not when it happened: close enough for
    // telling one window from another.
    void press() {
        if (!display) return;
        const Window root = DefaultRootWindow(display);
        Window rootReturn = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned buttons = 0;
        if (!XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &x, &y, &buttons)) return;  // another screen
        // A window manager puts its frame between the root and our window: walk down to the deepest window.
        while (child != 0) {
            if (isOwnWindow && isOwnWindow(child)) {
                if (local) local(std::uint64_t{child});
                return;
            }
            const Window at = child;
            child = 0;
            // The window may be gone by now: its BadWindow is recorded, not fatal.
            if (!XQueryPointer(display, at, &rootReturn, &child, &rootX, &rootY, &x, &y, &buttons)) break;
        }
        x11::XErrors::take(display);
        if (global) global(ScreenPoint{double(rootX), double(rootY)});
    }

    std::function<bool(std::uint64_t)> isOwnWindow;
    std::function<void(ScreenPoint)> global;
    std::function<void(std::optional<std::uint64_t>)> local;
    Display* display = nullptr;
    ListenTap::Stop stop;
};

SystemMouseDownMonitors::SystemMouseDownMonitors(std::string displayName, core::asio::io_context& main,
                                                 std::function<bool(std::uint64_t)> isOwnWindow)
    : displayName_(std::move(displayName)), main_(main), state_(std::make_shared<State>()) {
    state_->isOwnWindow = std::move(isOwnWindow);
}

SystemMouseDownMonitors::~SystemMouseDownMonitors() = default;

void SystemMouseDownMonitors::installGlobal(std::function<void(ScreenPoint)> handler) {
    state_->global = std::move(handler);
    start();
}

void SystemMouseDownMonitors::installLocal(std::function<void(std::optional<std::uint64_t>)> handler) {
    state_->local = std::move(handler);
    start();
}

void SystemMouseDownMonitors::start() {
    if (state_->stop) return;
    x11::XErrors::install();
    if (!state_->display) state_->display = xlib::openDisplay(displayName_.c_str());
    if (!state_->display) return;
    XInputListenTap tap(displayName_, main_);
    std::weak_ptr<State> weak = state_;
    auto running = tap.start(kButtonDowns, [weak](std::uint32_t, InputPoint, std::int64_t) {
        if (auto state = weak.lock()) state->press();
    });
    if (running) state_->stop = std::move(running->stop);
}

}  // namespace lumorra::platform
