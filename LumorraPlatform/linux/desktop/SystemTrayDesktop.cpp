/*
 * Keeps a snapshot of the desktop's appearance settings and reports the usable area of each
 * monitor. The snapshot merges GSettings with the desktop portal's colour scheme, both watched on
 * a private GLib loop thread. A change from either source leads to a full new read, which is
 * stored under the mutex and posted to the observer if it differs. The constructor waits for the
 * first snapshot, so settings() has an answer from the start. Screen frames take another path:
 * they are queried from X11 on the calling thread at each call.
 */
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
#include <optional>
#include <string_view>

namespace lumorra::platform {

namespace {

constexpr const char* kA11ySchema = "org.gnome.desktop.a11y.interface";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";

// The portal's colour scheme (0 no preference, 1 prefer dark, 2 prefer light); none for a value of another
// type. Read wraps the value in one more variant than SettingChanged does.
std::optional<bool> portalDark(GVariant* value) {
    // A reference of our own lets the loop below drop each layer without touching the caller's.
    GVariant* inner = g_variant_ref(value);
    // Read's value arrives here as a variant around uint32 1, SettingChanged's as the plain uint32
    // 1; both end as the number.
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<bool> dark;
    // 0 and 2 both give false rather than none, so a portal without a preference still overrides
    // GSettings.
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) dark = g_variant_get_uint32(inner) == 1;
    g_variant_unref(inner);
    return dark;
}

}  // namespace

// What the loop thread and the callers share. The GLib callbacks hold a plain pointer to it, so
// they must be disconnected before it goes.
struct SystemTrayDesktop::State {
    std::string displayName;
    core::asio::any_io_executor observers;
    mutable std::mutex mutex;
    TrayDesktopSettings settings;  // guarded by mutex
    // Shared, so that a call already posted keeps its function alive when the observer is
    // replaced.
    std::shared_ptr<Observer> observer;  // guarded by mutex
    // Loop thread only from here on.
    GSettings* interface = nullptr;
    GSettings* a11y = nullptr;
    GDBusConnection* bus = nullptr;
    bool sharedBus = false;  // GIO's, which others in the process use too: never closed here
    guint portalWatch = 0;
    // The portal's scheme once it has told one; it stands over GSettings' then.
    std::optional<bool> portalScheme;
    std::unique_ptr<detail::GLibLoopThread> loop;

    // Builds a snapshot from the sources at hand. A schema that is not there leaves its fields at
    // their defaults.
    TrayDesktopSettings read() const {
        TrayDesktopSettings out;
        if (interface) {
            gchar* scheme = g_settings_get_string(interface, "color-scheme");
            out.darkAppearance = scheme && std::string_view(scheme) == "prefer-dark";
            g_free(scheme);
            out.reduceMotion = !g_settings_get_boolean(interface, "enable-animations");
        }
        if (portalScheme) out.darkAppearance = *portalScheme;
        // High contrast stands in for a wish for less transparency.
        if (a11y) out.reduceTransparency = g_settings_get_boolean(a11y, "high-contrast");
        return out;
    }

    // Fires for a change to any key of the schema; refresh() sorts out whether it matters.
    static void changed(GSettings*, gchar*, gpointer self) { static_cast<State*>(self)->refresh(); }

