/*
 * Holds the executor's side of a Bluetooth central: what the delegate sees of each peripheral, and
 * the passage to the loop thread. Requests update `front` and go over through submit; post brings
 * reports to the executor, where those that carry an epoch are checked against the one in `front`.
 * That epoch grows whenever a connection or an attempt ends, so late answers are dropped. Only
 * thread_ and loop_ have a mutex; the rest is unlocked, so requests and reports must not run at
 * the same time.
 */
#include "linux/bluetooth/BluezBusFront.h"

#include "linux/bluetooth/BluezBusLoop.h"
#include "linux/support/GLibLoopThread.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace lumorra::platform::detail {

BluezBusFront::BluezBusFront(std::weak_ptr<BleCentralDelegate> delegate, core::asio::any_io_executor executor)
    : executor_(std::move(executor)), delegate_(std::move(delegate)) {}

// Has to come before the first submit, which drops work while thread_ is null.
void BluezBusFront::attach(GLibLoopThread& thread, BluezBusLoop& loop) {
    const std::scoped_lock hold(loopMutex_);
    thread_ = &thread;
    loop_ = &loop;
}

void BluezBusFront::detach() {
    const std::scoped_lock hold(loopMutex_);
    thread_ = nullptr;
    loop_ = nullptr;
}

void BluezBusFront::submit(std::function<void(BluezBusLoop&)> work) {
    // Held across the thread's post too, so detach cannot fall between the check and the queuing.
    const std::scoped_lock hold(loopMutex_);
    // The loop side lives until the loop thread has ended, and nothing is queued after `detach`.
    if (thread_) thread_->post([loop = loop_, work = std::move(work)] { work(*loop); });
}

void BluezBusFront::post(std::function<void(BluezBusFront&)> report) {
    // The weak pointer lets a queued report lapse when the front is gone, and the lock keeps the
    // front alive while a report runs. The front must be owned by a shared_ptr.
    core::asio::post(executor_, [weak = weak_from_this(), report = std::move(report)] {
        if (const auto front = weak.lock()) report(*front);
    });
}

void BluezBusFront::scan(const std::string& serviceUuid) {
    submit([serviceUuid](BluezBusLoop& loop) { loop.scan(serviceUuid); });
}

void BluezBusFront::stopScan() {
    submit([](BluezBusLoop& loop) { loop.stopScanning(); });
}

BlePeripheralHandle BluezBusFront::retrieve(const core::Uuid& identifier) const {
    // A peripheral that has gone stays in known_ but is not handed out until known or discovered
    // marks it present.
    const auto found = known_.find(identifier.bytes());
    if (found == known_.end() || !found->second->front.present) return nullptr;
    return found->second;
}

void BluezBusFront::connect(const PeripheralPtr& peripheral) {
    auto& front = peripheral->front;
    if (front.connection == BlePeripheralConnection::connected ||
        front.connection == BlePeripheralConnection::connecting)
        return;
    // Set at once, so a second connect before the answer does nothing.
    front.connection = BlePeripheralConnection::connecting;
    // Taken along so that the answer counts only for this attempt: started under epoch 3 and ended
    // meanwhile, it meets epoch 4 and is ignored.
    const std::uint64_t epoch = front.epoch;
    if (state_ != BleManagerState::poweredOn) {
        // Reported after this call returns, as every report is.
        post([peripheral, epoch](BluezBusFront& self) {
            self.failedToConnect(peripheral, epoch, BleError::central(BleCentralError::operationNotSupported));
        });
        return;
    }
    submit([peripheral, epoch](BluezBusLoop& loop) { loop.connectDevice(peripheral, epoch); });
}

void BluezBusFront::cancelConnection(const PeripheralPtr& peripheral) {
    if (peripheral->front.connection == BlePeripheralConnection::disconnected) return;
    // A success still on its way is dropped by connected, which wants `connecting`. The epoch
    // stays as it is until the connection has ended.
    peripheral->front.connection = BlePeripheralConnection::disconnecting;
    submit([peripheral](BluezBusLoop& loop) { loop.disconnectDevice(peripheral); });
}

// Runs work on the loop thread with the current epoch, or reports failure later on the executor,
// so callers get no delegate call from inside their own.
void BluezBusFront::whenConnected(const PeripheralPtr& peripheral,
                                  std::function<void(BluezBusLoop&, const PeripheralPtr&, std::uint64_t)> work,
                                  std::function<void(BleCentralDelegate&, const PeripheralPtr&, BleError)> failure) {
    const std::uint64_t epoch = peripheral->front.epoch;
    if (peripheral->front.connection != BlePeripheralConnection::connected) {
        const BleError error = BleError::central(state_ == BleManagerState::poweredOn
                                                     ? BleCentralError::notConnected
                                                     : BleCentralError::operationNotSupported);
        post([peripheral, epoch, error, failure = std::move(failure)](BluezBusFront& front) {
            if (peripheral->front.epoch != epoch) return;
            if (const auto delegate = front.delegate_.lock()) failure(*delegate, peripheral, error);
        });
        return;
    }
    submit([peripheral, epoch, work = std::move(work)](BluezBusLoop& loop) { work(loop, peripheral, epoch); });
}

void BluezBusFront::stateChanged(BleManagerState state) {
    state_ = state;
    // Ends each live connection without a disconnected call of its own; the delegate learns of it
    // from stateUpdated alone, which comes last so that it finds the new state in place.
    if (state != BleManagerState::poweredOn) {
        for (auto& [identifier, peripheral] : known_) {
            if (peripheral->front.connection == BlePeripheralConnection::disconnected) continue;
            peripheral->front.connection = BlePeripheralConnection::disconnected;
            ++peripheral->front.epoch;
        }
    }
    if (const auto delegate = delegate_.lock()) delegate->stateUpdated(state);
}

