#pragma once

#include "LumorraPlatform/bluetooth/BleCentral.h"

#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {

namespace detail {
class BluezBusFront;
class BluezBusLoop;
class GLibLoopThread;
}  // namespace detail

// Linux: the central role through BlueZ on the system bus (`systemBusAddress`, else the system's), on a
// GLib loop of its own from construction to destruction. The adapter is the first org.bluez.Adapter1 of
// BlueZ's object manager; its Powered property gives poweredOn or poweredOff. Without a bus, without
// BlueZ or without an adapter the state is `unsupported`, and `unauthorized` when the bus refuses the
// program; operations called anyway fail at once. A peripheral's identifier is a name-based UUID of the
// adapter's and the device's addresses. BlueZ keeps no connections for a program across its relaunch,
// so `restored` is never reported. Values are never logged.
class BluezBleCentral final : public BleCentral {
public:
    BluezBleCentral(std::weak_ptr<BleCentralDelegate> delegate, core::asio::any_io_executor executor,
                    std::optional<std::string> systemBusAddress = std::nullopt);
    ~BluezBleCentral() override;

    static BleCentralFactory factory(std::optional<std::string> systemBusAddress = std::nullopt);

    BleManagerState state() const override;
    void scan(const std::string& serviceUuid) override;
    void stopScan() override;
    BlePeripheralHandle retrieve(const core::Uuid& identifier) override;
    void connect(const BlePeripheralHandle& peripheral) override;
    void cancelConnection(const BlePeripheralHandle& peripheral) override;

private:
    // The executor side, shared with the reports in flight; the loop side lives on `thread_` and goes
    // after it.
    std::shared_ptr<detail::BluezBusFront> front_;
    std::unique_ptr<detail::GLibLoopThread> thread_;
    std::unique_ptr<detail::BluezBusLoop> loop_;
};

}  // namespace lumorra::platform
