/*
 * Plays the BlueZ service on a test bus: an adapter, devices and their GATT objects, served
 * through GDBus on a loop thread. Tests describe devices with addDevice(); these become visible on
 * discovery or through exportDevice(), and their GATT objects on Connect. Method calls arrive in
 * Impl::method(), which logs them, answers them and sends the property signals a client would wait
 * for. The public methods hop onto the same loop thread to change state, so that state needs no
 * lock; the call log has its own mutex.
 */
#include "LumorraPlatform/testing/bluetooth/FakeBluez.h"

#include "LumorraCore/text/Hex.h"
#include "LumorraPlatform/testing/system/SessionBusName.h"
#include "linux/support/GLibLoopThread.h"

#include <gio/gio.h>

#include <deque>
#include <future>
#include <map>
#include <mutex>

namespace lumorra::testing {

namespace {

constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kService = "org.bluez.GattService1";
constexpr const char* kCharacteristic = "org.bluez.GattCharacteristic1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";

// GDBus checks incoming calls against this description before they reach the vtable, so a method,
// argument type or property missing here is refused without Impl::method() seeing it. Adding a
// member takes both an entry here and its handling below.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
    <signal name="InterfacesAdded"><arg type="o"/><arg type="a{sa{sv}}"/></signal>
    <signal name="InterfacesRemoved"><arg type="o"/><arg type="as"/></signal>
  </interface>
  <interface name="org.bluez.Adapter1">
    <method name="StartDiscovery"/>
    <method name="StopDiscovery"/>
    <method name="SetDiscoveryFilter"><arg type="a{sv}" direction="in"/></method>
    <property name="Address" type="s" access="read"/>
    <property name="Powered" type="b" access="read"/>
  </interface>
  <interface name="org.bluez.Device1">
    <method name="Connect"/>
    <method name="Disconnect"/>
    <property name="Address" type="s" access="read"/>
    <property name="Name" type="s" access="read"/>
    <property name="Adapter" type="o" access="read"/>
    <property name="UUIDs" type="as" access="read"/>
    <property name="Connected" type="b" access="read"/>
    <property name="ServicesResolved" type="b" access="read"/>
    <property name="RSSI" type="n" access="read"/>
  </interface>
  <interface name="org.bluez.GattService1">
    <property name="UUID" type="s" access="read"/>
    <property name="Primary" type="b" access="read"/>
    <property name="Device" type="o" access="read"/>
  </interface>
  <interface name="org.bluez.GattCharacteristic1">
    <method name="ReadValue"><arg type="a{sv}" direction="in"/><arg type="ay" direction="out"/></method>
    <method name="WriteValue"><arg type="ay" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="StartNotify"/>
    <method name="StopNotify"/>
    <property name="UUID" type="s" access="read"/>
    <property name="Service" type="o" access="read"/>
    <property name="Value" type="ay" access="read"/>
    <property name="Notifying" type="b" access="read"/>
    <property name="Flags" type="as" access="read"/>
    <property name="MTU" type="q" access="read"/>
  </interface>
</node>)";

// Copies the bytes and returns a floating reference, so the result must be passed to a GVariant
// call that consumes it or be sunk with g_variant_ref_sink.
GVariant* bytesVariant(const std::vector<std::uint8_t>& bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

std::string printed(GVariant* value) {
    gchar* text = g_variant_print(value, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

}  // namespace

// Holds the state behind the public class. After construction, the objects, plans and switches are
// used on the loop thread, either by GDBus callbacks or by work sent through onLoop(). The
// exception is calls_, which mutex_ guards.
struct FakeBluez::Impl {
    // One exported interface of one object: its properties, held referenced.
    using Properties = std::map<std::string, GVariant*>;
    struct Object {
        std::map<std::string, Properties> interfaces;
        std::vector<guint> registrations;
    };
    // The description a device is exported from. Its property maps are separate from the live ones
    // in objects_, so after removeDevices() the device can be exported again in its unconnected
    // starting state.
    struct DevicePlan {
        std::string path;
        std::string servicePath;
        std::vector<std::string> characteristicPaths;
        Properties device;
        Properties service;
        std::vector<Properties> characteristics;
        bool exported = false;
        bool gattExported = false;
    };
    // The user data of one registration. It carries the object path to the callbacks and is
    // deleted by GDBus through the free function given at registration.
    struct Target {
        Impl* impl;
        std::string path;
    };

    Impl(const std::string& address, Options options) : options_(options), connection_(connectToBus(address)) {
        // The objects have to be registered on the loop thread, because GDBus delivers their calls
        // in the main context that was the thread default at registration. Waiting for the result
        // also keeps the promise, captured by reference, alive until it is set.
        std::promise<bool> ready;
        auto served = ready.get_future();
        loop_.invoke([this, &ready] { ready.set_value(serve()); });
        ok_ = served.get();
    }

    ~Impl() {
        std::promise<void> closed;
        auto done = closed.get_future();
        loop_.invoke([this, &closed] {
            // Held writes are answered while the connection is still open, so clients get an error
            // instead of waiting for their timeout. Returning an error also releases the reference
            // to the invocation.
            for (auto* invocation : held_)
                g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.Failed", "Operation failed");
            held_.clear();
            for (auto& [path, object] : objects_) {
                for (const guint id : object.registrations) g_dbus_connection_unregister_object(connection_, id);
                for (auto& [name, properties] : object.interfaces) drop(properties);
            }
            objects_.clear();
            for (auto& plan : plans_) {
                drop(plan.device);
                drop(plan.service);
                for (auto& properties : plan.characteristics) drop(properties);
            }
            if (manager_) g_dbus_connection_unregister_object(connection_, manager_);
            if (node_) g_dbus_node_info_unref(node_);
            if (connection_) {
                g_dbus_connection_close_sync(connection_, nullptr, nullptr);
                g_object_unref(connection_);
            }
            closed.set_value();
        });
        done.wait();
    }

    // Releases the one reference the map holds on each value. Clearing it afterwards makes a
    // second call on the same map harmless.
    static void drop(Properties& properties) {
        for (auto& [name, value] : properties) g_variant_unref(value);
        properties.clear();
    }

    // Runs work on the loop thread and blocks until it has finished, returning its result. The
    // wait is what lets callers capture their own arguments by reference. The void case is split
    // off because promise<void>::set_value() takes no argument.
    template <class Work>
    auto onLoop(Work work) {
        using Result = decltype(work());
        std::promise<Result> promise;
        auto result = promise.get_future();
        loop_.invoke([&] {
            if constexpr (std::is_void_v<Result>) {
                work();
                promise.set_value();
            } else {
                promise.set_value(work());
            }
        });
        return result.get();
    }

    bool serve() {
        if (!connection_) return false;
        node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        if (!node_) return false;
        manager_ = g_dbus_connection_register_object(connection_, "/", interfaceInfo(kObjectManager), &vtable_,
                                                     new Target{this, "/"},
                                                     [](gpointer data) { delete static_cast<Target*>(data); }, nullptr);
        // The map stores plain pointers, so passing it by value hands its references to
        // exportInterface(); dropping the local map as well would release them twice. Nothing is
        // announced, as clients find the adapter through GetManagedObjects.
        if (options_.withAdapter) {
            Properties adapter;
            adapter["Address"] = g_variant_ref_sink(g_variant_new_string(kAdapterAddress));
            adapter["Powered"] = g_variant_ref_sink(g_variant_new_boolean(options_.powered));
            exportInterface(kAdapterPath, kAdapter, adapter, false);
        }
        if (!options_.ownName) return manager_ != 0;
        // The name is requested after the objects are registered, so a client that reacts to
        // org.bluez appearing finds them in place. Without ownName, success depends just on the
        // manager registration.
        return requestBusName(connection_, "org.bluez") && manager_ != 0;
    }

    GDBusInterfaceInfo* interfaceInfo(const char* name) { return g_dbus_node_info_lookup_interface(node_, name); }

    // Adds a reference per value, because a plan and the exported object each drop their own map.
    static Properties copy(const Properties& properties) {
        Properties out;
        for (const auto& [name, value] : properties) out[name] = g_variant_ref(value);
        return out;
    }

    // Returns a floating a{sv}, meant to be placed straight into another variant, which takes it
    // over. The values are not floating, so the builder adds its own references and the map keeps
    // its own.
    static GVariant* dictionary(const Properties& properties) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [name, value] : properties) g_variant_builder_add(&builder, "{sv}", name.c_str(), value);
        return g_variant_builder_end(&builder);
    }

    // Takes `properties` (referenced) as the interface's; announces it with InterfacesAdded when asked.
    void exportInterface(const std::string& path, const char* interface, Properties properties, bool announce) {
        auto& object = objects_[path];
        object.interfaces[interface] = std::move(properties);
        // Registered before the signal below goes out, so a client that calls the object as soon
        // as it hears of it gets an answer. The registration gets a Target of its own, since the
        // free function deletes it when the object is unregistered.
        object.registrations.push_back(g_dbus_connection_register_object(
            connection_, path.c_str(), interfaceInfo(interface), &vtable_, new Target{this, path},
            [](gpointer data) { delete static_cast<Target*>(data); }, nullptr));
        if (!announce) return;
        GVariantBuilder interfaces;
        g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
        // The @ in the format takes a finished variant, here the dictionary. The signal comes from
        // the manager's path "/" and names the new object in its first argument.
        g_variant_builder_add(&interfaces, "{s@a{sv}}", interface, dictionary(object.interfaces[interface]));
        emit("/", kObjectManager, "InterfacesAdded", g_variant_new("(oa{sa{sv}})", path.c_str(), &interfaces));
    }

    // Does nothing for a path that is not exported, so removeDevices() can pass the paths of
    // devices that were never discovered or connected. The object leaves objects_ before the
    // signal, so a client that then asks for GetManagedObjects no longer sees it.
    void unexport(const std::string& path) {
        const auto found = objects_.find(path);
        if (found == objects_.end()) return;
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
        for (auto& [name, properties] : found->second.interfaces) {
            g_variant_builder_add(&names, "s", name.c_str());
            drop(properties);
        }
        for (const guint id : found->second.registrations) g_dbus_connection_unregister_object(connection_, id);
        objects_.erase(found);
        emit("/", kObjectManager, "InterfacesRemoved", g_variant_new("(oas)", path.c_str(), &names));
    }

    // The null destination broadcasts the signal to whoever subscribed. A floating parameters
    // variant is consumed here.
    void emit(const std::string& path, const char* interface, const char* member, GVariant* parameters) {
        g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), interface, member, parameters, nullptr);
    }

    // Returns a borrowed pointer, or null when the object, interface or name is missing. It lasts
    // until the property is changed or dropped; a caller that passes it on must add a reference.
    GVariant* property(const std::string& path, const char* interface, const std::string& name) {
        const auto object = objects_.find(path);
        if (object == objects_.end()) return nullptr;
        const auto properties = object->second.interfaces.find(interface);
        if (properties == object->second.interfaces.end()) return nullptr;
        const auto value = properties->second.find(name);
        return value == properties->second.end() ? nullptr : value->second;
    }

    // Sets an exported property and sends PropertiesChanged.
    void change(const std::string& path, const char* interface, const std::string& name, GVariant* value) {
        // Takes ownership at once, so a floating argument is released even on the early return.
        // From then on there are two references: this one, held while the signal is built, and the
        // one stored in the map.
        value = g_variant_ref_sink(value);
        const auto object = objects_.find(path);
        if (object == objects_.end() || !object->second.interfaces.contains(interface)) {
            g_variant_unref(value);
            return;
        }
        auto& properties = object->second.interfaces[interface];
        // The presence check above matters because operator[] would otherwise create the
        // interface. The signal is sent even if the new value equals the old one.
        if (properties.contains(name)) g_variant_unref(properties[name]);
        properties[name] = g_variant_ref(value);
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", name.c_str(), value);
        g_variant_unref(value);
        emit(path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
             g_variant_new("(sa{sv}@as)", interface, &changed, g_variant_new_strv(nullptr, 0)));
    }

    // A missing property counts as false, so an object that is not exported reads as not connected
    // and not notifying.
    bool boolean(const std::string& path, const char* interface, const char* name) {
        GVariant* value = property(path, interface, name);
        return value && g_variant_get_boolean(value);
    }

    // Accepts the path of a device, its service or one of its characteristics. The pointer goes
    // into plans_, so it must not be kept across addDevice(), whose push_back can move the
    // elements.
    DevicePlan* planOf(const std::string& path) {
        for (auto& plan : plans_) {
            if (plan.path == path || plan.servicePath == path) return &plan;
            for (const auto& characteristic : plan.characteristicPaths)
                if (characteristic == path) return &plan;
        }
        return nullptr;
    }

    std::string uuidAt(const std::string& path) {
        GVariant* value = property(path, kCharacteristic, "UUID");
        return value ? g_variant_get_string(value, nullptr) : "";
    }

    // Searches the plans, so it also finds characteristics that are not exported yet. If two
    // devices use the same UUID, the one added first wins. An empty result means no match.
    std::string characteristicPath(const std::string& uuid) {
        for (const auto& plan : plans_)
            for (std::size_t i = 0; i < plan.characteristics.size(); ++i) {
                const auto found = plan.characteristics[i].find("UUID");
                if (found != plan.characteristics[i].end() && uuid == g_variant_get_string(found->second, nullptr))
                    return plan.characteristicPaths[i];
            }
        return {};
    }

    void exportDevice(DevicePlan& plan) {
        if (plan.exported) return;
        plan.exported = true;
        exportInterface(plan.path, kDevice, copy(plan.device), true);
    }

    void exportGatt(DevicePlan& plan) {
        // disconnect() leaves the GATT objects in place, so a second Connect must not register the
        // same paths again. The flag is cleared in removeDevices().
        if (plan.gattExported) return;
        plan.gattExported = true;
        exportInterface(plan.servicePath, kService, copy(plan.service), true);
        for (std::size_t i = 0; i < plan.characteristics.size(); ++i) {
            auto properties = copy(plan.characteristics[i]);
            if (properties.contains("MTU")) g_variant_unref(properties["MTU"]);
            // Filled in at export time from mtu_, which is how a setMtu() made before the
            // connection takes effect.
            properties["MTU"] = g_variant_ref_sink(g_variant_new_uint16(mtu_));
            exportInterface(plan.characteristicPaths[i], kCharacteristic, std::move(properties), true);
        }
    }

    // Takes the oldest queued failure for this method name. Two failNext("Connect", ...) calls
    // thus fail the next two Connect calls, in order, and the third goes through.
    std::optional<std::pair<std::string, std::string>> takeFailure(const std::string& method) {
        const auto found = failures_.find(method);
        if (found == failures_.end() || found->second.empty()) return std::nullopt;
        auto failure = found->second.front();
        found->second.pop_front();
        return failure;
    }

    void record(std::string call) {
        // calls() reads the log on the test's own thread while this one may be adding to it.
        const std::scoped_lock hold(mutex_);
        calls_.push_back(std::move(call));
    }

    void method(const std::string& path, const std::string& interface, const std::string& name, GVariant* parameters,
                GDBusMethodInvocation* invocation) {
        // Comes first, so a denied call is not logged and does not use up a queued failure.
        if (options_.denyAccess) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Rejected send message");
            return;
        }
        // A planned failure is logged with " failed" at the end and skips the effects: a failed
        // Connect leaves Connected false and exports nothing. The log names a characteristic by
        // UUID and other objects by path.
        if (const auto failure = takeFailure(name)) {
            record(name + " " + (interface == kCharacteristic ? uuidAt(path) : path) + " failed");
            g_dbus_method_invocation_return_dbus_error(invocation, failure->first.c_str(), failure->second.c_str());
            return;
        }
        if (interface == kObjectManager) {
            record("GetManagedObjects");
            GVariantBuilder objects;
            g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
            // The manager at "/" is registered outside objects_, so the reply does not list it.
            for (const auto& [objectPath, object] : objects_) {
                GVariantBuilder interfaces;
                g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
                for (const auto& [interfaceName, properties] : object.interfaces)
                    g_variant_builder_add(&interfaces, "{s@a{sv}}", interfaceName.c_str(), dictionary(properties));
                g_variant_builder_add(&objects, "{oa{sa{sv}}}", objectPath.c_str(), &interfaces);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{oa{sa{sv}}})", &objects));
            return;
        }
        if (interface == kAdapter) {
            if (name == "SetDiscoveryFilter") {
                GVariant* filter = g_variant_get_child_value(parameters, 0);
                record("SetDiscoveryFilter " + printed(filter));
                g_variant_unref(filter);
            } else {
                record(name);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // The answer is queued before these signals, so the client sees StartDiscovery succeed
            // first. A device not yet visible is announced; one already exported gets a new RSSI
            // instead, moving from -52 to -48 on the second discovery, which still gives the
            // client a signal to react to.
            if (name == "StartDiscovery") {
                for (auto& plan : plans_) {
                    if (!plan.exported) {
                        exportDevice(plan);
                    } else {
                        change(plan.path, kDevice, "RSSI", g_variant_new_int16(-48));
                    }
                }
            }
            return;
        }
        DevicePlan* plan = planOf(path);
        if (interface == kDevice && plan) {
            record(name + " " + path);
            if (name == "Connect") {
                // The client sees Connected become true, then the reply, then the GATT objects,
                // and last ServicesResolved. Since that property turns true after the exports, a
                // client that waits for it finds the characteristics announced.
                change(path, kDevice, "Connected", g_variant_new_boolean(TRUE));
                g_dbus_method_invocation_return_value(invocation, nullptr);
                exportGatt(*plan);
                change(path, kDevice, "ServicesResolved", g_variant_new_boolean(TRUE));
            } else {
                // Answered with success even if the device was not connected; disconnect() then
                // sends no signals.
                g_dbus_method_invocation_return_value(invocation, nullptr);
                disconnect(path);
            }
            return;
        }
        if (interface == kCharacteristic) {
            const std::string uuid = uuidAt(path);
            if (name == "ReadValue") {
                record("ReadValue " + uuid);
                GVariant* value = property(path, kCharacteristic, "Value");
                // The bytes are copied out because change() below releases the stored variant they
                // come from. A missing Value reads as empty.
                const auto bytes = value ? std::vector<std::uint8_t>(
                                               static_cast<const std::uint8_t*>(g_variant_get_data(value)),
                                               static_cast<const std::uint8_t*>(g_variant_get_data(value)) +
                                                   g_variant_get_size(value))
                                         : std::vector<std::uint8_t>{};
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ay)", bytesVariant(bytes)));
                // BlueZ mirrors what it read in Value; a central must not take it for a notification.
                change(path, kCharacteristic, "Value", bytesVariant(bytes));
            } else if (name == "WriteValue") {
                GVariant* bytes = g_variant_get_child_value(parameters, 0);
                GVariant* options = g_variant_get_child_value(parameters, 1);
                gsize size = 0;
                const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
                // data points into bytes, so the log entry is made before that variant is
                // released. The write is just logged: Value stays as it was, and a test that wants
                // to read something back uses setValue().
                record("WriteValue " + uuid + " " + core::hexEncode(std::span(data, size)) + " " + printed(options));
                g_variant_unref(bytes);
                g_variant_unref(options);
                // The invocation stays unanswered and the client's call stays pending until
                // answerHeldWrite() or the destructor takes it from the queue.
                if (holdWrites_) {
                    held_.push_back(invocation);
                } else {
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                }
            } else if (name == "StartNotify") {
                record("StartNotify " + uuid);
                // Lets a test choose whether the property signal reaches the client before or
                // after the reply to StartNotify, so both orders can be tried.
                if (notifyingBeforeAnswer_) change(path, kCharacteristic, "Notifying", g_variant_new_boolean(TRUE));
                g_dbus_method_invocation_return_value(invocation, nullptr);
                if (!notifyingBeforeAnswer_) change(path, kCharacteristic, "Notifying", g_variant_new_boolean(TRUE));
            } else {
                record("StopNotify " + uuid);
                g_dbus_method_invocation_return_value(invocation, nullptr);
                change(path, kCharacteristic, "Notifying", g_variant_new_boolean(FALSE));
            }
            return;
        }
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "Unknown");
    }

    // Undoes a connection from the inside out: Notifying, then ServicesResolved, then Connected.
    // The early return keeps a device that is not connected from sending signals, which lets
    // setPowered() call this for all plans.
    void disconnect(const std::string& devicePath) {
        if (!boolean(devicePath, kDevice, "Connected")) return;
        if (DevicePlan* plan = planOf(devicePath))
            for (const auto& characteristic : plan->characteristicPaths)
                if (boolean(characteristic, kCharacteristic, "Notifying"))
                    change(characteristic, kCharacteristic, "Notifying", g_variant_new_boolean(FALSE));
        change(devicePath, kDevice, "ServicesResolved", g_variant_new_boolean(FALSE));
        change(devicePath, kDevice, "Connected", g_variant_new_boolean(FALSE));
    }

    static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* target = static_cast<Target*>(data);
        target->impl->method(target->path, interface, name, parameters, invocation);
    }

    static GVariant* getProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                 const gchar* name, GError** error, gpointer data) {
        auto* target = static_cast<Target*>(data);
        GVariant* value = target->impl->property(target->path, interface, name);
        if (!value) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property");
            return nullptr;
        }
        // GDBus releases one reference of what a getter returns, so an extra one is added to keep
        // the stored value alive. On the null path the error has to be set.
        return g_variant_ref(value);
    }

    Options options_;
    GDBusConnection* connection_;
    GDBusNodeInfo* node_ = nullptr;
    guint manager_ = 0;
    // There is no setter because the introspection data declares its properties as read-only.
    GDBusInterfaceVTable vtable_{&Impl::methodCall, &Impl::getProperty, nullptr, {}};
    std::map<std::string, Object> objects_;
    std::vector<DevicePlan> plans_;
    std::map<std::string, std::deque<std::pair<std::string, std::string>>> failures_;
    std::deque<GDBusMethodInvocation*> held_;
    bool holdWrites_ = false;
    bool notifyingBeforeAnswer_ = false;
    std::uint16_t mtu_ = 185;
    bool ok_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    // Declared last, so it is built after the state its work uses and destroyed before it.
    platform::detail::GLibLoopThread loop_;
};

