/*
 * Serves the org.kde.StatusNotifierWatcher interface on a given bus and remembers the last service
 * string registered with it. The same connection also plays the desktop's other part, activating
 * an item or reading its properties through blocking calls that wait at most five seconds. The
 * public class only forwards to Impl, where the handler writes registered_ and registered() reads
 * it, both under mutex_.
 */
#include "LumorraPlatform/testing/desktop/FakeStatusNotifierWatcher.h"

#include "LumorraPlatform/testing/system/ServedBusConnection.h"

#include <gio/gio.h>

#include <mutex>

namespace lumorra::testing {

// The desktop's watcher as far as an item needs it: the name and the registration, remembered.
struct FakeStatusNotifierWatcher::Impl {
    // The callback holds this, so an Impl must stay at one address. With bus_ declared last,
    // mutex_ and registered_ already exist when serve can first run.
    explicit Impl(const std::string& address) : bus_(address, [this](ServedBusConnection& bus) { return serve(bus); }) {}
    bool ok() const { return bus_.ok(); }
    std::string registered() const {
        const std::scoped_lock lock(mutex_);
        return registered_;
    }

    // Presses the item as a desktop does: Activate at a screen point.
    bool activate(const std::string& service, int x, int y) {
        // No GError is asked for, so an error reply, an absent service and a timeout all look
        // alike: a null reply, returned as false.
        GVariant* reply = g_dbus_connection_call_sync(bus_.connection(), service.c_str(), "/StatusNotifierItem",
                                                      "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y),
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }
    // Returns the value in GVariant text form, so a string property holding Active comes back as
    // 'Active', quotes included. A failed call gives an empty string.
    std::string property(const std::string& service, const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(bus_.connection(), service.c_str(), "/StatusNotifierItem",
                                                      "org.freedesktop.DBus.Properties", "Get",
                                                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name),
                                                      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return {};
        GVariant* value = nullptr;
        // Get wraps the property in a variant. This call hands out a new reference to the inner
        // value, so value and reply each need their own unref.
        g_variant_get(reply, "(v)", &value);
        gchar* text = g_variant_print(value, FALSE);
        std::string out = text;
        g_free(text);
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }

    // A round trip to the bus itself. The bus delivers messages to one connection in order, so
    // once the reply is back, those it sent here earlier have reached the connection too.
    void sync() {
        GVariant* reply = g_dbus_connection_call_sync(bus_.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }

    bool serve(ServedBusConnection& bus) {
        static constexpr const char* introspection = R"(
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
</interface></node>)";
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                // A lambda used as a C callback cannot capture, so the Impl comes in as the user
                // data given to exportObject.
                auto* self = static_cast<Impl*>(data);
                const gchar* service = nullptr;
                // "&s" borrows the string from parameters instead of copying it; registered_ then
                // takes its own copy.
                g_variant_get(parameters, "(&s)", &service);
                {
                    const std::scoped_lock lock(self->mutex_);
                    self->registered_ = service;
                }
                // The method has no out arguments, hence the null value. The answer goes out after
                // registered_ is set, so an item that has its reply can count on registered()
                // showing the name. This call also takes over the invocation, which must not be
                // used afterwards.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}};
        return bus.exportObject("/StatusNotifierWatcher", introspection, vtable, this, "org.kde.StatusNotifierWatcher");
    }

    mutable std::mutex mutex_;
    std::string registered_;
    ServedBusConnection bus_;  // last: closed before the state its calls reach
};

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& busAddress) : impl_(std::make_unique<Impl>(busAddress)) {}
FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() = default;
bool FakeStatusNotifierWatcher::ok() const { return impl_->ok(); }
std::string FakeStatusNotifierWatcher::registered() const { return impl_->registered(); }
bool FakeStatusNotifierWatcher::activate(const std::string& service, int x, int y) { return impl_->activate(service, x, y); }
std::string FakeStatusNotifierWatcher::property(const std::string& service, const char* name) {
    return impl_->property(service, name);
}
void FakeStatusNotifierWatcher::sync() { impl_->sync(); }

}  // namespace lumorra::testing
