#pragma once

#include "LumorraPlatform/bluetooth/BleCentral.h"
#include "linux/bluetooth/BluezPeripheral.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::platform::detail {

class BluezBusLoop;
class GLibLoopThread;

// The central's executor side: the state and the peripherals as the delegate knows them, and every
// report to the delegate. All of it runs on the executor, except `submit`, `attach` and `detach`. What
// the loop finds out comes here by the loop's reports, each holding the front while it runs; what the
// executor asks of BlueZ goes to the loop by `submit`.
class BluezBusFront : public std::enable_shared_from_this<BluezBusFront> {
public:
    BluezBusFront(std::weak_ptr<BleCentralDelegate> delegate, core::asio::any_io_executor executor);

    BluezBusFront(const BluezBusFront&) = delete;
    BluezBusFront& operator=(const BluezBusFront&) = delete;

    const core::asio::any_io_executor& executor() const { return executor_; }

    // Submission to the loop, from any thread: work runs there with the loop side, in order, from
    // `attach` until `detach`; nothing is taken once the central is going.
    void attach(GLibLoopThread& thread, BluezBusLoop& loop);
    void detach();
    void submit(std::function<void(BluezBusLoop&)> work);

    // The central's operations.
    BleManagerState state() const { return state_; }
    void scan(const std::string& serviceUuid);
    void stopScan();
    BlePeripheralHandle retrieve(const core::Uuid& identifier) const;
    void connect(const PeripheralPtr& peripheral);
    void cancelConnection(const PeripheralPtr& peripheral);

    // A peripheral's operation: `work` on the loop while it is connected, else `failure` reported after
    // this call returns, as every report is.
    void whenConnected(const PeripheralPtr& peripheral,
                       std::function<void(BluezBusLoop&, const PeripheralPtr&, std::uint64_t epoch)> work,
                       std::function<void(BleCentralDelegate&, const PeripheralPtr&, BleError)> failure);

    // The loop's reports. `epoch` is the connection the loop's answer belongs to: an answer for an ended
    // connection is dropped.
    void stateChanged(BleManagerState state);
    // The system knows the device (again), or no longer.
    void known(const PeripheralPtr& peripheral, const std::optional<std::string>& name);
    void gone(const PeripheralPtr& peripheral);
    void discovered(const PeripheralPtr& peripheral, const std::optional<std::string>& name);
    void renamed(const PeripheralPtr& peripheral, const std::optional<std::string>& name);
    void mtuChanged(const PeripheralPtr& peripheral, std::size_t mtu);
    void connected(const PeripheralPtr& peripheral, std::uint64_t epoch);
    void failedToConnect(const PeripheralPtr& peripheral, std::uint64_t epoch, BleError error);
    // The connection ended; the delegate hears of it when `report` holds, and once.
    void connectionEnded(const PeripheralPtr& peripheral, bool report);
    void servicesDiscovered(const PeripheralPtr& peripheral, std::uint64_t epoch, std::vector<BleGattService> found,
                            std::optional<BleError> error);
    void characteristicsDiscovered(const PeripheralPtr& peripheral, std::uint64_t epoch, const BleGattService& service,
                                   std::vector<BleGattCharacteristic> found, std::size_t mtu,
                                   std::optional<BleError> error);
    // The answer to a read.
    void valueRead(const PeripheralPtr& peripheral, std::uint64_t epoch, const BleGattCharacteristic& characteristic,
                   std::optional<std::vector<std::uint8_t>> value, std::optional<BleError> error);
    // A notification's value, reported while its connection is up.
    void notified(const PeripheralPtr& peripheral, std::uint64_t epoch, const BleGattCharacteristic& characteristic,
                  std::vector<std::uint8_t> value);
    void notificationStateUpdated(const PeripheralPtr& peripheral, std::uint64_t epoch,
                                  const BleGattCharacteristic& characteristic, bool notifying,
                                  std::optional<BleError> error);
    void valueWritten(const PeripheralPtr& peripheral, std::uint64_t epoch, const BleGattCharacteristic& characteristic,
                      std::optional<BleError> error);

private:
    // Runs `report` on the executor after this call returns, while the front lives.
    void post(std::function<void(BluezBusFront&)> report);

    core::asio::any_io_executor executor_;
    // Each report holds the delegate while it runs.
    std::weak_ptr<BleCentralDelegate> delegate_;
    BleManagerState state_ = BleManagerState::unknown;
    std::map<std::array<std::uint8_t, 16>, PeripheralPtr> known_;

    std::mutex loopMutex_;
    GLibLoopThread* thread_ = nullptr;
    BluezBusLoop* loop_ = nullptr;
};

}  // namespace lumorra::platform::detail