FakeBluez::FakeBluez(const std::string& busAddress) : FakeBluez(busAddress, Options{}) {}

FakeBluez::FakeBluez(const std::string& busAddress, Options options)
    : impl_(std::make_unique<Impl>(busAddress, options)) {}

FakeBluez::~FakeBluez() = default;

bool FakeBluez::ok() const { return impl_->ok_; }

std::string FakeBluez::addDevice(const std::string& address, const std::optional<std::string>& name,
                                 const std::string& serviceUuid, const std::vector<Characteristic>& characteristics) {
    // Only a plan is stored here; nothing shows on the bus until discovery or exportDevice().
    return impl_->onLoop([&] {
        Impl::DevicePlan plan;
        std::string suffix = address;
        // D-Bus path elements allow letters, digits and underscores, so "A1:B2" becomes
        // "/dev_A1_B2".
        for (auto& c : suffix)
            if (c == ':') c = '_';
        plan.path = std::string(kAdapterPath) + "/dev_" + suffix;
        plan.servicePath = plan.path + "/service0010";
        const gchar* uuids[] = {serviceUuid.c_str(), nullptr};
        plan.device["Address"] = g_variant_ref_sink(g_variant_new_string(address.c_str()));
        // Without a name the property is absent altogether, not empty.
        if (name) plan.device["Name"] = g_variant_ref_sink(g_variant_new_string(name->c_str()));
        plan.device["Adapter"] = g_variant_ref_sink(g_variant_new_object_path(kAdapterPath));
        plan.device["UUIDs"] = g_variant_ref_sink(g_variant_new_strv(uuids, 1));
        plan.device["Connected"] = g_variant_ref_sink(g_variant_new_boolean(FALSE));
        plan.device["ServicesResolved"] = g_variant_ref_sink(g_variant_new_boolean(FALSE));
        plan.device["RSSI"] = g_variant_ref_sink(g_variant_new_int16(-52));
        plan.service["UUID"] = g_variant_ref_sink(g_variant_new_string(serviceUuid.c_str()));
        plan.service["Primary"] = g_variant_ref_sink(g_variant_new_boolean(TRUE));
        plan.service["Device"] = g_variant_ref_sink(g_variant_new_object_path(plan.path.c_str()));
        // Handles start at 0x11 and go up by 3, giving char0011, char0014, char0017, char001a.
        // This keeps the paths distinct and in the order of the argument.
        int handle = 0x11;
        for (const auto& characteristic : characteristics) {
            char tail[16];
            std::snprintf(tail, sizeof tail, "/char%04x", handle);
            handle += 3;
            plan.characteristicPaths.push_back(plan.servicePath + tail);
            Impl::Properties properties;
            const gchar* flags[] = {"read", "write", "notify", nullptr};
            properties["UUID"] = g_variant_ref_sink(g_variant_new_string(characteristic.uuid.c_str()));
            properties["Service"] = g_variant_ref_sink(g_variant_new_object_path(plan.servicePath.c_str()));
            properties["Value"] = g_variant_ref_sink(bytesVariant(characteristic.value));
            properties["Notifying"] = g_variant_ref_sink(g_variant_new_boolean(FALSE));
            properties["Flags"] = g_variant_ref_sink(g_variant_new_strv(flags, 3));
            plan.characteristics.push_back(std::move(properties));
        }
        impl_->plans_.push_back(std::move(plan));
        // Read from the stored element because plan has been moved from.
        return impl_->plans_.back().path;
    });
}

