#include "LumorraPlatform/bluetooth/BluezBleCentral.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Utf8.h"
#include "linux/bluetooth/BluezErrorMap.h"
#include "linux/support/GLibLoopThread.h"

#include <gio/gio.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace lumorra::platform {

namespace detail {

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";
constexpr const char* kServiceInterface = "org.bluez.GattService1";
constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// A GATT request is given up by the caller's own deadline, not by the bus.
constexpr int kGattCallTimeoutMs = 60000;
// The ATT default before the connection's MTU is known.
constexpr std::size_t kDefaultMtu = 23;
constexpr std::size_t kLongWriteLength = 512;

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Stable per adapter and device address: SHA-256 of both, cut to a UUID of version 8 (name-based).
core::Uuid identifierOf(const std::string& adapterAddress, const std::string& deviceAddress) {
    const std::string name = "bluez-le:" + upper(adapterAddress) + "/" + upper(deviceAddress);
    const auto digest = core::Sha256::hash(core::asBytes(name));
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(digest.begin(), 16, bytes.begin());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return core::Uuid(bytes);
}

bool isUnder(const std::string& path, const std::string& parent) {
    return path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

std::optional<std::string> stringIn(GVariant* value) {
    if (!value ||
        (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) && !g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)))
        return std::nullopt;
    return std::string(g_variant_get_string(value, nullptr));
}

std::vector<std::uint8_t> bytesIn(GVariant* value) {
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) return {};
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(value, &size, 1));
    return std::vector<std::uint8_t>(data, data + size);
}

struct Adapter {
    std::string address;
    bool powered = false;
};

struct Device {
    std::string address;
    std::string adapter;
    std::optional<std::string> name;
    std::vector<std::string> uuids;
    bool connected = false;
    bool servicesResolved = false;
};

struct Service {
    std::string uuid;
    std::string device;
};

struct Characteristic {
    std::string uuid;
    std::string service;
    bool notifying = false;
    std::optional<std::uint16_t> mtu;
};

}  // namespace

class BluezPeripheral;
using PeripheralPtr = std::shared_ptr<BluezPeripheral>;

// One peripheral. Its `front` part is touched on the central's executor only, its `loop` part on the
// bus loop only. The front keeps an epoch that every ended connection moves on: an answer to an
// operation of an earlier connection is dropped, as the ended connection took the operation with it.
class BluezPeripheral final : public BleRemotePeripheral, public std::enable_shared_from_this<BluezPeripheral> {
public:
    BluezPeripheral(std::weak_ptr<BluezBus> bus, core::Uuid identifier) : bus_(std::move(bus)), identifier_(identifier) {}

    core::Uuid identifier() const override { return identifier_; }
    std::optional<std::string> name() const override { return front.name; }
    BlePeripheralConnection connection() const override { return front.connection; }
    void discoverServices(const std::vector<std::string>& uuids) override;
    std::vector<BleGattService> services() const override { return front.services; }
    void discoverCharacteristics(const std::vector<std::string>& uuids, const BleGattService& service) override;
    std::vector<BleGattCharacteristic> characteristics(const BleGattService& service) const override {
        const auto found = front.characteristics.find(service.handle);
        return found == front.characteristics.end() ? std::vector<BleGattCharacteristic>{} : found->second;
    }
    void read(const BleGattCharacteristic& characteristic) override;
    void setNotify(bool on, const BleGattCharacteristic& characteristic) override;
    void writeWithResponse(std::span<const std::uint8_t> value, const BleGattCharacteristic& characteristic) override;
    std::size_t maximumWriteLength(BleWriteType type) const override {
        if (type == BleWriteType::withResponse) return kLongWriteLength;
        return front.mtu > 3 ? front.mtu - 3 : 0;
    }

    struct Front {
        std::optional<std::string> name;
        BlePeripheralConnection connection = BlePeripheralConnection::disconnected;
        std::uint64_t epoch = 0;
        bool present = false;
        std::vector<BleGattService> services;
        std::map<std::string, std::vector<BleGattCharacteristic>> characteristics;
        std::size_t mtu = kDefaultMtu;
    } front;

    struct PendingNotify {
        bool replied = false;
        std::uint64_t epoch = 0;
    };
    struct Loop {
        std::string path;  // the device object now; empty while BlueZ has none
        bool connected = false;
        bool connecting = false;
        bool cancelled = false;
        std::uint64_t connectEpoch = 0;
        std::optional<std::pair<std::vector<std::string>, std::uint64_t>> pendingServices;
        std::map<std::string, PendingNotify> pendingNotify;  // by characteristic path
        std::map<std::string, std::uint64_t> subscribed;     // characteristic path to its epoch
        void endConnection() {
            connected = connecting = cancelled = false;
            pendingServices.reset();
            pendingNotify.clear();
            subscribed.clear();
        }
    } loop;

private:
    // Runs `work` on the bus loop with the bus, or reports `failure` when the peripheral is not connected.
    template <class Work, class Failure>
    void whenConnected(Work work, Failure failure);

    std::weak_ptr<BluezBus> bus_;
    core::Uuid identifier_;
};

struct BluezBus : std::enable_shared_from_this<BluezBus> {
    using Reply = std::function<void(GVariant* reply, GError* error)>;

    core::asio::any_io_executor executor;

    // Executor side. Each report holds the delegate while it runs.
    std::weak_ptr<BleCentralDelegate> delegate;
    BleManagerState frontState = BleManagerState::unknown;
    std::map<std::array<std::uint8_t, 16>, PeripheralPtr> known;

    // Submission to the loop; nothing is taken once the central is going.
    std::mutex loopMutex;
    GLibLoopThread* loopThread = nullptr;

