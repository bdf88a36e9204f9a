#pragma once

#include "LumorraPlatform/bluetooth/BlePeripheral.h"

#include <memory>

namespace lumorra::platform {

// This system's peripheral role. Linux could serve GATT through BlueZ over D-Bus (GattManager1,
// LEAdvertisingManager1), which is not built here: the peripheral reports the state `unsupported`
// (once, after creation, as a radio that cannot serve), so nothing is ever advertised or served.
class SystemBlePeripheral final : public BlePeripheral {
public:
    SystemBlePeripheral(BlePeripheralDelegate& delegate, core::asio::any_io_executor executor);
    ~SystemBlePeripheral() override;

    static BlePeripheralFactory factory();

    BlePeripheralState state() const override { return BlePeripheralState::unsupported; }
    void addService(const BleService&) override {}
    void removeAllServices() override {}
    void startAdvertising(const std::vector<std::string>&) override {}
    void stopAdvertising() override {}
    bool isAdvertising() const override { return false; }

private:
    // Lets the first state report find out that the peripheral is gone.
    std::shared_ptr<BlePeripheralDelegate*> delegate_;
};

}  // namespace lumorra::platform
