/*
 * Mirrors BlueZ's tree of adapters, devices, services and characteristics over D-Bus and turns its
 * changes and replies into reports for the front. Startup finds the owner of the BlueZ name, then
 * `query` reads the whole tree; after that, signals keep the maps current, and those that come
 * before the tree is read are dropped. The front's operations start D-Bus calls, and the reply or
 * a later property change produces the report. The maps and each peripheral's `loop` part are used
 * without a lock, so this code must stay on the loop's thread; `deliver` alone carries results to
 * the executor. An epoch travels with a connection's requests and answers, so that the front can
 * drop late ones.
 */
#include "linux/bluetooth/BluezBusLoop.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/text/Utf8.h"
#include "linux/bluetooth/BluezBusFront.h"
#include "linux/bluetooth/BluezErrorMap.h"
#include "linux/support/GLibLoopThread.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <utility>

namespace lumorra::platform::detail {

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

// UUIDs are stored and compared in this form. The cast to unsigned char matters: `std::tolower` is
// undefined for a negative char.
std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Brings requested UUIDs to the form the maps hold, so that `std::find` can compare them as plain
// strings.
std::vector<std::string> lowered(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) out.push_back(lower(text));
    return out;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Stable per adapter and device address: SHA-256 of both, cut to a UUID of version 8 (name-based).
core::Uuid identifierOf(const std::string& adapterAddress, const std::string& deviceAddress) {
    // Upper case makes the identifier independent of how an address is spelled: "aa:01" and
    // "AA:01" hash alike. A change to the prefix, the separator or the case changes every
    // identifier, and one kept from before would no longer find its device.
    const std::string name = "bluez-le:" + upper(adapterAddress) + "/" + upper(deviceAddress);
    const auto digest = core::Sha256::hash(core::asBytes(name));
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(digest.begin(), 16, bytes.begin());
    // The high nibble of byte 6 is the UUID version: 0x5C becomes 0x0C | 0x80 = 0x8C.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x80);
    // The top two bits of byte 8 are the UUID variant, binary 10: 0xFF becomes 0x3F | 0x80 = 0xBF,
    // so the byte ends up between 0x80 and 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return core::Uuid(bytes);
}

// Tells by D-Bus path whether an object lies below another; a path is not below itself. The slash
// test keeps "/org/bluez/hci10" from counting as a child of "/org/bluez/hci1", and the size test,
// made first, keeps that index in range.
bool isUnder(const std::string& path, const std::string& parent) {
    return path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 && path[parent.size()] == '/';
}

// Accepts object paths as well as strings, since `g_variant_get_string` reads both. Null or any
// other type gives nullopt, which lets callers keep an old value by `value_or`.
std::optional<std::string> stringIn(GVariant* value) {
    if (!value ||
        (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) && !g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)))
        return std::nullopt;
    return std::string(g_variant_get_string(value, nullptr));
}

// Null or a value of another type gives an empty vector, which the caller cannot tell from an
// empty value. The array belongs to the variant, so the bytes are copied out before it is
// released.
std::vector<std::uint8_t> bytesIn(GVariant* value) {
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) return {};
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(value, &size, 1));
    return std::vector<std::uint8_t>(data, data + size);
}

// Gives null when the key is missing or its value has another type, so callers need a single test.
// The result owns its own reference.
GVariantPtr lookup(GVariant* dictionary, const char* key, const GVariantType* type) {
    return GVariantPtr(g_variant_lookup_value(dictionary, key, type));
}

// True for calls that `finish` cut off. The reply handlers that use the loop's state test this
// first and return. A null error, that of a successful call, gives false.
bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Calls `visit(name, value)` for each entry of an "a{sv}" property dictionary, noting each name in `changed`.
template <typename Visit>
void forEachProperty(GVariant* properties, std::set<std::string>& changed, Visit&& visit) {
    // The "&s" key is borrowed from the dictionary and copied, while "v" hands over a new
    // reference for each entry, which `owned` releases even if `visit` throws.
    GVariantIter iter;
    g_variant_iter_init(&iter, properties);
    const gchar* key = nullptr;
    GVariant* next = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &next)) {
        const GVariantPtr owned(next);
        const std::string name = key;
        changed.insert(name);
        visit(name, owned.get());
    }
}

}  // namespace

BluezBusLoop::BluezBusLoop(std::weak_ptr<BluezBusFront> front, core::asio::any_io_executor executor)
    : front_(std::move(front)), executor_(std::move(executor)) {}

// The captured weak pointer does not keep the front alive: a report still queued when the front
// goes is dropped, and the lock holds the front while a report runs. Reports run later and on the
// executor, so they must capture values, not references into the maps here.
void BluezBusLoop::deliver(std::function<void(BluezBusFront&)> report) {
    core::asio::post(executor_, [weak = front_, report = std::move(report)] {
        if (const auto front = weak.lock()) report(*front);
    });
}

// Sends one method call to BlueZ. `done` gets a reply and no error, or an error and no reply; both
// pointers are valid only while it runs, so it must copy what it keeps.
void BluezBusLoop::call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
                        const GVariantType* replyType, int timeout, Reply done) {
    const GVariantPtr arguments = sunk(parameters);
    // Without a bus `done` runs at once, inside this call, with null for both. `errorOf` turns
    // that into the caller's fallback, so the caller must have its own state set before it calls.
    if (!connection_) {
        done(nullptr, nullptr);
        return;
    }
    g_dbus_connection_call(
        connection_.get(), kBluez, path.c_str(), interface, method, arguments.get(), replyType, G_DBUS_CALL_FLAGS_NONE,
        timeout, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the Reply allocated for this call. GLib runs the callback once, for a
            // cancelled call too, so it is freed here however the handler ends.
            const std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
            GError* failure = nullptr;
            const GVariantPtr value(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
            const GErrorPtr error(failure);
            try {
                (*reply)(value.get(), error.get());
            } catch (...) {
                // Nothing unwinds through GLib.
            }
        },
        new Reply(std::move(done)));
}