    // Loop side.
    std::optional<std::string> address;
    GDBusConnection* connection = nullptr;
    GCancellable* cancellable = nullptr;
    std::vector<guint> subscriptions;
    std::string owner;
    bool queried = false;
    bool denied = false;
    bool stateDelivered = false;
    BleManagerState state = BleManagerState::unknown;
    BleManagerState deliveredState = BleManagerState::unknown;
    std::map<std::string, Adapter> adapters;
    std::vector<std::string> adapterOrder;
    std::string adapterPath;
    std::map<std::string, Device> devices;
    std::map<std::string, Service> services;
    std::map<std::string, Characteristic> characteristics;
    std::map<std::array<std::uint8_t, 16>, PeripheralPtr> peripherals;
    std::map<std::string, PeripheralPtr> byPath;
    bool scanning = false;
    bool discoveryAsked = false;
    std::string scanUuid;

    // --- from the executor ---

    void submit(std::function<void()> work) {
        const std::scoped_lock hold(loopMutex);
        if (loopThread) loopThread->post(std::move(work));
    }

    // --- from the loop ---

    // Runs `update` on the executor while the bus lives.
    void deliver(std::function<void(BluezBus&)> update) {
        core::asio::post(executor, [weak = weak_from_this(), update = std::move(update)] {
            if (const auto bus = weak.lock()) update(*bus);
        });
    }

