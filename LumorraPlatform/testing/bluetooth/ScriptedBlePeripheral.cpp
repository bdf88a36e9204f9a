/*
 * Plays a Bluetooth peripheral whose outcomes the caller decides. Requests are logged in calls_
 * and leave a pending mark; the finish methods turn that mark into a result and tell the delegate.
 * A finish with nothing pending does nothing, so the request has to come first. State changes,
 * reads and writes go straight to the delegate, inside the call.
 */
#include "LumorraPlatform/testing/bluetooth/ScriptedBlePeripheral.h"

#include <utility>

namespace lumorra::testing {

void ScriptedBlePeripheral::addService(const platform::BleService& service) {
    calls_.push_back("addService " + service.uuid);
    // There is one pending slot: a second add before the finish replaces the first.
    adding_ = service;
}

void ScriptedBlePeripheral::removeAllServices() {
    calls_.push_back("removeAllServices");
    services_.clear();
    // Drops the pending service as well, so a later finishAddingService reports nothing.
    adding_.reset();
}

void ScriptedBlePeripheral::startAdvertising(const std::vector<std::string>& serviceUUIDs) {
    std::string call = "startAdvertising";
    for (const auto& uuid : serviceUUIDs) call += " " + uuid;
    calls_.push_back(call);
    advertisingAsked_ = true;
}

void ScriptedBlePeripheral::stopAdvertising() {
    calls_.push_back("stopAdvertising");
    advertising_ = false;
    advertisingAsked_ = false;
}

void ScriptedBlePeripheral::setState(platform::BlePeripheralState state) {
    state_ = state;
    if (state != platform::BlePeripheralState::poweredOn) advertising_ = false;
    delegate_.stateUpdated(state);
}

void ScriptedBlePeripheral::finishAddingService(std::optional<std::string> error) {
    if (!adding_) return;
    platform::BleService service = std::move(*adding_);
    // Emptied before the delegate runs, so a service that the delegate adds from serviceAdded
    // stays pending.
    adding_.reset();
    if (!error) services_.push_back(service);
    delegate_.serviceAdded(service.uuid, error);
}

void ScriptedBlePeripheral::finishStartingAdvertising(std::optional<std::string> error) {
    if (!advertisingAsked_) return;
    advertisingAsked_ = false;
    advertising_ = !error;
    delegate_.advertisingStarted(error);
}

platform::BleReadAnswer ScriptedBlePeripheral::read(std::string central, std::string characteristic,
                                                    std::size_t offset) {
    return delegate_.read({std::move(central), std::move(characteristic), offset});
}

std::optional<platform::BleAttResult> ScriptedBlePeripheral::write(std::vector<platform::BleWriteRequest> requests) {
    return delegate_.write(requests);
}

platform::BlePeripheralFactory ScriptedBlePeripheralFactory::factory() const {
    return [last = last, made = made](platform::BlePeripheralDelegate& delegate,
                                      core::asio::any_io_executor) -> std::unique_ptr<platform::BlePeripheral> {
        // The caller owns the peripheral; *last is a bare pointer to it, valid only while that
        // owner keeps it.
        auto peripheral = std::make_unique<ScriptedBlePeripheral>(delegate);
        *last = peripheral.get();
        ++*made;
        return peripheral;
    };
}

}  // namespace lumorra::testing