// Makes a device appear without a discovery. An unknown path or a device already exported changes
// nothing.
void FakeBluez::exportDevice(const std::string& devicePath) {
    impl_->onLoop([&] {
        if (auto* plan = impl_->planOf(devicePath)) impl_->exportDevice(*plan);
    });
}

void FakeBluez::setMtu(std::uint16_t mtu) {
    impl_->onLoop([&] {
        impl_->mtu_ = mtu;
        // Updates and signals the characteristics already exported; the others pick up mtu_ when
        // exportGatt() runs.
        for (const auto& plan : impl_->plans_)
            if (plan.gattExported)
                for (const auto& path : plan.characteristicPaths)
                    impl_->change(path, kCharacteristic, "MTU", g_variant_new_uint16(mtu));
    });
}

void FakeBluez::setValue(const std::string& characteristicUuid, std::vector<std::uint8_t> value) {
    impl_->onLoop([&] {
        // Replaces the value without PropertiesChanged, so the client learns of it by its next
        // ReadValue and not as a notification. Plan and exported object hold separate maps, so
        // both are updated. Unlike notify(), this reaches the characteristic on each device that
        // has the UUID.
        const auto replace = [&](Impl::Properties& properties) {
            if (properties.contains("Value")) g_variant_unref(properties["Value"]);
            properties["Value"] = g_variant_ref_sink(bytesVariant(value));
        };
        for (auto& plan : impl_->plans_)
            for (std::size_t i = 0; i < plan.characteristics.size(); ++i) {
                if (characteristicUuid != g_variant_get_string(plan.characteristics[i]["UUID"], nullptr)) continue;
                replace(plan.characteristics[i]);
                const auto exported = impl_->objects_.find(plan.characteristicPaths[i]);
                if (exported != impl_->objects_.end() && exported->second.interfaces.contains(kCharacteristic))
                    replace(exported->second.interfaces[kCharacteristic]);
            }
    });
}

