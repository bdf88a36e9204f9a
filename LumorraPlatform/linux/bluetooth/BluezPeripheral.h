#pragma once

#include "LumorraPlatform/bluetooth/BleCentral.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::platform::detail {

class BluezBusFront;
class BluezBusLoop;
class BluezPeripheral;
using PeripheralPtr = std::shared_ptr<BluezPeripheral>;

// The ATT default before the connection's MTU is known.
constexpr std::size_t kDefaultMtu = 23;

// One peripheral. Its `front` part is touched on the central's executor only (by BluezBusFront), its
// `loop` part on the bus loop only (by BluezBusLoop). The front keeps an epoch that every ended
// connection moves on: an answer to an operation of an earlier connection is dropped, as the ended
// connection took the operation with it.
class BluezPeripheral final : public BleRemotePeripheral, public std::enable_shared_from_this<BluezPeripheral> {
public:
    BluezPeripheral(std::weak_ptr<BluezBusFront> front, core::Uuid identifier)
        : bus_(std::move(front)), identifier_(identifier) {}

    core::Uuid identifier() const override { return identifier_; }
    std::optional<std::string> name() const override { return front.name; }
    BlePeripheralConnection connection() const override { return front.connection; }
    void discoverServices(const std::vector<std::string>& uuids) override;
    std::vector<BleGattService> services() const override { return front.services; }
    void discoverCharacteristics(const std::vector<std::string>& uuids, const BleGattService& service) override;
    std::vector<BleGattCharacteristic> characteristics(const BleGattService& service) const override;
    void read(const BleGattCharacteristic& characteristic) override;
    void setNotify(bool on, const BleGattCharacteristic& characteristic) override;
    void writeWithResponse(std::span<const std::uint8_t> value, const BleGattCharacteristic& characteristic) override;
    std::size_t maximumWriteLength(BleWriteType type) const override;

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
    using Work = std::function<void(BluezBusLoop&, const PeripheralPtr&, std::uint64_t epoch)>;
    using Failure = std::function<void(BleCentralDelegate&, const PeripheralPtr&, BleError)>;
    // Runs `work` on the bus loop with this connection's epoch, or reports `failure` when the peripheral
    // is not connected.
    void whenConnected(Work work, Failure failure);

    std::weak_ptr<BluezBusFront> bus_;
    core::Uuid identifier_;
};

}  // namespace lumorra::platform::detail
