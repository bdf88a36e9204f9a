#pragma once

#include "LumorraPlatform/bluetooth/BleCentral.h"
#include "linux/bluetooth/BluezPeripheral.h"
#include "linux/support/GLibHandles.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::platform::detail {

class BluezBusFront;

// The central's loop side: the connection to the system bus, what BlueZ's object manager lists, and
// every call to BlueZ. All of it runs on the bus loop's thread, from `start` to `finish`; it learns
// nothing from the front but what the front submits, and tells the front everything by reports posted
// to the executor, which run while the front lives.
class BluezBusLoop {
public:
    BluezBusLoop(std::weak_ptr<BluezBusFront> front, core::asio::any_io_executor executor);

    BluezBusLoop(const BluezBusLoop&) = delete;
    BluezBusLoop& operator=(const BluezBusLoop&) = delete;

    void start(const std::optional<std::string>& busAddress);
    // The last work on the loop: what is pending is cancelled (its answers come on the loop's last rounds
    // and are dropped), and the connection goes.
    void finish();

    // The operations the front submits.
    void scan(const std::string& serviceUuid);
    void stopScanning();
    void connectDevice(const PeripheralPtr& peripheral, std::uint64_t epoch);
    void disconnectDevice(const PeripheralPtr& peripheral);
    void discoverServices(const PeripheralPtr& peripheral, const std::vector<std::string>& uuids, std::uint64_t epoch);
    void discoverCharacteristics(const PeripheralPtr& peripheral, const std::vector<std::string>& uuids,
                                 const BleGattService& service, std::uint64_t epoch);
    void read(const PeripheralPtr& peripheral, const BleGattCharacteristic& characteristic, std::uint64_t epoch);
    void setNotify(const PeripheralPtr& peripheral, bool on, const BleGattCharacteristic& characteristic,
                   std::uint64_t epoch);
    void write(const PeripheralPtr& peripheral, const std::vector<std::uint8_t>& bytes,
               const BleGattCharacteristic& characteristic, std::uint64_t epoch);

private:
    using Reply = std::function<void(GVariant* reply, GError* error)>;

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

    // Runs `report` on the executor while the front lives.
    void deliver(std::function<void(BluezBusFront&)> report);
    // Calls `method` of BlueZ's object at `path`; `parameters` is taken, floating or not. Without a
    // connection `done` hears of neither a reply nor an error at once.
    void call(const std::string& path, const char* interface, const char* method, GVariant* parameters,
              const GVariantType* replyType, int timeout, Reply done);
    BleError errorOf(GError* error, int fallback);

    PeripheralPtr peripheralAt(const std::string& devicePath);
    // The device a service or characteristic object belongs to.
    std::string deviceOf(const std::string& path);

    void ownerFound(GVariant* reply);
    void query();
    // Adds the interfaces of one object: only `only` when given, else all but adapters and devices.
    void addInterfaces(const std::string& path, GVariant* interfaces, const char* only, bool announced = false);
    void addInterface(const std::string& path, const char* interface, GVariant* properties, bool announced);
    void removeInterface(const std::string& path, const char* interface);
    void applyAdapter(const std::string& path, GVariant* properties);
    void applyDevice(const std::string& path, GVariant* properties, std::set<std::string>& changed);
    void applyCharacteristic(const std::string& path, GVariant* properties, std::set<std::string>& changed);
    void attachDevice(const std::string& path);
    void maybeDiscovered(const std::string& path);
    void recomputeState();
    void connectionEnded(const PeripheralPtr& peripheral);
    void deliverConnected(const PeripheralPtr& peripheral, std::uint64_t epoch);
    void deliverFailedToConnect(const PeripheralPtr& peripheral, std::uint64_t epoch, BleError error);
    void deliverServices(const PeripheralPtr& peripheral, const std::vector<std::string>& uuids, std::uint64_t epoch);
    std::size_t mtuOf(const std::string& devicePath);
    void deliverMtu(const PeripheralPtr& peripheral);
    void confirmNotify(const PeripheralPtr& peripheral, const std::string& path);
    // BlueZ went away: every object goes with it.
    void lost();
    void deviceChanged(const std::string& path, GVariant* properties);
    void characteristicChanged(const std::string& path, GVariant* properties);
    void applyScan();

    // Signals, only from the current owner of org.bluez.
    static void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data);
    static void objectsChanged(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal,
                               GVariant* parameters, gpointer data);
    static void propertiesChanged(GDBusConnection*, const gchar* sender, const gchar* objectPath, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer data);

    std::weak_ptr<BluezBusFront> front_;
    core::asio::any_io_executor executor_;

    GObjectPtr<GDBusConnection> connection_;
    GObjectPtr<GCancellable> cancellable_;
    std::vector<guint> subscriptions_;
    std::string owner_;
    bool queried_ = false;
    bool denied_ = false;
    bool stateDelivered_ = false;
    BleManagerState state_ = BleManagerState::unknown;
    BleManagerState deliveredState_ = BleManagerState::unknown;
    std::map<std::string, Adapter> adapters_;
    std::vector<std::string> adapterOrder_;
    std::string adapterPath_;
    std::map<std::string, Device> devices_;
    std::map<std::string, Service> services_;
    std::map<std::string, Characteristic> characteristics_;
    // One peripheral per identifier, kept for the central's life.
    std::map<std::array<std::uint8_t, 16>, PeripheralPtr> peripherals_;
    std::map<std::string, PeripheralPtr> byPath_;
    bool scanning_ = false;
    bool discoveryAsked_ = false;
    std::string scanUuid_;
};

}  // namespace lumorra::platform::detail