// Turns a failed call into the error the delegate sees: no error object gives the fallback, a
// timeout on the bus its own code, and the rest goes by the D-Bus error name. It changes `error`
// and may change the manager's state.
BleError BluezBusLoop::errorOf(GError* error, int fallback) {
    if (!error) return BleError::central(fallback);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return BleError::central(BleCentralError::connectionTimeout);
    // The name must be read before the prefix is stripped, because GLib can take it from that
    // prefix: "GDBus.Error:org.bluez.Error.Failed: busy" yields the name, and the strip then
    // leaves "busy" as the message.
    const GMallocPtr<gchar> remote(g_dbus_error_get_remote_error(error));
    const std::string name = remote ? remote.get() : "";
    g_dbus_error_strip_remote_error(error);
    // One refused call makes the whole central unauthorized until a full read of the tree succeeds
    // or BlueZ gets a new owner. The state change ends every peripheral's connection, so what a
    // caller read from `loop` before this may no longer hold.
    if (name == "org.freedesktop.DBus.Error.AccessDenied") {
        denied_ = true;
        recomputeState();
    }
    return bluezError(name, error->message ? error->message : "", fallback);
}

PeripheralPtr BluezBusLoop::peripheralAt(const std::string& devicePath) {
    const auto found = byPath_.find(devicePath);
    return found == byPath_.end() ? nullptr : found->second;
}

// Finds the device a service or characteristic path lies under. An empty result matches no entry
// in `byPath_`, so `peripheralAt(deviceOf(path))` then gives null.
std::string BluezBusLoop::deviceOf(const std::string& path) {
    for (const auto& [devicePath, device] : devices_)
        if (isUnder(path, devicePath)) return devicePath;
    return {};
}

// Must run on the loop's thread, because GLib delivers signals and replies to the main context of
// the thread that subscribes or calls. The cancellable is made first, as the calls below take it.
void BluezBusLoop::start(const std::optional<std::string>& busAddress) {
    cancellable_.reset(g_cancellable_new());
    connection_.reset(connectToSystemBus(busAddress));
    // With no bus the state is reported as unsupported right here, and later operations fail
    // through `call`.
    if (!connection_) {
        recomputeState();
        return;
    }
    GDBusConnection* connection = connection_.get();
    // The subscriptions come before the question for the current owner, so that a BlueZ that
    // starts or stops in between is not missed.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kBluez,
        G_DBUS_SIGNAL_FLAGS_NONE, &BluezBusLoop::ownerChanged, this, nullptr));
    // No member is named, so InterfacesAdded and InterfacesRemoved both reach `objectsChanged`,
    // which tells them apart by the signal's name.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(connection, kBluez, kObjectManager, nullptr, nullptr,
                                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                &BluezBusLoop::objectsChanged, this, nullptr));
    // No object path is named: one subscription covers every adapter, device and characteristic,
    // and the handler sorts them by interface.
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(connection, kBluez, kProperties, "PropertiesChanged",
                                                                nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                &BluezBusLoop::propertiesChanged, this, nullptr));
    // Goes to the bus daemon itself, so it cannot use `call`, which addresses BlueZ.
    g_dbus_connection_call(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kBluez), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
        cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* failure = nullptr;
            const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure));
            const GErrorPtr error(failure);
            // Tested before `data` is used, because it is a plain pointer that does not keep the
            // loop object alive.
            if (cancelled(error.get())) return;
            static_cast<BluezBusLoop*>(data)->ownerFound(reply.get());
        },
        this);
}

// An error, such as the one for a name with no owner, arrives as a null reply and leaves `owner_`
// as it is, so an owner already learned from `ownerChanged` still counts.
void BluezBusLoop::ownerFound(GVariant* reply) {
    if (reply) {
        const gchar* name = nullptr;
        g_variant_get(reply, "(&s)", &name);
        owner_ = name ? name : "";
    }
    if (owner_.empty()) {
        // Counts as an answer: together with the empty owner it lets `recomputeState` report
        // unsupported instead of waiting.
        queried_ = true;
        recomputeState();
        return;
    }
    query();
}

// Pending calls are cancelled first, so that their handlers return early. The subscriptions hold a
// plain `this` and must go before the object does. The null tests let it run without a successful
// `start`, and a second call finds nothing to do.
void BluezBusLoop::finish() {
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
    if (connection_) {
        for (const guint subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_.get(), subscription);
        subscriptions_.clear();
        g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
        connection_.reset();
    }
    cancellable_.reset();
}

// Reads every object BlueZ has and fills the maps. They are not cleared here; after a change of
// owner `lost` has done that.
void BluezBusLoop::query() {
    call("/", kObjectManager, "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"), kBusCallTimeoutMs,
         [this](GVariant* reply, GError* error) {
             if (cancelled(error)) return;
             // Set on failure too: an error is also an answer, and without it neither state
             // reports nor signals would get through.
             queried_ = true;
             if (!reply) {
                 // Called for its effect only: a refusal sets `denied_`, and the state then tells
                 // of it. The returned error has no request to go to.
                 errorOf(error, BleCentralError::unknown);
                 recomputeState();
                 return;
             }
             // A successful read shows that access is granted, so an earlier refusal no longer
             // counts.
             denied_ = false;
             const GVariantPtr objects(g_variant_get_child_value(reply, 0));
             // Adapters first, so that every device finds its adapter's address.
             for (const char* wanted : {kAdapterInterface, kDeviceInterface, static_cast<const char*>(nullptr)}) {
                 // Each pass walks the whole reply again with its own iterator; the last pass,
                 // with null, takes what is neither adapter nor device.
                 GVariantIter iter;
                 g_variant_iter_init(&iter, objects.get());
                 const gchar* path = nullptr;
                 GVariant* next = nullptr;
                 while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &next)) {
                     const GVariantPtr interfaces(next);
                     addInterfaces(path, interfaces.get(), wanted);
                 }
             }
             // Needed when the tree holds no adapter: no `addInterface` call has then computed the
             // state, and unsupported must still be reported.
             recomputeState();
         });
}