    void call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
              const GVariantType* replyType, int timeout, Reply done) {
        if (!connection) {
            if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
            done(nullptr, nullptr);
            return;
        }
        g_dbus_connection_call(
            connection, kBluez, path.c_str(), interface, method, parameters, replyType, G_DBUS_CALL_FLAGS_NONE, timeout,
            cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* reply = static_cast<Reply*>(data);
                GError* error = nullptr;
                GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                try {
                    (*reply)(value, error);
                } catch (...) {
                    // Nothing unwinds through GLib.
                }
                if (value) g_variant_unref(value);
                g_clear_error(&error);
                delete reply;
            },
            new Reply(std::move(done)));
    }

    BleError errorOf(GError* error, int fallback) {
        if (!error) return BleError::central(fallback);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            return BleError::central(BleCentralError::connectionTimeout);
        gchar* remote = g_dbus_error_get_remote_error(error);
        const std::string name = remote ? remote : "";
        g_free(remote);
        g_dbus_error_strip_remote_error(error);
        if (name == "org.freedesktop.DBus.Error.AccessDenied") {
            denied = true;
            recomputeState();
        }
        return bluezError(name, error->message ? error->message : "", fallback);
    }

    PeripheralPtr peripheralAt(const std::string& devicePath) {
        const auto found = byPath.find(devicePath);
        return found == byPath.end() ? nullptr : found->second;
    }

    // The device a service or characteristic object belongs to.
    std::string deviceOf(const std::string& path) {
        for (const auto& [devicePath, device] : devices)
            if (isUnder(path, devicePath)) return devicePath;
        return {};
    }

    void start(std::optional<std::string> busAddress) {
        cancellable = g_cancellable_new();
        connection = connectToSystemBus(busAddress);
        if (!connection) {
            recomputeState();
            return;
        }
        subscriptions.push_back(g_dbus_connection_signal_subscribe(
            connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            kBluez, G_DBUS_SIGNAL_FLAGS_NONE, &BluezBus::ownerChanged, this, nullptr));
        subscriptions.push_back(g_dbus_connection_signal_subscribe(connection, kBluez, kObjectManager, nullptr, nullptr,
                                                                   nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                   &BluezBus::objectsChanged, this, nullptr));
        subscriptions.push_back(g_dbus_connection_signal_subscribe(connection, kBluez, kProperties, "PropertiesChanged",
                                                                   nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                   &BluezBus::propertiesChanged, this, nullptr));
        g_dbus_connection_call(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", kBluez), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                g_clear_error(&error);
                if (cancelled) return;
                auto* bus = static_cast<BluezBus*>(data);
                if (reply) {
                    const gchar* name = nullptr;
                    g_variant_get(reply, "(&s)", &name);
                    bus->owner = name ? name : "";
                    g_variant_unref(reply);
                }
                if (bus->owner.empty()) {
                    bus->queried = true;
                    bus->recomputeState();
                    return;
                }
                bus->query();
            },
            this);
    }

    // The last work on the loop: what is pending is cancelled (its answers come on the loop's last rounds
    // and are dropped), and the connection goes.
    void finish() {
        if (cancellable) g_cancellable_cancel(cancellable);
        if (connection) {
            for (const guint subscription : subscriptions) g_dbus_connection_signal_unsubscribe(connection, subscription);
            subscriptions.clear();
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
            connection = nullptr;
        }
        if (cancellable) {
            g_object_unref(cancellable);
            cancellable = nullptr;
        }
    }

    void query() {
        call("/", kObjectManager, "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), kBusCallTimeoutMs,
             [this](GVariant* reply, GError* error) {
                 if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                 queried = true;
                 if (!reply) {
                     errorOf(error, BleCentralError::unknown);
                     recomputeState();
                     return;
                 }
                 denied = false;
                 GVariant* objects = g_variant_get_child_value(reply, 0);
                 // Adapters first, so that every device finds its adapter's address.
                 for (const char* wanted : {kAdapterInterface, kDeviceInterface, static_cast<const char*>(nullptr)}) {
                     GVariantIter iter;
                     g_variant_iter_init(&iter, objects);
                     const gchar* path = nullptr;
                     GVariant* interfaces = nullptr;
                     while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
                         addInterfaces(path, interfaces, wanted);
                         g_variant_unref(interfaces);
                     }
                 }
                 g_variant_unref(objects);
                 recomputeState();
             });
    }

    // Adds the interfaces of one object: only `only` when given, else all but adapters and devices.
    void addInterfaces(const std::string& path, GVariant* interfaces, const char* only, bool announced = false) {
        GVariantIter iter;
        g_variant_iter_init(&iter, interfaces);
        const gchar* interface = nullptr;
        GVariant* properties = nullptr;
        while (g_variant_iter_next(&iter, "{&s@a{sv}}", &interface, &properties)) {
            const bool isAdapterOrDevice =
                g_strcmp0(interface, kAdapterInterface) == 0 || g_strcmp0(interface, kDeviceInterface) == 0;
            const bool take = only ? g_strcmp0(interface, only) == 0 : !isAdapterOrDevice;
            if (take) addInterface(path, interface, properties, announced);
            g_variant_unref(properties);
        }
    }

    void addInterface(const std::string& path, const char* interface, GVariant* properties, bool announced) {
        if (g_strcmp0(interface, kAdapterInterface) == 0) {
            if (!adapters.contains(path)) adapterOrder.push_back(path);
            adapters[path] = {};
            applyAdapter(path, properties);
            if (adapterPath.empty()) adapterPath = path;
            recomputeState();
        } else if (g_strcmp0(interface, kDeviceInterface) == 0) {
            devices[path] = {};
            std::set<std::string> changed;
            applyDevice(path, properties, changed);
            attachDevice(path);
            if (announced) maybeDiscovered(path);
        } else if (g_strcmp0(interface, kServiceInterface) == 0) {
            Service service;
            GVariant* uuid = g_variant_lookup_value(properties, "UUID", G_VARIANT_TYPE_STRING);
            service.uuid = lower(stringIn(uuid).value_or(""));
            if (uuid) g_variant_unref(uuid);
            GVariant* device = g_variant_lookup_value(properties, "Device", G_VARIANT_TYPE_OBJECT_PATH);
            service.device = stringIn(device).value_or(deviceOf(path));
            if (device) g_variant_unref(device);
            services[path] = std::move(service);
        } else if (g_strcmp0(interface, kCharacteristicInterface) == 0) {
            characteristics[path] = {};
            std::set<std::string> changed;
            applyCharacteristic(path, properties, changed);
        }
    }

    void applyAdapter(const std::string& path, GVariant* properties) {
        auto& adapter = adapters[path];
        if (GVariant* value = g_variant_lookup_value(properties, "Address", G_VARIANT_TYPE_STRING)) {
            adapter.address = g_variant_get_string(value, nullptr);
            g_variant_unref(value);
        }
        if (GVariant* value = g_variant_lookup_value(properties, "Powered", G_VARIANT_TYPE_BOOLEAN)) {
            adapter.powered = g_variant_get_boolean(value);
            g_variant_unref(value);
        }
    }

    void applyDevice(const std::string& path, GVariant* properties, std::set<std::string>& changed) {
        auto& device = devices[path];
        GVariantIter iter;
        g_variant_iter_init(&iter, properties);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            const std::string name = key;
            changed.insert(name);
            if (name == "Address") {
                device.address = stringIn(value).value_or(device.address);
            } else if (name == "Adapter") {
                device.adapter = stringIn(value).value_or(device.adapter);
            } else if (name == "Name") {
                device.name = stringIn(value);
            } else if (name == "UUIDs" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
                device.uuids.clear();
                gsize count = 0;
                const gchar** uuids = g_variant_get_strv(value, &count);
                for (gsize i = 0; i < count; ++i) device.uuids.push_back(lower(uuids[i]));
                g_free(uuids);
            } else if (name == "Connected" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                device.connected = g_variant_get_boolean(value);
            } else if (name == "ServicesResolved" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                device.servicesResolved = g_variant_get_boolean(value);
            }
            g_variant_unref(value);
        }
        if (device.adapter.empty()) {
            for (const auto& [adapter, info] : adapters)
                if (isUnder(path, adapter)) device.adapter = adapter;
        }
    }

    void applyCharacteristic(const std::string& path, GVariant* properties, std::set<std::string>& changed) {
        auto& characteristic = characteristics[path];
        GVariantIter iter;
        g_variant_iter_init(&iter, properties);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
            const std::string name = key;
            changed.insert(name);
            if (name == "UUID") {
                characteristic.uuid = lower(stringIn(value).value_or(""));
            } else if (name == "Service") {
                characteristic.service = stringIn(value).value_or("");
            } else if (name == "Notifying" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                characteristic.notifying = g_variant_get_boolean(value);
            } else if (name == "MTU" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT16)) {
                characteristic.mtu = g_variant_get_uint16(value);
            }
            g_variant_unref(value);
        }
        if (characteristic.service.empty()) {
            for (const auto& [service, info] : services)
                if (isUnder(path, service)) characteristic.service = service;
        }
    }

    // Binds a device object to its peripheral (one per identifier, kept for the central's life) and tells
    // the front that the system knows it.
    void attachDevice(const std::string& path) {
        const auto& device = devices[path];
        const auto adapter = adapters.find(device.adapter);
        if (adapter == adapters.end() || device.address.empty()) return;
        const core::Uuid identifier = identifierOf(adapter->second.address, device.address);
        auto& peripheral = peripherals[identifier.bytes()];
        if (!peripheral) peripheral = std::make_shared<BluezPeripheral>(weak_from_this(), identifier);
        peripheral->loop.path = path;
        byPath[path] = peripheral;
        deliver([peripheral, name = device.name](BluezBus& bus) {
            bus.known[peripheral->identifier().bytes()] = peripheral;
            peripheral->front.present = true;
            peripheral->front.name = name;
        });
    }

    void maybeDiscovered(const std::string& path) {
        if (!scanning || state != BleManagerState::poweredOn) return;
        const auto& device = devices[path];
        if (device.adapter != adapterPath) return;
        if (std::find(device.uuids.begin(), device.uuids.end(), scanUuid) == device.uuids.end()) return;
        const auto peripheral = peripheralAt(path);
        if (!peripheral) return;
        deliver([peripheral, name = device.name](BluezBus& bus) {
            peripheral->front.present = true;
            peripheral->front.name = name;
            if (const auto delegate = bus.delegate.lock()) delegate->discovered(peripheral, name);
        });
    }

    void recomputeState() {
        BleManagerState next = BleManagerState::unknown;
        if (!connection || (queried && owner.empty())) {
            next = BleManagerState::unsupported;
        } else if (!queried) {
            return;  // the first answer is still to come
        } else if (denied) {
            next = BleManagerState::unauthorized;
        } else if (adapterPath.empty() || !adapters.contains(adapterPath)) {
            next = BleManagerState::unsupported;
        } else {
            next = adapters[adapterPath].powered ? BleManagerState::poweredOn : BleManagerState::poweredOff;
        }
        state = next;
        if (stateDelivered && next == deliveredState) return;
        stateDelivered = true;
        deliveredState = next;
        if (next != BleManagerState::poweredOn) {
            // The connections end with the radio; only the state tells of it.
            for (auto& [identifier, peripheral] : peripherals) peripheral->loop.endConnection();
            scanning = false;
            discoveryAsked = false;
        }
        deliver([next](BluezBus& bus) {
            bus.frontState = next;
            if (next != BleManagerState::poweredOn) {
                for (auto& [identifier, peripheral] : bus.known) {
                    if (peripheral->front.connection == BlePeripheralConnection::disconnected) continue;
                    peripheral->front.connection = BlePeripheralConnection::disconnected;
                    ++peripheral->front.epoch;
                }
            }
            if (const auto delegate = bus.delegate.lock()) delegate->stateUpdated(next);
        });
    }

    // The connection of a device ended (Connected went false, or the device went away).
    void connectionEnded(const PeripheralPtr& peripheral) {
        const bool wasUp = peripheral->loop.connected || peripheral->loop.connecting;
        peripheral->loop.endConnection();
        if (!wasUp) return;
        const bool report = state == BleManagerState::poweredOn;
        deliver([peripheral, report](BluezBus& bus) {
            if (peripheral->front.connection == BlePeripheralConnection::disconnected) return;
            peripheral->front.connection = BlePeripheralConnection::disconnected;
            ++peripheral->front.epoch;
            if (const auto delegate = bus.delegate.lock(); report && delegate)
                delegate->disconnected(peripheral, std::nullopt);
        });
    }

    void deliverConnected(const PeripheralPtr& peripheral, std::uint64_t epoch) {
        deliver([peripheral, epoch](BluezBus& bus) {
            if (peripheral->front.epoch != epoch ||
                peripheral->front.connection != BlePeripheralConnection::connecting)
                return;
            peripheral->front.connection = BlePeripheralConnection::connected;
            if (const auto delegate = bus.delegate.lock()) delegate->connected(peripheral);
        });
    }

    void deliverFailedToConnect(const PeripheralPtr& peripheral, std::uint64_t epoch, BleError error) {
        deliver([peripheral, epoch, error](BluezBus& bus) {
            if (peripheral->front.epoch != epoch ||
                peripheral->front.connection != BlePeripheralConnection::connecting)
                return;
            peripheral->front.connection = BlePeripheralConnection::disconnected;
            ++peripheral->front.epoch;
            if (const auto delegate = bus.delegate.lock()) delegate->failedToConnect(peripheral, error);
        });
    }

    void deliverServices(const PeripheralPtr& peripheral, const std::vector<std::string>& uuids, std::uint64_t epoch) {
        std::vector<BleGattService> found;
        for (const auto& [path, service] : services) {
            if (service.device != peripheral->loop.path) continue;
            if (std::find(uuids.begin(), uuids.end(), service.uuid) != uuids.end()) found.push_back({service.uuid, path});
        }
        deliver([peripheral, epoch, found = std::move(found)](BluezBus& bus) {
            if (peripheral->front.epoch != epoch) return;
            peripheral->front.services = found;
            if (const auto delegate = bus.delegate.lock()) delegate->servicesDiscovered(peripheral, std::nullopt);
        });
    }

    std::size_t mtuOf(const std::string& devicePath) {
        std::size_t mtu = 0;
        for (const auto& [path, characteristic] : characteristics)
            if (characteristic.mtu && isUnder(path, devicePath)) mtu = std::max<std::size_t>(mtu, *characteristic.mtu);
        return mtu ? mtu : kDefaultMtu;
    }

    void deliverMtu(const PeripheralPtr& peripheral) {
        deliver([peripheral, mtu = mtuOf(peripheral->loop.path)](BluezBus&) { peripheral->front.mtu = mtu; });
    }

    void confirmNotify(const PeripheralPtr& peripheral, const std::string& path) {
        const auto pending = peripheral->loop.pendingNotify.find(path);
        if (pending == peripheral->loop.pendingNotify.end()) return;
        const std::uint64_t epoch = pending->second.epoch;
        peripheral->loop.pendingNotify.erase(pending);
        peripheral->loop.subscribed[path] = epoch;
        deliver([peripheral, epoch, target = BleGattCharacteristic{characteristics[path].uuid, path}](BluezBus& bus) {
            if (peripheral->front.epoch != epoch) return;
            if (const auto delegate = bus.delegate.lock())
                delegate->notificationStateUpdated(peripheral, target, true, std::nullopt);
        });
    }

    // Signals, only from the current owner of org.bluez.

    static void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
        auto* bus = static_cast<BluezBus*>(data);
        const gchar* name = nullptr;
        const gchar* previous = nullptr;
        const gchar* next = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &previous, &next);
        bus->owner = next ? next : "";
        // A new BlueZ has refused nothing yet: the state of what went is no report of it.
        if (!bus->owner.empty()) bus->denied = false;
        bus->lost();
        if (!bus->owner.empty()) {
            bus->queried = false;
            bus->query();
        }
    }

    // BlueZ went away: every object goes with it.
    void lost() {
        for (auto& entry : byPath) {
            const PeripheralPtr peripheral = entry.second;
            peripheral->loop.endConnection();
            peripheral->loop.path.clear();
            deliver([peripheral](BluezBus&) { peripheral->front.present = false; });
        }
        byPath.clear();
        devices.clear();
        services.clear();
        characteristics.clear();
        adapters.clear();
        adapterOrder.clear();
        adapterPath.clear();
        queried = true;
        recomputeState();
    }

    static void objectsChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                               GVariant* parameters, gpointer data) {
        auto* bus = static_cast<BluezBus*>(data);
        if (!sender || bus->owner.empty() || bus->owner != sender || !bus->queried) return;
        if (g_strcmp0(signal, "InterfacesAdded") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
            const gchar* path = nullptr;
            GVariant* interfaces = nullptr;
            g_variant_get(parameters, "(&o@a{sa{sv}})", &path, &interfaces);
            for (const char* wanted : {kAdapterInterface, kDeviceInterface, static_cast<const char*>(nullptr)})
                bus->addInterfaces(path, interfaces, wanted, true);
            g_variant_unref(interfaces);
        } else if (g_strcmp0(signal, "InterfacesRemoved") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oas)"))) {
            const gchar* path = nullptr;
            GVariant* names = nullptr;
            g_variant_get(parameters, "(&o@as)", &path, &names);
            gsize count = 0;
            const gchar** interfaces = g_variant_get_strv(names, &count);
            for (gsize i = 0; i < count; ++i) bus->removeInterface(path, interfaces[i]);
            g_free(interfaces);
            g_variant_unref(names);
        }
    }

    void removeInterface(const std::string& path, const char* interface) {
        if (g_strcmp0(interface, kAdapterInterface) == 0) {
            adapters.erase(path);
            adapterOrder.erase(std::remove(adapterOrder.begin(), adapterOrder.end(), path), adapterOrder.end());
            if (adapterPath == path) adapterPath = adapterOrder.empty() ? std::string() : adapterOrder.front();
            recomputeState();
        } else if (g_strcmp0(interface, kDeviceInterface) == 0) {
            devices.erase(path);
            if (const auto peripheral = peripheralAt(path)) {
                connectionEnded(peripheral);
                peripheral->loop.path.clear();
                byPath.erase(path);
                deliver([peripheral](BluezBus&) { peripheral->front.present = false; });
            }
        } else if (g_strcmp0(interface, kServiceInterface) == 0) {
            services.erase(path);
        } else if (g_strcmp0(interface, kCharacteristicInterface) == 0) {
            characteristics.erase(path);
        }
    }

    static void propertiesChanged(GDBusConnection*, const gchar* sender, const gchar* objectPath, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer data) {
        auto* bus = static_cast<BluezBus*>(data);
        if (!sender || bus->owner.empty() || bus->owner != sender || !bus->queried) return;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        const gchar* interface = nullptr;
        GVariant* changed = nullptr;
        g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
        const std::string path = objectPath;
        if (g_strcmp0(interface, kAdapterInterface) == 0 && bus->adapters.contains(path)) {
            bus->applyAdapter(path, changed);
            bus->recomputeState();
        } else if (g_strcmp0(interface, kDeviceInterface) == 0 && bus->devices.contains(path)) {
            bus->deviceChanged(path, changed);
        } else if (g_strcmp0(interface, kCharacteristicInterface) == 0 && bus->characteristics.contains(path)) {
            bus->characteristicChanged(path, changed);
        }
        g_variant_unref(changed);
    }

    void deviceChanged(const std::string& path, GVariant* properties) {
        const Device before = devices[path];
        std::set<std::string> changed;
        applyDevice(path, properties, changed);
        const Device& device = devices[path];
        const auto peripheral = peripheralAt(path);
        if (!peripheral) return;
        if (changed.contains("Name")) {
            deliver([peripheral, name = device.name](BluezBus&) { peripheral->front.name = name; });
        }
        if (!before.connected && device.connected) {
            peripheral->loop.connected = true;
            if (peripheral->loop.connecting && !peripheral->loop.cancelled) {
                peripheral->loop.connecting = false;
                deliverConnected(peripheral, peripheral->loop.connectEpoch);
            }
        } else if (before.connected && !device.connected) {
            connectionEnded(peripheral);
        }
        if (!before.servicesResolved && device.servicesResolved && peripheral->loop.pendingServices) {
            auto [uuids, epoch] = std::move(*peripheral->loop.pendingServices);
            peripheral->loop.pendingServices.reset();
            deliverServices(peripheral, uuids, epoch);
        }
        for (const char* advertised : {"RSSI", "ManufacturerData", "ServiceData", "UUIDs", "Name"}) {
            if (changed.contains(advertised)) {
                maybeDiscovered(path);
                break;
            }
        }
    }

    void characteristicChanged(const std::string& path, GVariant* properties) {
        std::set<std::string> changed;
        applyCharacteristic(path, properties, changed);
        const auto peripheral = peripheralAt(deviceOf(path));
        if (!peripheral) return;
        if (changed.contains("MTU")) deliverMtu(peripheral);
        if (changed.contains("Notifying")) {
            if (characteristics[path].notifying) {
                const auto pending = peripheral->loop.pendingNotify.find(path);
                if (pending != peripheral->loop.pendingNotify.end() && pending->second.replied)
                    confirmNotify(peripheral, path);
            } else if (const auto subscribed = peripheral->loop.subscribed.find(path);
                       subscribed != peripheral->loop.subscribed.end()) {
                const std::uint64_t epoch = subscribed->second;
                peripheral->loop.subscribed.erase(subscribed);
                deliver([peripheral, epoch, target = BleGattCharacteristic{characteristics[path].uuid, path}](
                            BluezBus& bus) {
                    if (peripheral->front.epoch != epoch) return;
                    if (const auto delegate = bus.delegate.lock())
                        delegate->notificationStateUpdated(peripheral, target, false, std::nullopt);
                });
            }
        }
        if (changed.contains("Value")) {
            const auto subscribed = peripheral->loop.subscribed.find(path);
            if (subscribed == peripheral->loop.subscribed.end()) return;
            GVariant* value = g_variant_lookup_value(properties, "Value", G_VARIANT_TYPE_BYTESTRING);
            auto bytes = bytesIn(value);
            if (value) g_variant_unref(value);
            deliver([peripheral, epoch = subscribed->second, target = BleGattCharacteristic{characteristics[path].uuid, path},
                     bytes = std::move(bytes)](BluezBus& bus) {
                if (peripheral->front.epoch != epoch ||
                    peripheral->front.connection != BlePeripheralConnection::connected)
                    return;
                if (const auto delegate = bus.delegate.lock())
                    delegate->valueUpdated(peripheral, target, bytes, std::nullopt);
            });
        }
    }

    // --- operations, on the loop ---

    void applyScan() {
        if (!scanning || state != BleManagerState::poweredOn || adapterPath.empty()) return;
        GVariantBuilder filter;
        g_variant_builder_init(&filter, G_VARIANT_TYPE("a{sv}"));
        const gchar* uuids[] = {scanUuid.c_str(), nullptr};
        g_variant_builder_add(&filter, "{sv}", "UUIDs", g_variant_new_strv(uuids, 1));
        g_variant_builder_add(&filter, "{sv}", "Transport", g_variant_new_string("le"));
        const std::string adapter = adapterPath;
        call(adapter, kAdapterInterface, "SetDiscoveryFilter", g_variant_new("(a{sv})", &filter), nullptr,
             kBusCallTimeoutMs, [this, adapter](GVariant*, GError* error) {
                 if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || !scanning) return;
                 discoveryAsked = true;
                 call(adapter, kAdapterInterface, "StartDiscovery", nullptr, nullptr, kBusCallTimeoutMs,
                      [](GVariant*, GError*) {});
             });
    }

    void stopScanning() {
        scanning = false;
        if (!discoveryAsked || adapterPath.empty()) return;
        discoveryAsked = false;
        call(adapterPath, kAdapterInterface, "StopDiscovery", nullptr, nullptr, kBusCallTimeoutMs, [](GVariant*, GError*) {});
    }

    void connectDevice(const PeripheralPtr& peripheral, std::uint64_t epoch) {
        auto& loop = peripheral->loop;
        if (state != BleManagerState::poweredOn) {
            deliverFailedToConnect(peripheral, epoch, BleError::central(BleCentralError::operationNotSupported));
            return;
        }
        if (loop.path.empty()) {
            deliverFailedToConnect(peripheral, epoch, BleError::central(BleCentralError::unknownDevice));
            return;
        }
        if (loop.connected) {
            deliverConnected(peripheral, epoch);
            return;
        }
        loop.connectEpoch = epoch;
        loop.cancelled = false;
        if (loop.connecting) return;
        loop.connecting = true;
        call(loop.path, kDeviceInterface, "Connect", nullptr, nullptr, G_MAXINT,
             [this, peripheral](GVariant* reply, GError* error) {
                 if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                 auto& loop = peripheral->loop;
                 if (!loop.connecting) return;  // settled by the Connected property, a loss or the radio
                 loop.connecting = false;
                 if (loop.cancelled) {
                     loop.cancelled = false;
                     if (reply) return;  // connected after all: its Disconnect ends it, reported then
                     deliver([peripheral](BluezBus& bus) {
                         if (peripheral->front.connection == BlePeripheralConnection::disconnected) return;
                         peripheral->front.connection = BlePeripheralConnection::disconnected;
                         ++peripheral->front.epoch;
                         if (const auto delegate = bus.delegate.lock())
                             delegate->disconnected(peripheral, std::nullopt);
                     });
                     return;
                 }
                 if (reply) {
                     loop.connected = true;
                     deliverConnected(peripheral, loop.connectEpoch);
                     return;
                 }
                 deliverFailedToConnect(peripheral, loop.connectEpoch, errorOf(error, BleCentralError::connectionFailed));
             });
    }

    void disconnectDevice(const PeripheralPtr& peripheral) {
        auto& loop = peripheral->loop;
        if (loop.connecting) {
            loop.cancelled = true;
        } else if (!loop.connected) {
            // Already ended here; the front hears of it once.
            deliver([peripheral](BluezBus& bus) {
                if (peripheral->front.connection == BlePeripheralConnection::disconnected) return;
                peripheral->front.connection = BlePeripheralConnection::disconnected;
                ++peripheral->front.epoch;
                if (const auto delegate = bus.delegate.lock()) delegate->disconnected(peripheral, std::nullopt);
            });
            return;
        }
        if (loop.path.empty()) return;
        call(loop.path, kDeviceInterface, "Disconnect", nullptr, nullptr, kBusCallTimeoutMs, [](GVariant*, GError*) {});
    }
};