void FakeBluez::failNext(const std::string& method, const std::string& errorName, const std::string& message) {
    // The key is the bare method name, such as "WriteValue", whatever object the call is for.
    impl_->onLoop([&] { impl_->failures_[method].emplace_back(errorName, message); });
}

void FakeBluez::holdWrites(bool hold) {
    // Turning this off affects later writes; those already held still wait for answerHeldWrite().
    impl_->onLoop([&] { impl_->holdWrites_ = hold; });
}

void FakeBluez::answerHeldWrite() {
    impl_->onLoop([&] {
        // Answers one write per call, oldest first, and does nothing when none is waiting.
        if (impl_->held_.empty()) return;
        g_dbus_method_invocation_return_value(impl_->held_.front(), nullptr);
        impl_->held_.pop_front();
    });
}

void FakeBluez::setNotifyingBeforeAnswer(bool before) {
    impl_->onLoop([&] { impl_->notifyingBeforeAnswer_ = before; });
}

void FakeBluez::notify(const std::string& characteristicUuid, std::vector<std::uint8_t> value) {
    impl_->onLoop([&] {
        const std::string path = impl_->characteristicPath(characteristicUuid);
        // Without a subscription the value is dropped and not kept for later. With one, it also
        // becomes the exported Value, so a following ReadValue returns it, while the plan keeps
        // its own.
        if (path.empty() || !impl_->boolean(path, kCharacteristic, "Notifying")) return;
        impl_->change(path, kCharacteristic, "Value", bytesVariant(value));
    });
}

