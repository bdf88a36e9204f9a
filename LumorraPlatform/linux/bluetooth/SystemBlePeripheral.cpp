/*
 * Offers the peripheral role on a platform where it is not available: the constructor posts a
 * single `unsupported` state to the delegate, and factory() builds such objects behind the common
 * interface.
 */
#include "LumorraPlatform/bluetooth/SystemBlePeripheral.h"

#include <boost/asio/post.hpp>

namespace lumorra::platform {

SystemBlePeripheral::SystemBlePeripheral(BlePeripheralDelegate& delegate, core::asio::any_io_executor executor)
    : delegate_(std::make_shared<BlePeripheralDelegate*>(&delegate)) {
    // Posted, so the delegate is not called from inside the constructor. The weak pointer expires
    // with this object, and the report is then dropped.
    core::asio::post(std::move(executor), [weak = std::weak_ptr<BlePeripheralDelegate*>(delegate_)] {
        if (const auto delegate = weak.lock()) (*delegate)->stateUpdated(BlePeripheralState::unsupported);
    });
}

SystemBlePeripheral::~SystemBlePeripheral() = default;

BlePeripheralFactory SystemBlePeripheral::factory() {
    return [](BlePeripheralDelegate& delegate, core::asio::any_io_executor executor) -> std::unique_ptr<BlePeripheral> {
        return std::make_unique<SystemBlePeripheral>(delegate, std::move(executor));
    };
}

}  // namespace lumorra::platform