template <class Work, class Failure>
void BluezPeripheral::whenConnected(Work work, Failure failure) {
    const auto bus = bus_.lock();
    if (!bus) return;
    const std::uint64_t epoch = front.epoch;
    const auto self = shared_from_this();
    if (front.connection != BlePeripheralConnection::connected) {
        const BleError error = BleError::central(bus->frontState == BleManagerState::poweredOn
                                                     ? BleCentralError::notConnected
                                                     : BleCentralError::operationNotSupported);
        // Answered after this call returns, as every report is.
        core::asio::post(bus->executor, [weak = std::weak_ptr<BluezBus>(bus), self, epoch, error, failure] {
            const auto alive = weak.lock();
            if (!alive || self->front.epoch != epoch) return;
            if (const auto delegate = alive->delegate.lock()) failure(*delegate, self, error);
        });
        return;
    }
    bus->submit([raw = bus.get(), self, epoch, work] { work(*raw, self, epoch); });
}

void BluezPeripheral::discoverServices(const std::vector<std::string>& uuids) {
    std::vector<std::string> wanted;
    for (const auto& uuid : uuids) wanted.push_back(lower(uuid));
    whenConnected(
        [wanted](BluezBus& bus, const PeripheralPtr& self, std::uint64_t epoch) {
            if (!self->loop.connected) {
                bus.deliver([self, epoch](BluezBus& b) {
                    if (const auto delegate = b.delegate.lock(); delegate && self->front.epoch == epoch)
                        delegate->servicesDiscovered(self, BleError::central(BleCentralError::notConnected));
                });
                return;
            }
            if (bus.devices[self->loop.path].servicesResolved) {
                bus.deliverServices(self, wanted, epoch);
            } else {
                self->loop.pendingServices = std::make_pair(wanted, epoch);
            }
        },
        [](BleCentralDelegate& delegate, const PeripheralPtr& self, BleError error) {
            delegate.servicesDiscovered(self, error);
        });
}