// Makes the peripheral available to retrieve without telling the delegate; discovered tells it but
// adds nothing to known_.
void BluezBusFront::known(const PeripheralPtr& peripheral, const std::optional<std::string>& name) {
    known_[peripheral->identifier().bytes()] = peripheral;
    peripheral->front.present = true;
    peripheral->front.name = name;
}

void BluezBusFront::gone(const PeripheralPtr& peripheral) { peripheral->front.present = false; }

void BluezBusFront::discovered(const PeripheralPtr& peripheral, const std::optional<std::string>& name) {
    peripheral->front.present = true;
    peripheral->front.name = name;
    if (const auto delegate = delegate_.lock()) delegate->discovered(peripheral, name);
}

void BluezBusFront::renamed(const PeripheralPtr& peripheral, const std::optional<std::string>& name) {
    peripheral->front.name = name;
}

void BluezBusFront::mtuChanged(const PeripheralPtr& peripheral, std::size_t mtu) { peripheral->front.mtu = mtu; }

void BluezBusFront::connected(const PeripheralPtr& peripheral, std::uint64_t epoch) {
    auto& front = peripheral->front;
    // Only an attempt still pending counts; one cancelled or ended since then is ignored.
    if (front.epoch != epoch || front.connection != BlePeripheralConnection::connecting) return;
    front.connection = BlePeripheralConnection::connected;
    if (const auto delegate = delegate_.lock()) delegate->connected(peripheral);
}

void BluezBusFront::failedToConnect(const PeripheralPtr& peripheral, std::uint64_t epoch, BleError error) {
    auto& front = peripheral->front;
    if (front.epoch != epoch || front.connection != BlePeripheralConnection::connecting) return;
    front.connection = BlePeripheralConnection::disconnected;
    // A failed attempt ends an epoch too, so the next connect starts under a new one.
    ++front.epoch;
    if (const auto delegate = delegate_.lock()) delegate->failedToConnect(peripheral, error);
}

void BluezBusFront::connectionEnded(const PeripheralPtr& peripheral, bool report) {
    auto& front = peripheral->front;
    // Keeps the end from being counted or reported twice, as when stateChanged has already ended
    // the connection.
    if (front.connection == BlePeripheralConnection::disconnected) return;
    front.connection = BlePeripheralConnection::disconnected;
    ++front.epoch;
    if (const auto delegate = delegate_.lock(); report && delegate) delegate->disconnected(peripheral, std::nullopt);
}

void BluezBusFront::servicesDiscovered(const PeripheralPtr& peripheral, std::uint64_t epoch,
                                       std::vector<BleGattService> found, std::optional<BleError> error) {
    if (peripheral->front.epoch != epoch) return;
    // On an error the services found earlier stay, and the delegate gets the error.
    if (!error) peripheral->front.services = std::move(found);
    if (const auto delegate = delegate_.lock()) delegate->servicesDiscovered(peripheral, error);
}

void BluezBusFront::characteristicsDiscovered(const PeripheralPtr& peripheral, std::uint64_t epoch,
                                              const BleGattService& service, std::vector<BleGattCharacteristic> found,
                                              std::size_t mtu, std::optional<BleError> error) {
    if (peripheral->front.epoch != epoch) return;
    if (!error) {
        // Replaces the list of this service alone; the mtu is taken over only on success.
        peripheral->front.characteristics[service.handle] = std::move(found);
        peripheral->front.mtu = mtu;
    }
    if (const auto delegate = delegate_.lock()) delegate->characteristicsDiscovered(peripheral, service, error);
}

void BluezBusFront::valueRead(const PeripheralPtr& peripheral, std::uint64_t epoch,
                              const BleGattCharacteristic& characteristic,
                              std::optional<std::vector<std::uint8_t>> value, std::optional<BleError> error) {
    // No check of the connection here: while disconnecting, the epoch is unchanged and an answer
    // still goes through.
    if (peripheral->front.epoch != epoch) return;
    if (const auto delegate = delegate_.lock()) delegate->valueUpdated(peripheral, characteristic, value, error);
}

void BluezBusFront::notified(const PeripheralPtr& peripheral, std::uint64_t epoch,
                             const BleGattCharacteristic& characteristic, std::vector<std::uint8_t> value) {
    // Stricter than valueRead: notified values stop as soon as cancelConnection has been called.
    if (peripheral->front.epoch != epoch || peripheral->front.connection != BlePeripheralConnection::connected)
        return;
    if (const auto delegate = delegate_.lock()) delegate->valueUpdated(peripheral, characteristic, value, std::nullopt);
}

void BluezBusFront::notificationStateUpdated(const PeripheralPtr& peripheral, std::uint64_t epoch,
                                             const BleGattCharacteristic& characteristic, bool notifying,
                                             std::optional<BleError> error) {
    if (peripheral->front.epoch != epoch) return;
    if (const auto delegate = delegate_.lock())
        delegate->notificationStateUpdated(peripheral, characteristic, notifying, error);
}

void BluezBusFront::valueWritten(const PeripheralPtr& peripheral, std::uint64_t epoch,
                                 const BleGattCharacteristic& characteristic, std::optional<BleError> error) {
    // A write error is passed on, but a result from an ended connection is not.
    if (peripheral->front.epoch != epoch) return;
    if (const auto delegate = delegate_.lock()) delegate->valueWritten(peripheral, characteristic, error);
}

}  // namespace lumorra::platform::detail
