#include "LumorraPlatform/bluetooth/BluezBleCentral.h"

#include "linux/bluetooth/BluezBusFront.h"
#include "linux/bluetooth/BluezBusLoop.h"
#include "linux/support/GLibLoopThread.h"

#include <future>
#include <utility>

namespace lumorra::platform {

BluezBleCentral::BluezBleCentral(std::weak_ptr<BleCentralDelegate> delegate, core::asio::any_io_executor executor,
                                 std::optional<std::string> systemBusAddress)
    : front_(std::make_shared<detail::BluezBusFront>(std::move(delegate), executor)),
      thread_(std::make_unique<detail::GLibLoopThread>()),
      loop_(std::make_unique<detail::BluezBusLoop>(front_, std::move(executor))) {
    front_->attach(*thread_, *loop_);
    front_->submit([systemBusAddress = std::move(systemBusAddress)](detail::BluezBusLoop& loop) {
        loop.start(systemBusAddress);
    });
}

BluezBleCentral::~BluezBleCentral() {
    // The delegate is left as it is: a report running on the executor may read it now, when the owner
    // that is the delegate ends off the executor, and the front it reads it from goes with the last report.
    front_->detach();
    std::promise<void> finished;
    thread_->post([loop = loop_.get(), &finished] {
        loop->finish();
        finished.set_value();
    });
    finished.get_future().wait();
    // The loop's last rounds run the answers that the finish cancelled; the loop side goes after them.
    thread_.reset();
    loop_.reset();
}

BleCentralFactory BluezBleCentral::factory(std::optional<std::string> systemBusAddress) {
    return [systemBusAddress](std::weak_ptr<BleCentralDelegate> delegate,
                              core::asio::any_io_executor executor) -> std::unique_ptr<BleCentral> {
        return std::make_unique<BluezBleCentral>(std::move(delegate), std::move(executor), systemBusAddress);
    };
}

BleManagerState BluezBleCentral::state() const { return front_->state(); }

void BluezBleCentral::scan(const std::string& serviceUuid) { front_->scan(serviceUuid); }

void BluezBleCentral::stopScan() { front_->stopScan(); }

BlePeripheralHandle BluezBleCentral::retrieve(const core::Uuid& identifier) { return front_->retrieve(identifier); }

void BluezBleCentral::connect(const BlePeripheralHandle& handle) {
    if (const auto peripheral = std::dynamic_pointer_cast<detail::BluezPeripheral>(handle)) front_->connect(peripheral);
}

void BluezBleCentral::cancelConnection(const BlePeripheralHandle& handle) {
    if (const auto peripheral = std::dynamic_pointer_cast<detail::BluezPeripheral>(handle))
        front_->cancelConnection(peripheral);
}

}  // namespace lumorra::platform