void BluezPeripheral::discoverCharacteristics(const std::vector<std::string>& uuids, const BleGattService& service) {
    std::vector<std::string> wanted;
    for (const auto& uuid : uuids) wanted.push_back(lower(uuid));
    whenConnected(
        [wanted, service](BluezBus& bus, const PeripheralPtr& self, std::uint64_t epoch) {
            std::optional<BleError> error;
            std::vector<BleGattCharacteristic> found;
            if (!self->loop.connected) {
                error = BleError::central(BleCentralError::notConnected);
            } else {
                for (const auto& [path, characteristic] : bus.characteristics) {
                    if (characteristic.service != service.handle) continue;
                    if (std::find(wanted.begin(), wanted.end(), characteristic.uuid) != wanted.end())
                        found.push_back({characteristic.uuid, path});
                }
            }
            bus.deliver([self, epoch, service, error, found = std::move(found),
                         mtu = bus.mtuOf(self->loop.path)](BluezBus& b) {
                if (self->front.epoch != epoch) return;
                if (!error) {
                    self->front.characteristics[service.handle] = found;
                    self->front.mtu = mtu;
                }
                if (const auto delegate = b.delegate.lock()) delegate->characteristicsDiscovered(self, service, error);
            });
        },
        [service](BleCentralDelegate& delegate, const PeripheralPtr& self, BleError error) {
            delegate.characteristicsDiscovered(self, service, error);
        });
}