// Hands on the interfaces of one object that belong to the current pass. With `only` set, that
// interface alone is taken; with null, all except adapters and devices. An object with Device1 and
// another interface is thus handled in two passes, and no interface is taken twice.
void BluezBusLoop::addInterfaces(const std::string& path, GVariant* interfaces, const char* only, bool announced) {
    GVariantIter iter;
    g_variant_iter_init(&iter, interfaces);
    const gchar* interface = nullptr;
    GVariant* next = nullptr;
    while (g_variant_iter_next(&iter, "{&s@a{sv}}", &interface, &next)) {
        const GVariantPtr properties(next);
        const bool isAdapterOrDevice =
            g_strcmp0(interface, kAdapterInterface) == 0 || g_strcmp0(interface, kDeviceInterface) == 0;
        const bool take = only ? g_strcmp0(interface, only) == 0 : !isAdapterOrDevice;
        if (take) addInterface(path, interface, properties.get(), announced);
    }
}

// Records one interface of an object. An entry that already exists is replaced by a blank one
// first, so values from an earlier announcement do not linger.
void BluezBusLoop::addInterface(const std::string& path, const char* interface, GVariant* properties, bool announced) {
    if (g_strcmp0(interface, kAdapterInterface) == 0) {
        // Tested before the entry is written, so that `adapterOrder_` holds a path once even if
        // the adapter is announced again.
        if (!adapters_.contains(path)) adapterOrder_.push_back(path);
        adapters_[path] = {};
        applyAdapter(path, properties);
        // The first adapter seen is the one used for scanning and state, and stays so until it is
        // removed.
        if (adapterPath_.empty()) adapterPath_ = path;
        recomputeState();
    } else if (g_strcmp0(interface, kDeviceInterface) == 0) {
        devices_[path] = {};
        std::set<std::string> changed;
        applyDevice(path, properties, changed);
        // Needs the address and adapter that `applyDevice` has just stored. It also posts `known`,
        // which therefore goes out ahead of the `discovered` below.
        attachDevice(path);
        if (announced) maybeDiscovered(path);
    } else if (g_strcmp0(interface, kServiceInterface) == 0) {
        Service service;
        service.uuid = lower(stringIn(lookup(properties, "UUID", G_VARIANT_TYPE_STRING).get()).value_or(""));
        // Without a "Device" property, the device is taken from the path the service lies under.
        service.device =
            stringIn(lookup(properties, "Device", G_VARIANT_TYPE_OBJECT_PATH).get()).value_or(deviceOf(path));
        services_[path] = std::move(service);
    } else if (g_strcmp0(interface, kCharacteristicInterface) == 0) {
        characteristics_[path] = {};
        std::set<std::string> changed;
        applyCharacteristic(path, properties, changed);
    }
}

// Works for a full property set and for a partial change: a property that is absent or has another
// type leaves the stored value as it was.
void BluezBusLoop::applyAdapter(const std::string& path, GVariant* properties) {
    auto& adapter = adapters_[path];
    if (const auto value = lookup(properties, "Address", G_VARIANT_TYPE_STRING))
        adapter.address = g_variant_get_string(value.get(), nullptr);
    if (const auto value = lookup(properties, "Powered", G_VARIANT_TYPE_BOOLEAN))
        adapter.powered = g_variant_get_boolean(value.get());
}

// Merges a full or partial property set into the stored device. `changed` receives every name in
// the dictionary, also those not stored here, such as "RSSI", because `deviceChanged` asks for
// them.
void BluezBusLoop::applyDevice(const std::string& path, GVariant* properties, std::set<std::string>& changed) {
    auto& device = devices_[path];
    forEachProperty(properties, changed, [&](const std::string& name, GVariant* value) {
        if (name == "Address") {
            device.address = stringIn(value).value_or(device.address);
        } else if (name == "Adapter") {
            device.adapter = stringIn(value).value_or(device.adapter);
        } else if (name == "Name") {
            device.name = stringIn(value);
        } else if (name == "UUIDs" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
            device.uuids.clear();
            gsize count = 0;
            // Only the array is allocated; the strings belong to `value`. Freeing the array alone
            // is therefore right, and `lower` copies each string.
            const GMallocPtr<const gchar*> uuids(g_variant_get_strv(value, &count));
            for (gsize i = 0; i < count; ++i) device.uuids.push_back(lower(uuids.get()[i]));
        } else if (name == "Connected" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            device.connected = g_variant_get_boolean(value);
        } else if (name == "ServicesResolved" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            device.servicesResolved = g_variant_get_boolean(value);
        }
    });
    // Falls back on the path: "/org/bluez/hci0/dev_X" belongs to the adapter "/org/bluez/hci0".
    // This works only once the adapter is in the map, which the order of the passes provides.
    if (device.adapter.empty()) {
        for (const auto& [adapter, info] : adapters_)
            if (isUnder(path, adapter)) device.adapter = adapter;
    }
}

