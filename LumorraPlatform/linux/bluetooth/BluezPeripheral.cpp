/*
 * Answers questions about a peripheral from the state held in `front`, and passes its GATT
 * operations on to the bus. Each operation is packed as two callbacks: one that makes the matching
 * call on the bus loop with the connection's epoch, and one that reports an error through the
 * delegate method for that operation. Both go through whenConnected, and the operations return no
 * result to their caller.
 */
#include "linux/bluetooth/BluezPeripheral.h"

#include "linux/bluetooth/BluezBusFront.h"
#include "linux/bluetooth/BluezBusLoop.h"

namespace lumorra::platform::detail {

namespace {

// The longest attribute value ATT allows: a write with response is not bound by the MTU.
constexpr std::size_t kLongWriteLength = 512;

}  // namespace

// Looks the service up by its handle and returns a copy of the list; a handle with no entry gives
// an empty list, the same as a service without characteristics.
std::vector<BleGattCharacteristic> BluezPeripheral::characteristics(const BleGattService& service) const {
    const auto found = front.characteristics.find(service.handle);
    return found == front.characteristics.end() ? std::vector<BleGattCharacteristic>{} : found->second;
}

std::size_t BluezPeripheral::maximumWriteLength(BleWriteType type) const {
    if (type == BleWriteType::withResponse) return kLongWriteLength;
    // A write without response spends 3 bytes of the MTU on the ATT opcode and attribute handle,
    // so an MTU of 23 leaves 20. At 3 or below the result is 0, where a plain subtraction would
    // end up as a huge unsigned length.
    return front.mtu > 3 ? front.mtu - 3 : 0;
}

void BluezPeripheral::whenConnected(Work work, Failure failure) {
    const auto bus = bus_.lock();
    // Once the bus is gone, both callbacks are dropped and the delegate hears nothing of the
    // operation.
    if (!bus) return;
    // shared_from_this requires that a shared_ptr already owns this peripheral.
    bus->whenConnected(shared_from_this(), std::move(work), std::move(failure));
}

void BluezPeripheral::discoverServices(const std::vector<std::string>& uuids) {
    whenConnected(
        [uuids](BluezBusLoop& loop, const PeripheralPtr& self, std::uint64_t epoch) {
            loop.discoverServices(self, uuids, epoch);
        },
        [](BleCentralDelegate& delegate, const PeripheralPtr& self, BleError error) {
            delegate.servicesDiscovered(self, error);
        });
}

void BluezPeripheral::discoverCharacteristics(const std::vector<std::string>& uuids, const BleGattService& service) {
    whenConnected(
        [uuids, service](BluezBusLoop& loop, const PeripheralPtr& self, std::uint64_t epoch) {
            // The UUIDs and the service are captured by value, so the callbacks do not depend on
            // the caller's references staying valid.
            loop.discoverCharacteristics(self, uuids, service, epoch);
        },
        [service](BleCentralDelegate& delegate, const PeripheralPtr& self, BleError error) {
            delegate.characteristicsDiscovered(self, service, error);
        });
}

void BluezPeripheral::read(const BleGattCharacteristic& characteristic) {
    whenConnected(
        [characteristic](BluezBusLoop& loop, const PeripheralPtr& self, std::uint64_t epoch) {
            loop.read(self, characteristic, epoch);
        },
        [characteristic](BleCentralDelegate& delegate, const PeripheralPtr& self, BleError error) {
            // A failed read reports no value at all, which keeps it distinct from an empty one.
            delegate.valueUpdated(self, characteristic, std::nullopt, error);
        });
}

void BluezPeripheral::setNotify(bool on, const BleGattCharacteristic& characteristic) {
    whenConnected(
        [on, characteristic](BluezBusLoop& loop, const PeripheralPtr& self, std::uint64_t epoch) {
            loop.setNotify(self, on, characteristic, epoch);
        },
        [characteristic](BleCentralDelegate& delegate, const PeripheralPtr& self, BleError error) {
            // The state reported on failure is false whether the request was to turn notifications
            // on or off.
            delegate.notificationStateUpdated(self, characteristic, false, error);
        });
}

void BluezPeripheral::writeWithResponse(std::span<const std::uint8_t> value, const BleGattCharacteristic& characteristic) {
    // The span does not own its bytes, so they are copied into the callback before this method
    // returns; the caller may then reuse its buffer.
    whenConnected(
        [characteristic, bytes = std::vector<std::uint8_t>(value.begin(), value.end())](
            BluezBusLoop& loop, const PeripheralPtr& self, std::uint64_t epoch) {
            loop.write(self, bytes, characteristic, epoch);
        },
        [characteristic](BleCentralDelegate& delegate, const PeripheralPtr& self, BleError error) {
            delegate.valueWritten(self, characteristic, error);
        });
}

}  // namespace lumorra::platform::detail
