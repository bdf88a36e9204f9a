#include "LumorraPlatform/desktop/SystemTrayDesktop.h"

#include "linux/capture/X11Screen.h"
#include "linux/support/GLibLoopThread.h"
#include "linux/support/GSettingsKeys.h"
#include "linux/support/X11WorkArea.h"

#include <X11/Xatom.h>
#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <mutex>

namespace lumorra::platform {

namespace {

constexpr const char* kA11ySchema = "org.gnome.desktop.a11y.interface";

}  // namespace

struct SystemTrayDesktop::State {
    std::string displayName;
    core::asio::any_io_executor observers;
    mutable std::mutex mutex;
    TrayDesktopSettings settings;  // guarded by mutex
    std::shared_ptr<Observer> observer;  // guarded by mutex
    GSettings* interface = nullptr;  // loop thread only
    GSettings* a11y = nullptr;
    std::unique_ptr<detail::GLibLoopThread> loop;

    TrayDesktopSettings read() const {
        TrayDesktopSettings out;
        if (interface) {
            gchar* scheme = g_settings_get_string(interface, "color-scheme");
            out.darkAppearance = scheme && std::string_view(scheme) == "prefer-dark";
            g_free(scheme);
            out.reduceMotion = !g_settings_get_boolean(interface, "enable-animations");
        }
        if (a11y) out.reduceTransparency = g_settings_get_boolean(a11y, "high-contrast");
        return out;
    }

    static void changed(GSettings*, gchar*, gpointer self) { static_cast<State*>(self)->refresh(); }

    void refresh() {
        const TrayDesktopSettings now = read();
        std::shared_ptr<Observer> target;
        {
            std::scoped_lock lock(mutex);
            if (now == settings) return;
            settings = now;
            target = observer;
        }
        if (target && *target) core::asio::post(observers, [target, now] { (*target)(now); });
    }
};

SystemTrayDesktop::SystemTrayDesktop(std::string displayName, core::asio::any_io_executor observers)
    : state_(std::make_shared<State>()) {
    state_->displayName = std::move(displayName);
    state_->observers = std::move(observers);
    state_->loop = std::make_unique<detail::GLibLoopThread>();
    State* state = state_.get();
    std::promise<void> ready;
    state->loop->invoke([state, &ready] {
        state->interface = detail::settingsWithKeys(detail::gnomeInterfaceSchema, {"color-scheme", "enable-animations"});
        state->a11y = detail::settingsWithKeys(kA11ySchema, {"high-contrast"});
        for (GSettings* settings : {state->interface, state->a11y}) {
            if (settings) g_signal_connect(settings, "changed", G_CALLBACK(&State::changed), state);
        }
        const TrayDesktopSettings first = state->read();
        {
            std::scoped_lock lock(state->mutex);
            state->settings = first;
        }
        ready.set_value();
    });
    ready.get_future().wait();
}

SystemTrayDesktop::~SystemTrayDesktop() {
    State* state = state_.get();
    state->loop->invoke([state] {
        for (GSettings** settings : {&state->interface, &state->a11y}) {
            if (*settings) {
                g_signal_handlers_disconnect_by_data(*settings, state);
                g_object_unref(*settings);
                *settings = nullptr;
            }
        }
    });
    state->loop.reset();
}

TrayDesktopSettings SystemTrayDesktop::settings() const {
    std::scoped_lock lock(state_->mutex);
    return state_->settings;
}

void SystemTrayDesktop::setObserver(Observer observer) {
    auto shared = observer ? std::make_shared<Observer>(std::move(observer)) : nullptr;
    std::scoped_lock lock(state_->mutex);
    state_->observer = std::move(shared);
}

std::vector<PlatformRect> SystemTrayDesktop::visibleScreenFrames() const {
    std::unique_ptr<Display, int (*)(Display*)> display(
        XOpenDisplay(state_->displayName.empty() ? nullptr : state_->displayName.c_str()), XCloseDisplay);
    if (!display) return {};
    Display* d = display.get();
    const std::optional<PlatformRect> workArea = x11::workArea(d);
    std::vector<PlatformRect> frames;
    for (const x11::Monitor& monitor : x11::monitors(d)) {
        frames.push_back(workArea ? x11::intersection(monitor.display.frame, *workArea) : monitor.display.frame);
    }
    return frames;
}

}  // namespace lumorra::platform
