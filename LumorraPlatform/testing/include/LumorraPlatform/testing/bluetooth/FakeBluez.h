#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::testing {

// BlueZ on a private bus, as far as a central needs it: the name "org.bluez", its object manager at "/",
// one adapter (org.bluez.Adapter1 at /org/bluez/hci0) and devices (org.bluez.Device1) whose GATT services
// and characteristics (org.bluez.GattService1, org.bluez.GattCharacteristic1) appear once connected.
// Methods answer as BlueZ 5.66 does, or with the error the test sets; every call is recorded. What the
// test changes is sent as BlueZ's signals, in order. Serves on a GLib loop of its own.
class FakeBluez {
public:
    static constexpr const char* kAdapterPath = "/org/bluez/hci0";
    static constexpr const char* kAdapterAddress = "00:1A:7D:DA:71:13";

    struct Options {
        bool ownName = true;      // false: nobody owns org.bluez
        bool withAdapter = true;  // false: the object manager lists no adapter
        bool powered = true;
        bool denyAccess = false;  // every call answered with org.freedesktop.DBus.Error.AccessDenied
    };

    struct Characteristic {
        std::string uuid;
        std::vector<std::uint8_t> value;  // what ReadValue answers
    };

    explicit FakeBluez(const std::string& busAddress);
    FakeBluez(const std::string& busAddress, Options options);
    ~FakeBluez();
    FakeBluez(const FakeBluez&) = delete;
    FakeBluez& operator=(const FakeBluez&) = delete;

    bool ok() const;

    // A device of the adapter with one primary service; it is announced by the next StartDiscovery (as
    // InterfacesAdded the first time, by an RSSI change later). Returns its object path.
    std::string addDevice(const std::string& address, const std::optional<std::string>& name,
                          const std::string& serviceUuid, const std::vector<Characteristic>& characteristics);
    // Exports the device at once (a device BlueZ already knows).
    void exportDevice(const std::string& devicePath);

    void setMtu(std::uint16_t mtu);
    void setValue(const std::string& characteristicUuid, std::vector<std::uint8_t> value);
    // The next call of `method` ("Connect", "ReadValue", "WriteValue", "StartNotify") fails so.
    void failNext(const std::string& method, const std::string& errorName, const std::string& message);
    // Writes stay unanswered until answerHeldWrite.
    void holdWrites(bool hold);
    void answerHeldWrite();
    // StartNotify answers before (false: after) Notifying turns true.
    void setNotifyingBeforeAnswer(bool before);
    // A notification: Value changes on a characteristic that is notifying.
    void notify(const std::string& characteristicUuid, std::vector<std::uint8_t> value);
    // The device drops the connection: ServicesResolved and Connected turn false.
    void dropConnection(const std::string& devicePath);
    void setPowered(bool powered);
    // The adapter goes (unplugged): its interface is removed first, then its devices', or, with
    // `devicesLater`, only once removeDevices() is called.
    void removeAdapter(bool devicesLater = false);
    void removeDevices();

    // "SetDiscoveryFilter <filter as GVariant text>", "StartDiscovery", "StopDiscovery", "Connect <path>",
    // "Disconnect <path>", "ReadValue <uuid>", "WriteValue <uuid> <hex> <options as GVariant text>",
    // "StartNotify <uuid>", "StopNotify <uuid>", "GetManagedObjects".
    std::vector<std::string> calls() const;
    // Returns once the bus has routed everything the fake sent before.
    void sync();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lumorra::testing