// "Value" is not stored here, only noted in `changed`; `characteristicChanged` reads it from the
// signal itself. `mtu` stays unset when BlueZ gives none, and `mtuOf` skips such entries.
void BluezBusLoop::applyCharacteristic(const std::string& path, GVariant* properties, std::set<std::string>& changed) {
    auto& characteristic = characteristics_[path];
    forEachProperty(properties, changed, [&](const std::string& name, GVariant* value) {
        if (name == "UUID") {
            characteristic.uuid = lower(stringIn(value).value_or(""));
        } else if (name == "Service") {
            characteristic.service = stringIn(value).value_or("");
        } else if (name == "Notifying" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            characteristic.notifying = g_variant_get_boolean(value);
        } else if (name == "MTU" && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT16)) {
            characteristic.mtu = g_variant_get_uint16(value);
        }
    });
    // Without a "Service" property, the service is the stored one whose path this characteristic
    // lies under.
    if (characteristic.service.empty()) {
        for (const auto& [service, info] : services_)
            if (isUnder(path, service)) characteristic.service = service;
    }
}

// Binds a device object to its peripheral and tells the front that the system knows it.
void BluezBusLoop::attachDevice(const std::string& path) {
    const auto& device = devices_[path];
    const auto adapter = adapters_.find(device.adapter);
    // Such a device stays in `devices_` but gets no peripheral, so its later changes are stored
    // and not reported.
    if (adapter == adapters_.end() || device.address.empty()) return;
    const core::Uuid identifier = identifierOf(adapter->second.address, device.address);
    // Keyed by identifier, not by path, and kept when a device goes: one that returns, even under
    // another path, gets the same peripheral object that the front may still hold.
    auto& peripheral = peripherals_[identifier.bytes()];
    if (!peripheral) peripheral = std::make_shared<BluezPeripheral>(front_, identifier);
    peripheral->loop.path = path;
    byPath_[path] = peripheral;
    deliver([peripheral, name = device.name](BluezBusFront& front) { front.known(peripheral, name); });
}

// Reports a sighting if a scan runs, the radio is on, and the device is on the adapter in use and
// has the wanted service. It does not remember earlier sightings, so one device is reported again
// with each advertised change.
void BluezBusLoop::maybeDiscovered(const std::string& path) {
    if (!scanning_ || state_ != BleManagerState::poweredOn) return;
    const auto& device = devices_[path];
    if (device.adapter != adapterPath_) return;
    // The filter given to BlueZ is not enough, since discovery is shared with other programs and
    // their devices show up here too.
    if (std::find(device.uuids.begin(), device.uuids.end(), scanUuid_) == device.uuids.end()) return;
    const auto peripheral = peripheralAt(path);
    if (!peripheral) return;
    deliver([peripheral, name = device.name](BluezBusFront& front) { front.discovered(peripheral, name); });
}

// Derives the manager's state from what is known and reports it when it differs from the last one
// reported. The order of the tests matters: no bus or no BlueZ comes before the wait for the first
// answer, and a refusal before the look at adapters, which a refused read leaves empty.
void BluezBusLoop::recomputeState() {
    BleManagerState next = BleManagerState::unknown;
    if (!connection_ || (queried_ && owner_.empty())) {
        next = BleManagerState::unsupported;
    } else if (!queried_) {
        return;  // the first answer is still to come
    } else if (denied_) {
        next = BleManagerState::unauthorized;
    } else if (adapterPath_.empty() || !adapters_.contains(adapterPath_)) {
        next = BleManagerState::unsupported;
    } else {
        next = adapters_[adapterPath_].powered ? BleManagerState::poweredOn : BleManagerState::poweredOff;
    }
    state_ = next;
    // The flag is separate from the value, so that the first state is reported whatever
    // `deliveredState_` starts with. Repeats stop here and skip the clean-up below as well.
    if (stateDelivered_ && next == deliveredState_) return;
    stateDelivered_ = true;
    deliveredState_ = next;
    if (next != BleManagerState::poweredOn) {
        // The connections end with the radio; only the state tells of it.
        for (auto& [identifier, peripheral] : peripherals_) peripheral->loop.endConnection();
        // A scan does not survive the loss of the radio: after power returns, the front must ask
        // again.
        scanning_ = false;
        discoveryAsked_ = false;
    }
    deliver([next](BluezBusFront& front) { front.stateChanged(next); });
}

// The connection of a device ended (Connected went false, or the device went away).
void BluezBusLoop::connectionEnded(const PeripheralPtr& peripheral) {
    // Taken before `endConnection` changes it. An attempt still under way counts as up, so its
    // loss is reported too.
    const bool wasUp = peripheral->loop.connected || peripheral->loop.connecting;
    peripheral->loop.endConnection();
    if (!wasUp) return;
    // With the radio off or gone, the front still learns of the end, but the delegate hears only
    // the state.
    const bool report = state_ == BleManagerState::poweredOn;
    deliver([peripheral, report](BluezBusFront& front) { front.connectionEnded(peripheral, report); });
}

void BluezBusLoop::deliverConnected(const PeripheralPtr& peripheral, std::uint64_t epoch) {
    deliver([peripheral, epoch](BluezBusFront& front) { front.connected(peripheral, epoch); });
}

void BluezBusLoop::deliverFailedToConnect(const PeripheralPtr& peripheral, std::uint64_t epoch, BleError error) {
    deliver([peripheral, epoch, error](BluezBusFront& front) { front.failedToConnect(peripheral, epoch, error); });
}

// Answers from the map, without a call to BlueZ. `uuids` must be in lower case already, and an
// empty list finds nothing. The object path becomes the service's handle, by which
// `discoverCharacteristics` finds its characteristics.
void BluezBusLoop::deliverServices(const PeripheralPtr& peripheral, const std::vector<std::string>& uuids,
                                   std::uint64_t epoch) {
    std::vector<BleGattService> found;
    for (const auto& [path, service] : services_) {
        if (service.device != peripheral->loop.path) continue;
        if (std::find(uuids.begin(), uuids.end(), service.uuid) != uuids.end()) found.push_back({service.uuid, path});
    }
    deliver([peripheral, epoch, found = std::move(found)](BluezBusFront& front) {
        front.servicesDiscovered(peripheral, epoch, found, std::nullopt);
    });
}