void FakeBluez::dropConnection(const std::string& devicePath) {
    impl_->onLoop([&] { impl_->disconnect(devicePath); });
}

void FakeBluez::setPowered(bool powered) {
    impl_->onLoop([&] {
        // Signals the adapter first, then the end of the connections. The objects stay exported,
        // so powering on again needs no new discovery to list them.
        impl_->change(kAdapterPath, kAdapter, "Powered", g_variant_new_boolean(powered));
        if (!powered)
            for (const auto& plan : impl_->plans_) impl_->disconnect(plan.path);
    });
}

void FakeBluez::removeAdapter(bool devicesLater) {
    // The adapter's InterfacesRemoved goes out before those of the devices. With devicesLater the
    // devices outlive it until removeDevices() is called, which lets a test look at the time
    // between.
    impl_->onLoop([&] { impl_->unexport(kAdapterPath); });
    if (!devicesLater) removeDevices();
}

void FakeBluez::removeDevices() {
    impl_->onLoop([&] {
        for (auto& plan : impl_->plans_) {
            // Children go before their parents: characteristics, service, device. Clearing both
            // flags lets a later discovery and Connect export everything again from the plan.
            for (const auto& path : plan.characteristicPaths) impl_->unexport(path);
            impl_->unexport(plan.servicePath);
            impl_->unexport(plan.path);
            plan.exported = plan.gattExported = false;
        }
    });
}

std::vector<std::string> FakeBluez::calls() const {
    const std::scoped_lock hold(impl_->mutex_);
    return impl_->calls_;
}

void FakeBluez::sync() {
    impl_->onLoop([&] {
        // Messages on one connection keep their order, so when the bus answers GetId it has
        // already received the signals sent before it. This does not show that a client has
        // handled them. The wait ends after 5000 ms at the latest.
        GVariant* reply = g_dbus_connection_call_sync(impl_->connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    });
}

}  // namespace lumorra::testing