void BluezPeripheral::read(const BleGattCharacteristic& characteristic) {
    whenConnected(
        [characteristic](BluezBus& bus, const PeripheralPtr& self, std::uint64_t epoch) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            bus.call(characteristic.handle, kCharacteristicInterface, "ReadValue", g_variant_new("(a{sv})", &options),
                     G_VARIANT_TYPE("(ay)"), kGattCallTimeoutMs,
                     [&bus, self, epoch, characteristic](GVariant* reply, GError* error) {
                         if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                         std::optional<std::vector<std::uint8_t>> value;
                         std::optional<BleError> failure;
                         if (reply) {
                             GVariant* bytes = g_variant_get_child_value(reply, 0);
                             value = bytesIn(bytes);
                             g_variant_unref(bytes);
                         } else {
                             failure = bus.errorOf(error, BleCentralError::unknown);
                         }
                         bus.deliver([self, epoch, characteristic, value, failure](BluezBus& b) {
                             if (self->front.epoch != epoch) return;
                             if (const auto delegate = b.delegate.lock())
                                 delegate->valueUpdated(self, characteristic, value, failure);
                         });
                     });
        },
        [characteristic](BleCentralDelegate& delegate, const PeripheralPtr& self, BleError error) {
            delegate.valueUpdated(self, characteristic, std::nullopt, error);
        });
}