    static void portalChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                              gpointer self) {
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The &s strings are borrowed from parameters and must not be freed, while v hands over a
        // reference, released below.
        g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
        auto* state = static_cast<State*>(self);
        if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, "color-scheme") == 0) {
            // A value of another type leaves the scheme told earlier in place.
            if (const auto dark = portalDark(value)) state->portalScheme = dark;
        }
        g_variant_unref(value);
        state->refresh();
    }

    // The bus first: GIO's shared connection has to be in hand, and told not to end the process, before
    // GSettings makes it. Then the portal's scheme, watched before it is read so that no switch is missed.
    void openPortal(const std::optional<std::string>& address) {
        if (address) {
            bus = detail::connectToBus(address);
        } else {
            bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            sharedBus = bus != nullptr;
            if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
        }
        if (!bus) return;
        // Subscribed with the namespace as first argument, so other namespaces are filtered out. A
        // change that arrives during the blocking Read is queued and applied after it.
        portalWatch = g_dbus_connection_signal_subscribe(bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath,
                                                         kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, &State::portalChanged, this,
                                                         nullptr);
        GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kPortalSettings, "Read",
                                                      g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
                                                      G_DBUS_CALL_FLAGS_NONE, detail::kBusCallTimeoutMs, nullptr, nullptr);
        // No portal, or one that does not know the setting: GSettings' scheme stands.
        if (!reply) return;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // May yield none for an unexpected type, and then GSettings' scheme stands.
        portalScheme = portalDark(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    }

    // Unsubscribes first, as the subscription points at this State. GIO's shared connection is
    // merely released; one of our own is closed as well.
    void closePortal() {
        if (!bus) return;
        if (portalWatch) g_dbus_connection_signal_unsubscribe(bus, portalWatch);
        portalWatch = 0;
        if (!sharedBus) g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        bus = nullptr;
    }

    // Compares and stores under one lock. When GSettings and the portal both report the same
    // switch, the second finds nothing new and the observer hears of it once.
    void refresh() {
        const TrayDesktopSettings now = read();
        std::shared_ptr<Observer> target;
        {
            std::scoped_lock lock(mutex);
            if (now == settings) return;
            settings = now;
            target = observer;
        }
        // Posted after the lock is released, so the observer can call settings() or setObserver().
        // One replaced in the meantime may still get this call.
        if (target && *target) core::asio::post(observers, [target, now] { (*target)(now); });
    }
};

SystemTrayDesktop::SystemTrayDesktop(std::string displayName, core::asio::any_io_executor observers,
                                     std::optional<std::string> busAddress)
    : state_(std::make_shared<State>()) {
    state_->displayName = std::move(displayName);
    state_->observers = std::move(observers);
    state_->loop = std::make_unique<detail::GLibLoopThread>();
    State* state = state_.get();
    std::promise<void> ready;
    state->loop->invoke([state, &ready, &busAddress] {
        state->openPortal(busAddress);
        // GSettings ends the process when asked for a key its schema lacks, so the keys read()
        // uses are named here. Add any new one to the list.
        state->interface = detail::settingsWithKeys(detail::gnomeInterfaceSchema, {"color-scheme", "enable-animations"});
        state->a11y = detail::settingsWithKeys(kA11ySchema, {"high-contrast"});
        for (GSettings* settings : {state->interface, state->a11y}) {
            // Connected before the first read: GSettings promises change signals for a key once it
            // has been read with a handler in place.
            if (settings) g_signal_connect(settings, "changed", G_CALLBACK(&State::changed), state);
        }
        // Stored without a notice, as no observer can be set before the constructor returns.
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
    // The sources are let go on the thread their callbacks run on, so none is in the middle of a
    // call, and before the loop itself is stopped.
    state->loop->invoke([state] {
        for (GSettings** settings : {&state->interface, &state->a11y}) {
            if (*settings) {
                g_signal_handlers_disconnect_by_data(*settings, state);
                g_object_unref(*settings);
                *settings = nullptr;
            }
        }
        state->closePortal();
    });
    state->loop.reset();
}

TrayDesktopSettings SystemTrayDesktop::settings() const {
    std::scoped_lock lock(state_->mutex);
    return state_->settings;
}

// An empty observer is stored as null, which refresh() skips. A new one is not told the current
// settings; it hears of the next change.
void SystemTrayDesktop::setObserver(Observer observer) {
    auto shared = observer ? std::make_shared<Observer>(std::move(observer)) : nullptr;
    std::scoped_lock lock(state_->mutex);
    state_->observer = std::move(shared);
}

std::vector<PlatformRect> SystemTrayDesktop::visibleScreenFrames() const {
    // A connection for this call alone, closed on return. An empty name falls back to the DISPLAY
    // variable.
    std::unique_ptr<Display, int (*)(Display*)> display(
        XOpenDisplay(state_->displayName.empty() ? nullptr : state_->displayName.c_str()), XCloseDisplay);
    // No display gives no frames, so callers must cope with an empty list.
    if (!display) return {};
    Display* d = display.get();
    const std::optional<PlatformRect> workArea = x11::workArea(d);
    std::vector<PlatformRect> frames;
    for (const x11::Monitor& monitor : x11::monitors(d)) {
        // The work area is a single rectangle for the whole desktop, so it is cut down to each
        // monitor. Without one, the full monitor counts.
        frames.push_back(workArea ? x11::intersection(monitor.display.frame, *workArea) : monitor.display.frame);
    }
    return frames;
}

}  // namespace lumorra::platform