// BlueZ gives the MTU per characteristic, so the largest one under the device is taken: 23 and 247
// give 247. If none has a value, the default is used.
std::size_t BluezBusLoop::mtuOf(const std::string& devicePath) {
    std::size_t mtu = 0;
    for (const auto& [path, characteristic] : characteristics_)
        if (characteristic.mtu && isUnder(path, devicePath)) mtu = std::max<std::size_t>(mtu, *characteristic.mtu);
    return mtu ? mtu : kDefaultMtu;
}

void BluezBusLoop::deliverMtu(const PeripheralPtr& peripheral) {
    deliver([peripheral, mtu = mtuOf(peripheral->loop.path)](BluezBusFront& front) { front.mtuChanged(peripheral, mtu); });
}

// Moves a request from pending to subscribed, after which the characteristic's values are
// delivered. The pending entry is the guard: once it is gone, a second confirmation does nothing.
// The epoch is copied first because the erase destroys it.
void BluezBusLoop::confirmNotify(const PeripheralPtr& peripheral, const std::string& path) {
    const auto pending = peripheral->loop.pendingNotify.find(path);
    if (pending == peripheral->loop.pendingNotify.end()) return;
    const std::uint64_t epoch = pending->second.epoch;
    peripheral->loop.pendingNotify.erase(pending);
    peripheral->loop.subscribed[path] = epoch;
    deliver([peripheral, epoch, target = BleGattCharacteristic{characteristics_[path].uuid, path}](BluezBusFront& front) {
        front.notificationStateUpdated(peripheral, epoch, target, true, std::nullopt);
    });
}

void BluezBusLoop::ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
    auto* loop = static_cast<BluezBusLoop*>(data);
    const gchar* name = nullptr;
    const gchar* previous = nullptr;
    const gchar* next = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &previous, &next);
    // The new owner is empty when BlueZ has stopped and a new unique name when it has started or
    // been replaced.
    loop->owner_ = next ? next : "";
    // A new BlueZ has refused nothing yet: the state of what went is no report of it.
    if (!loop->owner_.empty()) loop->denied_ = false;
    // Runs in both cases, as objects of the old BlueZ mean nothing to a new one. On a replacement,
    // from ":1.5" to ":1.9", it brings the state to unsupported, and the query below then reports
    // what the new one has.
    loop->lost();
    if (!loop->owner_.empty()) {
        // Must follow `lost`, which sets it true. While it is false, signals are ignored until the
        // new tree has been read.
        loop->queried_ = false;
        loop->query();
    }
}

// Forgets everything BlueZ told. `peripherals_` is kept on purpose, so that a device found again
// after a restart keeps its peripheral object; only the path, which no longer leads anywhere, is
// cleared.
void BluezBusLoop::lost() {
    for (auto& entry : byPath_) {
        const PeripheralPtr peripheral = entry.second;
        peripheral->loop.endConnection();
        peripheral->loop.path.clear();
        deliver([peripheral](BluezBusFront& front) { front.gone(peripheral); });
    }
    byPath_.clear();
    devices_.clear();
    services_.clear();
    characteristics_.clear();
    adapters_.clear();
    adapterOrder_.clear();
    adapterPath_.clear();
    // Lets `recomputeState` pass its wait for the first answer; with no adapter left, the loss
    // would otherwise go unreported.
    queried_ = true;
    recomputeState();
}

void BluezBusLoop::objectsChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                                  GVariant* parameters, gpointer data) {
    auto* loop = static_cast<BluezBusLoop*>(data);
    // Signals carry the sender's unique name, so this drops late ones from a BlueZ that has been
    // replaced. Those before the tree is read are dropped because the reply to `query`, sent after
    // them, already includes what they tell.
    if (!sender || loop->owner_.empty() || loop->owner_ != sender || !loop->queried_) return;
    // The type is tested first because `g_variant_get` requires a value that matches its format
    // string.
    if (g_strcmp0(signal, "InterfacesAdded") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sa{sv}})"))) {
        const gchar* path = nullptr;
        GVariant* added = nullptr;
        g_variant_get(parameters, "(&o@a{sa{sv}})", &path, &added);
        const GVariantPtr interfaces(added);
        for (const char* wanted : {kAdapterInterface, kDeviceInterface, static_cast<const char*>(nullptr)})
            loop->addInterfaces(path, interfaces.get(), wanted, true);
    } else if (g_strcmp0(signal, "InterfacesRemoved") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oas)"))) {
        const gchar* path = nullptr;
        GVariant* removed = nullptr;
        g_variant_get(parameters, "(&o@as)", &path, &removed);
        const GVariantPtr names(removed);
        gsize count = 0;
        const GMallocPtr<const gchar*> interfaces(g_variant_get_strv(names.get(), &count));
        for (gsize i = 0; i < count; ++i) loop->removeInterface(path, interfaces.get()[i]);
    }
}

