#include "linux/system/LogindSessionWatch.h"

#include "linux/support/GLibLoopThread.h"

#include <gio/gio.h>
#include <unistd.h>

#include <future>

namespace lumorra::platform::detail {

namespace {

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

std::optional<std::string> callForString(GDBusConnection* bus, const char* destination, const char* path,
                                         const char* interface, const char* method, GVariant* parameters,
                                         const char* replyType) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
                                                  detail::kBusCallTimeoutMs, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    const gchar* text = nullptr;
    g_variant_get_child(reply, 0, replyType[1] == 'o' ? "&o" : "&s", &text);
    std::optional<std::string> answer = text ? std::optional<std::string>(text) : std::nullopt;
    g_variant_unref(reply);
    return answer;
}

}  // namespace

// Touched on the loop's thread only, after construction.
struct LogindSessionWatch::Bus {
    std::string property;
    std::function<void(bool)> changed;
    std::function<void(bool)> preparingForSleep;
    GDBusConnection* connection = nullptr;
    guint ownerSubscription = 0;
    guint changeSubscription = 0;
    guint sleepSubscription = 0;
    // The unique name that owns login1 now; empty while nobody does.
    std::string owner;
    bool watching = false;
    detail::GLibLoopThread loop;

    static void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
        const gchar* name = nullptr;
        const gchar* previous = nullptr;
        const gchar* next = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &previous, &next);
        static_cast<Bus*>(data)->owner = next ? next : "";
    }

    static void propertiesChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer data) {
        auto* bus = static_cast<Bus*>(data);
        // The match rule names login1, but another subscription on the connection could let any
        // sender's signal in: only the name's current owner speaks for it.
        if (!sender || bus->owner.empty() || bus->owner != sender) return;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        const gchar* interface = nullptr;
        GVariant* changed = nullptr;
        g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
        std::optional<bool> value;
        if (g_strcmp0(interface, sessionInterface) == 0) {
            GVariant* found = g_variant_lookup_value(changed, bus->property.c_str(), G_VARIANT_TYPE_BOOLEAN);
            if (found) {
                value = g_variant_get_boolean(found) != 0;
                g_variant_unref(found);
            }
        }
        g_variant_unref(changed);
        if (value) bus->changed(*value);
    }

    static void prepareForSleep(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
        auto* bus = static_cast<Bus*>(data);
        if (!sender || bus->owner.empty() || bus->owner != sender) return;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
        gboolean starting = FALSE;
        g_variant_get(parameters, "(b)", &starting);
        bus->preparingForSleep(starting != 0);
    }

    // On the loop's thread: the owner first (its changes are followed from before the question), then
    // the session, then its changes.
    void start(const std::optional<std::string>& systemBusAddress) {
        connection = detail::connectToSystemBus(systemBusAddress);
        if (!connection) return;
        ownerSubscription = g_dbus_connection_signal_subscribe(
            connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            login1, G_DBUS_SIGNAL_FLAGS_NONE, &Bus::ownerChanged, this, nullptr);
        owner = callForString(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "GetNameOwner", g_variant_new("(s)", login1), "(s)")
                    .value_or("");
        if (preparingForSleep) {
            sleepSubscription = g_dbus_connection_signal_subscribe(
                connection, login1, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Bus::prepareForSleep, this, nullptr);
        }
        const auto session = callForString(connection, login1, "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "GetSessionByPID",
                                           g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)");
        if (!session) return;
        changeSubscription = g_dbus_connection_signal_subscribe(
            connection, login1, "org.freedesktop.DBus.Properties", "PropertiesChanged", session->c_str(),
            sessionInterface, G_DBUS_SIGNAL_FLAGS_NONE, &Bus::propertiesChanged, this, nullptr);
        watching = true;
    }

    void finish() {
        if (!connection) return;
        if (changeSubscription) g_dbus_connection_signal_unsubscribe(connection, changeSubscription);
        if (sleepSubscription) g_dbus_connection_signal_unsubscribe(connection, sleepSubscription);
        if (ownerSubscription) g_dbus_connection_signal_unsubscribe(connection, ownerSubscription);
        g_object_unref(connection);
        connection = nullptr;
    }
};

LogindSessionWatch::LogindSessionWatch(std::optional<std::string> systemBusAddress, std::string property,
                                       std::function<void(bool)> changed,
                                       std::function<void(bool)> preparingForSleep)
    : bus_(std::make_unique<Bus>()) {
    bus_->property = std::move(property);
    bus_->changed = std::move(changed);
    bus_->preparingForSleep = std::move(preparingForSleep);
    std::promise<void> started;
    bus_->loop.invoke([this, &started, systemBusAddress] {
        bus_->start(systemBusAddress);
        started.set_value();
    });
    started.get_future().wait();
}

LogindSessionWatch::~LogindSessionWatch() {
    std::promise<void> finished;
    bus_->loop.invoke([this, &finished] {
        bus_->finish();
        finished.set_value();
    });
    finished.get_future().wait();
}

bool LogindSessionWatch::watching() const {
    std::promise<bool> answer;
    bus_->loop.invoke([this, &answer] { answer.set_value(bus_->watching); });
    return answer.get_future().get();
}

}  // namespace lumorra::platform::detail
