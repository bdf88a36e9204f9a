#include "LumorraPlatform/desktop/SystemTrayDesktop.h"

#include "linux/capture/X11Screen.h"
#include "linux/support/GLibLoopThread.h"

#include <X11/Xatom.h>
#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <mutex>

namespace lumorra::platform {

namespace {

constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr const char* kA11ySchema = "org.gnome.desktop.a11y.interface";

// A GSettings object when the schema and the key are installed; reading one that is not aborts in GLib.
GSettings* settingsWithKey(const char* schemaId, std::initializer_list<const char*> keys) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema) return nullptr;
    bool all = true;
    for (const char* key : keys) all = all && g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    return all ? g_settings_new(schemaId) : nullptr;
}

// The intersection of two rectangles, empty when they do not meet.
PlatformRect intersection(const PlatformRect& a, const PlatformRect& b) {
    const double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= x || bottom <= y) return {x, y, 0, 0};
    return {x, y, right - x, bottom - y};
}

std::optional<std::vector<long>> cardinals(Display* display, Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) != Success || !data) {
        return std::nullopt;
    }
    std::optional<std::vector<long>> out;
    if (format == 32) {
        const auto* values = reinterpret_cast<const long*>(data);
        out = std::vector<long>(values, values + count);
    }
    XFree(data);
    return out;
}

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
        state->interface = settingsWithKey(kInterfaceSchema, {"color-scheme", "enable-animations"});
        state->a11y = settingsWithKey(kA11ySchema, {"high-contrast"});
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
    const Window root = DefaultRootWindow(d);
    std::optional<PlatformRect> workArea;
    if (const auto area = cardinals(d, root, "_NET_WORKAREA"); area && area->size() >= 4) {
        const auto current = cardinals(d, root, "_NET_CURRENT_DESKTOP");
        std::size_t desktop = current && !current->empty() ? static_cast<std::size_t>((*current)[0]) : 0;
        if (4 * desktop + 3 >= area->size()) desktop = 0;
        const long* r = area->data() + 4 * desktop;
        workArea = PlatformRect{static_cast<double>(r[0]), static_cast<double>(r[1]), static_cast<double>(r[2]),
                                static_cast<double>(r[3])};
    }
    std::vector<PlatformRect> frames;
    for (const x11::Monitor& monitor : x11::monitors(d)) {
        frames.push_back(workArea ? intersection(monitor.display.frame, *workArea) : monitor.display.frame);
    }
    return frames;
}

}  // namespace lumorra::platform