void BluezPeripheral::setNotify(bool on, const BleGattCharacteristic& characteristic) {
    whenConnected(
        [on, characteristic](BluezBus& bus, const PeripheralPtr& self, std::uint64_t epoch) {
            if (on) self->loop.pendingNotify[characteristic.handle] = {false, epoch};
            bus.call(characteristic.handle, kCharacteristicInterface, on ? "StartNotify" : "StopNotify", nullptr,
                     nullptr, kGattCallTimeoutMs, [&bus, self, epoch, on, characteristic](GVariant* reply, GError* error) {
                         if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                         auto& loop = self->loop;
                         if (on) {
                             const auto pending = loop.pendingNotify.find(characteristic.handle);
                             if (pending == loop.pendingNotify.end() || pending->second.epoch != epoch) return;
                             if (reply) {
                                 pending->second.replied = true;
                                 // Notifying true confirms the request, before or after its answer.
                                 if (bus.characteristics[characteristic.handle].notifying)
                                     bus.confirmNotify(self, characteristic.handle);
                                 return;
                             }
                             loop.pendingNotify.erase(pending);
                         } else {
                             loop.subscribed.erase(characteristic.handle);
                         }
                         const std::optional<BleError> failure =
                             reply ? std::nullopt : std::optional(bus.errorOf(error, BleCentralError::unknown));
                         bus.deliver([self, epoch, characteristic, failure](BluezBus& b) {
                             if (self->front.epoch != epoch) return;
                             if (const auto delegate = b.delegate.lock())
                                 delegate->notificationStateUpdated(self, characteristic, false, failure);
                         });
                     });
        },
        [characteristic](BleCentralDelegate& delegate, const PeripheralPtr& self, BleError error) {
            delegate.notificationStateUpdated(self, characteristic, false, error);
        });
}