// Undoes `addInterface` for one interface. Removing a device or adapter also parts the peripheral
// from its path, so later operations on it find no device.
void BluezBusLoop::removeInterface(const std::string& path, const char* interface) {
    if (g_strcmp0(interface, kAdapterInterface) == 0) {
        // Its devices go with it, before the state tells of it, whatever order BlueZ then reports them gone in;
        // their connections end with the radio, told by the state alone.
        for (auto device = devices_.begin(); device != devices_.end();) {
            if (device->second.adapter != path) {
                ++device;
                continue;
            }
            if (const auto peripheral = peripheralAt(device->first)) {
                peripheral->loop.endConnection();
                peripheral->loop.path.clear();
                // Uses the device's path, so it comes before the erase that destroys that entry.
                // The erase returns the next element, which keeps the walk valid.
                byPath_.erase(device->first);
                deliver([peripheral](BluezBusFront& front) { front.gone(peripheral); });
            }
            device = devices_.erase(device);
        }
        adapters_.erase(path);
        adapterOrder_.erase(std::remove(adapterOrder_.begin(), adapterOrder_.end(), path), adapterOrder_.end());
        // The adapter seen earliest among the rest takes over: with hci0 and hci1 known in that
        // order, removing hci0 makes hci1 the one in use.
        if (adapterPath_ == path) adapterPath_ = adapterOrder_.empty() ? std::string() : adapterOrder_.front();
        recomputeState();
    } else if (g_strcmp0(interface, kDeviceInterface) == 0) {
        devices_.erase(path);
        if (const auto peripheral = peripheralAt(path)) {
            // Posted ahead of `gone`, so the front hears that the connection ended before it hears
            // that the device left.
            connectionEnded(peripheral);
            peripheral->loop.path.clear();
            byPath_.erase(path);
            deliver([peripheral](BluezBusFront& front) { front.gone(peripheral); });
        }
    } else if (g_strcmp0(interface, kServiceInterface) == 0) {
        services_.erase(path);
    } else if (g_strcmp0(interface, kCharacteristicInterface) == 0) {
        characteristics_.erase(path);
    }
}

void BluezBusLoop::propertiesChanged(GDBusConnection*, const gchar* sender, const gchar* objectPath, const gchar*,
                                     const gchar*, GVariant* parameters, gpointer data) {
    auto* loop = static_cast<BluezBusLoop*>(data);
    if (!sender || loop->owner_.empty() || loop->owner_ != sender || !loop->queried_) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const gchar* interface = nullptr;
    GVariant* properties = nullptr;
    // The null skips the third part, the names of invalidated properties, which is not used.
    g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &properties, nullptr);
    const GVariantPtr changed(properties);
    const std::string path = objectPath;
    // The test that the object is known matters here and below: the apply methods use
    // `operator[]`, which would create a blank entry for an unknown path.
    if (g_strcmp0(interface, kAdapterInterface) == 0 && loop->adapters_.contains(path)) {
        loop->applyAdapter(path, changed.get());
        loop->recomputeState();
    } else if (g_strcmp0(interface, kDeviceInterface) == 0 && loop->devices_.contains(path)) {
        loop->deviceChanged(path, changed.get());
    } else if (g_strcmp0(interface, kCharacteristicInterface) == 0 && loop->characteristics_.contains(path)) {
        loop->characteristicChanged(path, changed.get());
    }
}

// Compares the device before and after the change and acts on the transitions, so a repeated
// "Connected" of the same value does nothing. The copy is needed because `applyDevice` overwrites
// the entry in place.
void BluezBusLoop::deviceChanged(const std::string& path, GVariant* properties) {
    const Device before = devices_[path];
    std::set<std::string> changed;
    applyDevice(path, properties, changed);
    const Device& device = devices_[path];
    const auto peripheral = peripheralAt(path);
    if (!peripheral) return;
    if (changed.contains("Name")) {
        deliver([peripheral, name = device.name](BluezBusFront& front) { front.renamed(peripheral, name); });
    }
    if (!before.connected && device.connected) {
        peripheral->loop.connected = true;
        // A connection that nobody here asked for is only noted, and a later `connectDevice` then
        // answers at once. For a cancelled attempt nothing is reported; the reply to Connect
        // settles it.
        if (peripheral->loop.connecting && !peripheral->loop.cancelled) {
            // Marks the attempt as settled, so that the reply to Connect, when it comes second,
            // does not report it again.
            peripheral->loop.connecting = false;
            deliverConnected(peripheral, peripheral->loop.connectEpoch);
        }
    } else if (before.connected && !device.connected) {
        connectionEnded(peripheral);
    }
    // Answers a request that `discoverServices` parked because BlueZ had not resolved the services
    // yet. It is taken out before the answer, so it is answered once.
    if (!before.servicesResolved && device.servicesResolved && peripheral->loop.pendingServices) {
        auto [uuids, epoch] = std::move(*peripheral->loop.pendingServices);
        peripheral->loop.pendingServices.reset();
        deliverServices(peripheral, uuids, epoch);
    }
    for (const char* advertised : {"RSSI", "ManufacturerData", "ServiceData", "UUIDs", "Name"}) {
        if (changed.contains(advertised)) {
            maybeDiscovered(path);
            // One signal counts as one sighting: a change of both "RSSI" and "ManufacturerData" is
            // reported once.
            break;
        }
    }
}

void BluezBusLoop::characteristicChanged(const std::string& path, GVariant* properties) {
    std::set<std::string> changed;
    applyCharacteristic(path, properties, changed);
    const auto peripheral = peripheralAt(deviceOf(path));
    if (!peripheral) return;
    if (changed.contains("MTU")) deliverMtu(peripheral);
    if (changed.contains("Notifying")) {
        if (characteristics_[path].notifying) {
            const auto pending = peripheral->loop.pendingNotify.find(path);
            // Notifying may turn true before StartNotify has answered. The confirmation then waits
            // for the reply handler, so whichever of the two comes second makes it.
            if (pending != peripheral->loop.pendingNotify.end() && pending->second.replied)
                confirmNotify(peripheral, path);
        } else if (const auto subscribed = peripheral->loop.subscribed.find(path);
                   subscribed != peripheral->loop.subscribed.end()) {
            const std::uint64_t epoch = subscribed->second;
            // Notifications stopped without a failed call here; from now on values of this
            // characteristic are no longer delivered.
            peripheral->loop.subscribed.erase(subscribed);
            deliver([peripheral, epoch, target = BleGattCharacteristic{characteristics_[path].uuid, path}](
                        BluezBusFront& front) {
                front.notificationStateUpdated(peripheral, epoch, target, false, std::nullopt);
            });
        }
    }
    if (changed.contains("Value")) {
        // Only subscribed characteristics pass. BlueZ also changes "Value" when a read is
        // answered, and that value reaches the front by the read's own reply.
        const auto subscribed = peripheral->loop.subscribed.find(path);
        if (subscribed == peripheral->loop.subscribed.end()) return;
        auto bytes = bytesIn(lookup(properties, "Value", G_VARIANT_TYPE_BYTESTRING).get());
        deliver([peripheral, epoch = subscribed->second, target = BleGattCharacteristic{characteristics_[path].uuid, path},
                 bytes = std::move(bytes)](BluezBusFront& front) { front.notified(peripheral, epoch, target, bytes); });
    }
}

// --- the operations the front submits ---

void BluezBusLoop::scan(const std::string& serviceUuid) {
    scanning_ = true;
    scanUuid_ = lower(serviceUuid);
    applyScan();
}

void BluezBusLoop::applyScan() {
    // Called with the radio off or no adapter, it sends nothing to BlueZ.
    if (!scanning_ || state_ != BleManagerState::poweredOn || adapterPath_.empty()) return;
    GVariantBuilder filter;
    g_variant_builder_init(&filter, G_VARIANT_TYPE("a{sv}"));
    const gchar* uuids[] = {scanUuid_.c_str(), nullptr};
    g_variant_builder_add(&filter, "{sv}", "UUIDs", g_variant_new_strv(uuids, 1));
    g_variant_builder_add(&filter, "{sv}", "Transport", g_variant_new_string("le"));
    // Copied, because the adapter in use may change before the reply comes, and discovery must
    // start on the one that got the filter.
    const std::string adapter = adapterPath_;
    call(adapter, kAdapterInterface, "SetDiscoveryFilter", g_variant_new("(a{sv})", &filter), nullptr,
         kBusCallTimeoutMs, [this, adapter](GVariant*, GError* error) {
             // The scan may have been stopped while the filter was being set. A filter that BlueZ
             // refused does not stop the start, since `maybeDiscovered` checks the UUID itself.
             if (cancelled(error) || !scanning_) return;
             // Set when StartDiscovery is sent, not when it is answered, so that a stop in between
             // still sends StopDiscovery.
             discoveryAsked_ = true;
             call(adapter, kAdapterInterface, "StartDiscovery", nullptr, nullptr, kBusCallTimeoutMs,
                  [](GVariant*, GError*) {});
         });
}

// The flag goes down first, so a filter reply still under way does not start discovery.
// StopDiscovery is sent only if a start was, and its result is ignored.
void BluezBusLoop::stopScanning() {
    scanning_ = false;
    if (!discoveryAsked_ || adapterPath_.empty()) return;
    discoveryAsked_ = false;
    call(adapterPath_, kAdapterInterface, "StopDiscovery", nullptr, nullptr, kBusCallTimeoutMs, [](GVariant*, GError*) {});
}

// Keeps at most one Connect call per peripheral under way. Each outcome carries an epoch, so the
// front can match it to its request.
void BluezBusLoop::connectDevice(const PeripheralPtr& peripheral, std::uint64_t epoch) {
    auto& loop = peripheral->loop;
    if (state_ != BleManagerState::poweredOn) {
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
    // Stored before the test for a running attempt, which lets a new request take that attempt
    // over: with Connect under way for epoch 4, then cancelled, a request with epoch 5 clears the
    // cancellation, and the reply answers for 5.
    loop.connectEpoch = epoch;
    loop.cancelled = false;
    if (loop.connecting) return;
    loop.connecting = true;
    // G_MAXINT means no timeout on the bus: the attempt lasts until BlueZ answers or
    // `disconnectDevice` breaks it off.
    call(loop.path, kDeviceInterface, "Connect", nullptr, nullptr, G_MAXINT, [this, peripheral](GVariant* reply, GError* error) {
        if (cancelled(error)) return;
        auto& loop = peripheral->loop;
        if (!loop.connecting) return;  // settled by the Connected property, a loss or the radio
        loop.connecting = false;
        if (loop.cancelled) {
            loop.cancelled = false;
            if (reply) return;  // connected after all: its Disconnect ends it, reported then
            deliver([peripheral](BluezBusFront& front) { front.connectionEnded(peripheral, true); });
            return;
        }
        if (reply) {
            // The reply can come before the Connected property. When that change follows,
            // `connecting` is already false, so it reports nothing more.
            loop.connected = true;
            deliverConnected(peripheral, loop.connectEpoch);
            return;
        }
        deliverFailedToConnect(peripheral, loop.connectEpoch, errorOf(error, BleCentralError::connectionFailed));
    });
}

// Sends Disconnect and leaves the report to others: for a connection, to Connected going false;
// for an attempt, to the reply to Connect, which sees `cancelled`.
void BluezBusLoop::disconnectDevice(const PeripheralPtr& peripheral) {
    auto& loop = peripheral->loop;
    if (loop.connecting) {
        loop.cancelled = true;
    } else if (!loop.connected) {
        // Already ended here; the front hears of it once.
        deliver([peripheral](BluezBusFront& front) { front.connectionEnded(peripheral, true); });
        return;
    }
    if (loop.path.empty()) return;
    call(loop.path, kDeviceInterface, "Disconnect", nullptr, nullptr, kBusCallTimeoutMs, [](GVariant*, GError*) {});
}

// Answers at once if BlueZ has resolved the services, else parks the request until `deviceChanged`
// sees them resolved. There is room for one parked request: a later one replaces it.
void BluezBusLoop::discoverServices(const PeripheralPtr& peripheral, const std::vector<std::string>& uuids,
                                    std::uint64_t epoch) {
    if (!peripheral->loop.connected) {
        deliver([peripheral, epoch](BluezBusFront& front) {
            front.servicesDiscovered(peripheral, epoch, {}, BleError::central(BleCentralError::notConnected));
        });
        return;
    }
    if (devices_[peripheral->loop.path].servicesResolved) {
        deliverServices(peripheral, lowered(uuids), epoch);
    } else {
        peripheral->loop.pendingServices = std::make_pair(lowered(uuids), epoch);
    }
}

// Searches the map and makes no call to BlueZ; as with services, an empty `uuids` finds nothing.
// The report goes out even on failure, with the error and an empty list.
void BluezBusLoop::discoverCharacteristics(const PeripheralPtr& peripheral, const std::vector<std::string>& uuids,
                                           const BleGattService& service, std::uint64_t epoch) {
    const std::vector<std::string> wanted = lowered(uuids);
    std::optional<BleError> error;
    std::vector<BleGattCharacteristic> found;
    if (!peripheral->loop.connected) {
        error = BleError::central(BleCentralError::notConnected);
    } else {
        for (const auto& [path, characteristic] : characteristics_) {
            // A service's handle is its object path, which is what `characteristic.service` holds.
            if (characteristic.service != service.handle) continue;
            if (std::find(wanted.begin(), wanted.end(), characteristic.uuid) != wanted.end())
                found.push_back({characteristic.uuid, path});
        }
    }
    deliver([peripheral, epoch, service, error, found = std::move(found),
             mtu = mtuOf(peripheral->loop.path)](BluezBusFront& front) {
        front.characteristicsDiscovered(peripheral, epoch, service, found, mtu, error);
    });
}

void BluezBusLoop::read(const PeripheralPtr& peripheral, const BleGattCharacteristic& characteristic,
                        std::uint64_t epoch) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    // The options are an empty dictionary, which the method's signature still demands. Connection
    // is not tested here; the front does that by `whenConnected`.
    call(characteristic.handle, kCharacteristicInterface, "ReadValue", g_variant_new("(a{sv})", &options),
         G_VARIANT_TYPE("(ay)"), kGattCallTimeoutMs, [this, peripheral, epoch, characteristic](GVariant* reply, GError* error) {
             if (cancelled(error)) return;
             std::optional<std::vector<std::uint8_t>> value;
             std::optional<BleError> failure;
             if (reply) {
                 // The temporary child lives until the end of this statement, by when `bytesIn`
                 // has copied its bytes.
                 value = bytesIn(GVariantPtr(g_variant_get_child_value(reply, 0)).get());
             } else {
                 failure = errorOf(error, BleCentralError::unknown);
             }
             deliver([peripheral, epoch, characteristic, value, failure](BluezBusFront& front) {
                 front.valueRead(peripheral, epoch, characteristic, value, failure);
             });
         });
}