void BluezPeripheral::writeWithResponse(std::span<const std::uint8_t> value, const BleGattCharacteristic& characteristic) {
    std::vector<std::uint8_t> bytes(value.begin(), value.end());
    whenConnected(
        [characteristic, bytes = std::move(bytes)](BluezBus& bus, const PeripheralPtr& self, std::uint64_t epoch) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&options, "{sv}", "type", g_variant_new_string("request"));
            GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
            bus.call(characteristic.handle, kCharacteristicInterface, "WriteValue",
                     g_variant_new("(@aya{sv})", data, &options), nullptr, kGattCallTimeoutMs,
                     [&bus, self, epoch, characteristic](GVariant* reply, GError* error) {
                         if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
                         const std::optional<BleError> failure =
                             reply ? std::nullopt : std::optional(bus.errorOf(error, BleCentralError::unknown));
                         bus.deliver([self, epoch, characteristic, failure](BluezBus& b) {
                             if (self->front.epoch != epoch) return;
                             if (const auto delegate = b.delegate.lock())
                                 delegate->valueWritten(self, characteristic, failure);
                         });
                     });
        },
        [characteristic](BleCentralDelegate& delegate, const PeripheralPtr& self, BleError error) {
            delegate.valueWritten(self, characteristic, error);
        });
}

}  // namespace detail

BluezBleCentral::BluezBleCentral(std::weak_ptr<BleCentralDelegate> delegate, core::asio::any_io_executor executor,
                                 std::optional<std::string> systemBusAddress)
    : bus_(std::make_shared<detail::BluezBus>()), loop_(std::make_unique<detail::GLibLoopThread>()) {
    bus_->executor = std::move(executor);
    bus_->delegate = std::move(delegate);
    bus_->loopThread = loop_.get();
    bus_->submit([bus = bus_.get(), systemBusAddress = std::move(systemBusAddress)] { bus->start(systemBusAddress); });
}

BluezBleCentral::~BluezBleCentral() {
    // The delegate is left as it is: a report running on the executor may read it now, when the owner
    // that is the delegate ends off the executor, and the bus it reads it from goes with the last report.
    {
        const std::scoped_lock hold(bus_->loopMutex);
        bus_->loopThread = nullptr;
    }
    std::promise<void> finished;
    loop_->post([bus = bus_.get(), &finished] {
        bus->finish();
        finished.set_value();
    });
    finished.get_future().wait();
    loop_.reset();
}

BleCentralFactory BluezBleCentral::factory(std::optional<std::string> systemBusAddress) {
    return [systemBusAddress](std::weak_ptr<BleCentralDelegate> delegate,
                              core::asio::any_io_executor executor) -> std::unique_ptr<BleCentral> {
        return std::make_unique<BluezBleCentral>(std::move(delegate), std::move(executor), systemBusAddress);
    };
}

BleManagerState BluezBleCentral::state() const { return bus_->frontState; }

void BluezBleCentral::scan(const std::string& serviceUuid) {
    bus_->submit([bus = bus_.get(), uuid = detail::lower(serviceUuid)] {
        bus->scanning = true;
        bus->scanUuid = uuid;
        bus->applyScan();
    });
}

void BluezBleCentral::stopScan() {
    bus_->submit([bus = bus_.get()] { bus->stopScanning(); });
}

BlePeripheralHandle BluezBleCentral::retrieve(const core::Uuid& identifier) {
    const auto found = bus_->known.find(identifier.bytes());
    if (found == bus_->known.end() || !found->second->front.present) return nullptr;
    return found->second;
}

void BluezBleCentral::connect(const BlePeripheralHandle& handle) {
    auto peripheral = std::dynamic_pointer_cast<detail::BluezPeripheral>(handle);
    if (!peripheral) return;
    auto& front = peripheral->front;
    if (front.connection == BlePeripheralConnection::connected ||
        front.connection == BlePeripheralConnection::connecting)
        return;
    front.connection = BlePeripheralConnection::connecting;
    const std::uint64_t epoch = front.epoch;
    if (bus_->frontState != BleManagerState::poweredOn) {
        core::asio::post(bus_->executor, [weak = std::weak_ptr<detail::BluezBus>(bus_), peripheral, epoch] {
            const auto bus = weak.lock();
            if (!bus || peripheral->front.epoch != epoch ||
                peripheral->front.connection != BlePeripheralConnection::connecting)
                return;
            peripheral->front.connection = BlePeripheralConnection::disconnected;
            ++peripheral->front.epoch;
            if (const auto delegate = bus->delegate.lock())
                delegate->failedToConnect(peripheral, BleError::central(BleCentralError::operationNotSupported));
        });
        return;
    }
    bus_->submit([bus = bus_.get(), peripheral, epoch] { bus->connectDevice(peripheral, epoch); });
}

void BluezBleCentral::cancelConnection(const BlePeripheralHandle& handle) {
    auto peripheral = std::dynamic_pointer_cast<detail::BluezPeripheral>(handle);
    if (!peripheral || peripheral->front.connection == BlePeripheralConnection::disconnected) return;
    peripheral->front.connection = BlePeripheralConnection::disconnecting;
    bus_->submit([bus = bus_.get(), peripheral] { bus->disconnectDevice(peripheral); });
}

}  // namespace lumorra::platform