void BluezBusLoop::setNotify(const PeripheralPtr& peripheral, bool on, const BleGattCharacteristic& characteristic,
                             std::uint64_t epoch) {
    // Entered before the call, because Notifying may change before the reply comes. The false
    // means that StartNotify has not answered yet.
    if (on) peripheral->loop.pendingNotify[characteristic.handle] = {false, epoch};
    call(characteristic.handle, kCharacteristicInterface, on ? "StartNotify" : "StopNotify", nullptr, nullptr,
         kGattCallTimeoutMs, [this, peripheral, epoch, on, characteristic](GVariant* reply, GError* error) {
             if (cancelled(error)) return;
             auto& loop = peripheral->loop;
             if (on) {
                 const auto pending = loop.pendingNotify.find(characteristic.handle);
                 // The entry may have gone with its connection, or belong to a newer request: a
                 // reply for epoch 4 must not confirm or remove the one of epoch 5.
                 if (pending == loop.pendingNotify.end() || pending->second.epoch != epoch) return;
                 if (reply) {
                     pending->second.replied = true;
                     // Notifying true confirms the request, before or after its answer.
                     if (characteristics_[characteristic.handle].notifying) confirmNotify(peripheral, characteristic.handle);
                     // If Notifying is still false, the request stays pending and
                     // `characteristicChanged` confirms it later.
                     return;
                 }
                 loop.pendingNotify.erase(pending);
             } else {
                 // Dropped whether StopNotify succeeded or not, so no more values are delivered
                 // after the caller asked to stop.
                 loop.subscribed.erase(characteristic.handle);
             }
             const std::optional<BleError> failure =
                 reply ? std::nullopt : std::optional(errorOf(error, BleCentralError::unknown));
             deliver([peripheral, epoch, characteristic, failure](BluezBusFront& front) {
                 front.notificationStateUpdated(peripheral, epoch, characteristic, false, failure);
             });
         });
}

void BluezBusLoop::write(const PeripheralPtr& peripheral, const std::vector<std::uint8_t>& bytes,
                         const BleGattCharacteristic& characteristic, std::uint64_t epoch) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    // "request" asks for a write with response, so the reply comes once the device has
    // acknowledged the value, or as an error.
    g_variant_builder_add(&options, "{sv}", "type", g_variant_new_string("request"));
    // GLib copies the bytes, so `bytes` need not outlive this call. The new variant is floating,
    // and "@ay" below takes it over.
    GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
    call(characteristic.handle, kCharacteristicInterface, "WriteValue", g_variant_new("(@aya{sv})", data, &options),
         nullptr, kGattCallTimeoutMs, [this, peripheral, epoch, characteristic](GVariant* reply, GError* error) {
             if (cancelled(error)) return;
             const std::optional<BleError> failure =
                 reply ? std::nullopt : std::optional(errorOf(error, BleCentralError::unknown));
             deliver([peripheral, epoch, characteristic, failure](BluezBusFront& front) {
                 front.valueWritten(peripheral, epoch, characteristic, failure);
             });
         });
}

}  // namespace lumorra::platform::detail
