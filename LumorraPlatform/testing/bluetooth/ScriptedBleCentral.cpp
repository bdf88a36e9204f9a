/*
 * Simulates a Bluetooth central and its peripherals in memory, so that tests can drive a
 * BleCentralDelegate without a radio. Calls from the code under test are logged as text and change
 * state held under one mutex that the central shares with its peripherals. Results go back as
 * reports posted to the executor, where the delegate is called with the mutex released. GATT
 * requests go to a ScriptedGattServer if one is set; otherwise notifications are acknowledged,
 * while reads and writes wait for the test to finish them. The manager state starts as unknown, so
 * setState(poweredOn) has to come before connect or advertise can succeed.
 */
#include "LumorraPlatform/testing/bluetooth/ScriptedBleCentral.h"

#include "LumorraCore/text/Hex.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <functional>
#include <utility>

namespace lumorra::testing {

namespace {

using platform::BleCentralDelegate;
using platform::BleError;
using platform::BlePeripheralConnection;

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += (out.empty() ? "" : ",") + text;
    return out;
}

// An empty filter matches nothing, so a discovery asked for no UUIDs finds nothing.
bool listed(const std::vector<std::string>& filter, const std::string& uuid) {
    return std::find(filter.begin(), filter.end(), uuid) != filter.end();
}

}  // namespace

// State common to the central and its peripherals. One mutex also covers the peripherals' own
// fields, so a change such as loss of power can update them all in one step.
struct ScriptedPeripheral::Shared {
    mutable std::mutex mutex;
    std::weak_ptr<BleCentralDelegate> delegate;
    core::asio::any_io_executor executor;
    platform::BleManagerState state = platform::BleManagerState::unknown;
    bool scanning = false;
    std::string scanUuid;
    std::map<std::string, std::shared_ptr<ScriptedPeripheral>> peripherals;  // by upper-case identifier
    // Identifiers that retrieve may return. Each one also has an entry in peripherals, because
    // addPeripheral fills both under one lock.
    std::set<std::string> known;
    std::vector<std::string> calls;
    ScriptedBleCentral::ConnectAnswer connectAnswer = ScriptedBleCentral::ConnectAnswer::succeed;
    // Passed on only by the fail answer, and may be empty even then.
    std::optional<BleError> connectError;

    // Posts one report; it reaches the delegate only while the central and the delegate exist, and holds
    // the delegate until it has run.
    void report(std::function<void(BleCentralDelegate&)> deliver) {
        // Callers hold the mutex, which isn't recursive, so the report must be posted rather than
        // run in place: the delegate may call straight back into the central. The weak capture
        // keeps a queued report from prolonging the life of this state.
        core::asio::post(executor, [weak = std::weak_ptr<Shared>(selfRef), deliver = std::move(deliver)] {
            const auto shared = weak.lock();
            if (!shared) return;
            std::weak_ptr<BleCentralDelegate> receiver;
            {
                const std::scoped_lock hold(shared->mutex);
                // Only the pointer is copied under the lock. Calling the delegate inside this
                // scope would deadlock as soon as it used the central or a peripheral.
                receiver = shared->delegate;
            }
            if (const auto delegate = receiver.lock()) deliver(*delegate);
        });
    }
    // Takes no lock itself; the caller must already hold the mutex.
    void record(std::string call) { calls.push_back(std::move(call)); }

    // Weak, since a strong pointer to itself would keep this state alive forever.
    std::weak_ptr<Shared> selfRef;
};

ScriptedPeripheral::ScriptedPeripheral(std::shared_ptr<Shared> shared, core::Uuid identifier,
                                       std::optional<std::string> name)
    : shared_(std::move(shared)), identifier_(identifier), name_(std::move(name)) {}

// Reports capture this strong pointer, so the peripheral lives until they have run. It depends on
// addPeripheral having filled weakSelf_.
std::shared_ptr<platform::BleRemotePeripheral> ScriptedPeripheral::self() const { return weakSelf_.lock(); }

std::optional<std::string> ScriptedPeripheral::name() const {
    const std::scoped_lock hold(shared_->mutex);
    return name_;
}

BlePeripheralConnection ScriptedPeripheral::connection() const {
    const std::scoped_lock hold(shared_->mutex);
    return connection_;
}

// Handles are positions in the GATT table: the third characteristic of the first service is
// "s0c2". characteristics() builds the same text, so both must change together. A UUID present in
// two services resolves to the first, and an unlisted one gives an empty handle. The caller holds
// the mutex.
std::string ScriptedPeripheral::handleOf(const std::string& characteristic) const {
    for (std::size_t s = 0; s < gatt_.size(); ++s)
        for (std::size_t c = 0; c < gatt_[s].characteristics.size(); ++c)
            if (gatt_[s].characteristics[c] == characteristic) return "s" + std::to_string(s) + "c" + std::to_string(c);
    return {};
}

void ScriptedPeripheral::discoverServices(const std::vector<std::string>& uuids) {
    const std::scoped_lock hold(shared_->mutex);
    shared_->record("discoverServices " + joined(uuids));
    std::optional<BleError> error;
    if (connection_ != BlePeripheralConnection::connected) {
        error = BleError::central(platform::BleCentralError::notConnected);
    } else if (discoveryError_) {
        // A scripted error is spent by one discovery, of services or of characteristics, whichever
        // comes first. An attempt while disconnected leaves it in place.
        error = std::exchange(discoveryError_, std::nullopt);
    } else {
        // Only the filter is stored; services() applies it to the table at the time it is called.
        // A failed discovery keeps the earlier filter.
        serviceFilter_ = uuids;
    }
    shared_->report([peripheral = self(), error](BleCentralDelegate& d) { d.servicesDiscovered(peripheral, error); });
}

std::vector<platform::BleGattService> ScriptedPeripheral::services() const {
    const std::scoped_lock hold(shared_->mutex);
    std::vector<platform::BleGattService> out;
    // The index counts the services in the whole table, not the filtered ones: if only the second
    // service matches, its handle is still "s1".
    for (std::size_t s = 0; s < gatt_.size(); ++s)
        if (listed(serviceFilter_, gatt_[s].uuid)) out.push_back({gatt_[s].uuid, "s" + std::to_string(s)});
    return out;
}

void ScriptedPeripheral::discoverCharacteristics(const std::vector<std::string>& uuids,
                                                 const platform::BleGattService& service) {
    const std::scoped_lock hold(shared_->mutex);
    shared_->record("discoverCharacteristics " + service.uuid + " " + joined(uuids));
    std::optional<BleError> error;
    if (connection_ != BlePeripheralConnection::connected) {
        error = BleError::central(platform::BleCentralError::notConnected);
    } else if (discoveryError_) {
        error = std::exchange(discoveryError_, std::nullopt);
    } else {
        // Kept per service handle, so discovering one service's characteristics doesn't disturb
        // another's.
        characteristicFilter_[service.handle] = uuids;
    }
    shared_->report([peripheral = self(), service, error](BleCentralDelegate& d) {
        d.characteristicsDiscovered(peripheral, service, error);
    });
}

std::vector<platform::BleGattCharacteristic> ScriptedPeripheral::characteristics(
    const platform::BleGattService& service) const {
    const std::scoped_lock hold(shared_->mutex);
    std::vector<platform::BleGattCharacteristic> out;
    const auto filter = characteristicFilter_.find(service.handle);
    // Nothing is visible until a discovery for this service has succeeded.
    if (filter == characteristicFilter_.end()) return out;
    for (std::size_t s = 0; s < gatt_.size(); ++s) {
        if ("s" + std::to_string(s) != service.handle) continue;
        for (std::size_t c = 0; c < gatt_[s].characteristics.size(); ++c)
            if (listed(filter->second, gatt_[s].characteristics[c]))
                out.push_back({gatt_[s].characteristics[c], "s" + std::to_string(s) + "c" + std::to_string(c)});
    }
    return out;
}

// Runs in three steps: check the link under the lock, ask the server without it, then lock again
// to post the answer. A server has its own mutex and may call back into this peripheral, so
// holding the shared mutex across that call could deadlock.
void ScriptedPeripheral::read(const platform::BleGattCharacteristic& characteristic) {
    std::shared_ptr<ScriptedGattServer> server;
    {
        const std::scoped_lock hold(shared_->mutex);
        shared_->record("read " + characteristic.uuid);
        if (connection_ != BlePeripheralConnection::connected) {
            shared_->report([peripheral = self(), characteristic](BleCentralDelegate& d) {
                d.valueUpdated(peripheral, characteristic, std::nullopt,
                               BleError::central(platform::BleCentralError::notConnected));
            });
            return;
        }
        server = server_;
    }
    // The read stays open without a report, here and when the server gives no answer; the test can
    // complete it with updateValue.
    if (!server) return;
    const auto answer = server->read(characteristic.uuid);
    if (!answer) return;
    const std::scoped_lock hold(shared_->mutex);
    shared_->report([peripheral = self(), characteristic, answer = *answer](BleCentralDelegate& d) {
        d.valueUpdated(peripheral, characteristic, answer.value, answer.error);
    });
}

void ScriptedPeripheral::setNotify(bool on, const platform::BleGattCharacteristic& characteristic) {
    std::shared_ptr<ScriptedGattServer> server;
    {
        const std::scoped_lock hold(shared_->mutex);
        shared_->record("setNotify " + characteristic.uuid + (on ? " on" : " off"));
        if (connection_ != BlePeripheralConnection::connected) {
            shared_->report([peripheral = self(), characteristic](BleCentralDelegate& d) {
                d.notificationStateUpdated(peripheral, characteristic, false,
                                           BleError::central(platform::BleCentralError::notConnected));
            });
            return;
        }
        server = server_;
    }
    // With no server the request is granted as asked. A server that returns no value leaves it
    // open for answerNotify, and notifying_ stays as it was.
    std::optional<ScriptedGattServer::NotifyAnswer> answer =
        server ? server->setNotify(characteristic.uuid, on) : ScriptedGattServer::NotifyAnswer{on, std::nullopt};
    if (!answer) return;
    const std::scoped_lock hold(shared_->mutex);
    // The subscription changes before the report is delivered, so a notify call made right after
    // this one already passes. An error, a refusal or switching off removes it.
    if (!answer->error && answer->notifying) {
        notifying_.insert(characteristic.uuid);
    } else {
        notifying_.erase(characteristic.uuid);
    }
    shared_->report([peripheral = self(), characteristic, answer = *answer](BleCentralDelegate& d) {
        d.notificationStateUpdated(peripheral, characteristic, answer.notifying, answer.error);
    });
}

void ScriptedPeripheral::writeWithResponse(std::span<const std::uint8_t> value,
                                           const platform::BleGattCharacteristic& characteristic) {
    std::shared_ptr<ScriptedGattServer> server;
    // Copied so that the log and the server work on one owned vector, independent of the caller's
    // buffer.
    const std::vector<std::uint8_t> bytes(value.begin(), value.end());
    {
        const std::scoped_lock hold(shared_->mutex);
        shared_->record("write " + characteristic.uuid + " " + core::hexEncode(bytes));
        if (connection_ != BlePeripheralConnection::connected) {
            shared_->report([peripheral = self(), characteristic](BleCentralDelegate& d) {
                d.valueWritten(peripheral, characteristic, BleError::central(platform::BleCentralError::notConnected));
            });
            return;
        }
        server = server_;
        if (!server) {
            // Unanswered writes line up here, oldest first, whether there is no server or the
            // server stayed silent.
            pendingWrites_.push_back(characteristic);
            return;
        }
    }
    const auto answer = server->write(characteristic.uuid, bytes);
    const std::scoped_lock hold(shared_->mutex);
    if (!answer) {
        pendingWrites_.push_back(characteristic);
        return;
    }
    shared_->report([peripheral = self(), characteristic, error = answer->error](BleCentralDelegate& d) {
        d.valueWritten(peripheral, characteristic, error);
    });
}

std::size_t ScriptedPeripheral::maximumWriteLength(platform::BleWriteType type) const {
    const std::scoped_lock hold(shared_->mutex);
    return type == platform::BleWriteType::withResponse ? withResponse_ : withoutResponse_;
}

void ScriptedPeripheral::setName(std::optional<std::string> name) {
    const std::scoped_lock hold(shared_->mutex);
    name_ = std::move(name);
}

// Handles come from positions, so reordering the services or characteristics changes what handles
// obtained earlier refer to.
void ScriptedPeripheral::setGatt(std::vector<Service> services) {
    const std::scoped_lock hold(shared_->mutex);
    gatt_ = std::move(services);
}

void ScriptedPeripheral::setServer(std::shared_ptr<ScriptedGattServer> server) {
    const std::scoped_lock hold(shared_->mutex);
    server_ = std::move(server);
}

void ScriptedPeripheral::setWriteLengths(std::size_t withResponse, std::size_t withoutResponse) {
    const std::scoped_lock hold(shared_->mutex);
    withResponse_ = withResponse;
    withoutResponse_ = withoutResponse;
}

// There is one slot, so a second call before the next discovery replaces the first error.
void ScriptedPeripheral::failDiscovery(BleError error) {
    const std::scoped_lock hold(shared_->mutex);
    discoveryError_ = error;
}

void ScriptedPeripheral::notify(const std::string& characteristic, std::vector<std::uint8_t> value) {
    const std::scoped_lock hold(shared_->mutex);
    // As on a real link, a value for an unsubscribed characteristic is lost: it is neither queued
    // nor reported, and the test gets no sign of it.
    if (connection_ != BlePeripheralConnection::connected || !notifying_.contains(characteristic)) return;
    shared_->report([peripheral = self(), target = platform::BleGattCharacteristic{characteristic, handleOf(characteristic)},
                     value = std::move(value)](BleCentralDelegate& d) {
        d.valueUpdated(peripheral, target, value, std::nullopt);
    });
}

// Reports a value or an error without checking connection or subscription, which lets a test
// finish an open read or script an update that notify would drop.
void ScriptedPeripheral::updateValue(const std::string& characteristic,
                                     std::optional<std::vector<std::uint8_t>> value, std::optional<BleError> error) {
    const std::scoped_lock hold(shared_->mutex);
    shared_->report([peripheral = self(), target = platform::BleGattCharacteristic{characteristic, handleOf(characteristic)},
                     value = std::move(value), error](BleCentralDelegate& d) {
        d.valueUpdated(peripheral, target, value, error);
    });
}

// Completes a request the server left open. It doesn't check that one was made, so a test can also
// flip a subscription unasked, as long as the link is up.
void ScriptedPeripheral::answerNotify(const std::string& characteristic, bool notifying,
                                      std::optional<BleError> error) {
    const std::scoped_lock hold(shared_->mutex);
    if (connection_ != BlePeripheralConnection::connected) return;
    if (!error && notifying) {
        notifying_.insert(characteristic);
    } else {
        notifying_.erase(characteristic);
    }
    shared_->report([peripheral = self(), target = platform::BleGattCharacteristic{characteristic, handleOf(characteristic)},
                     notifying, error](BleCentralDelegate& d) {
        d.notificationStateUpdated(peripheral, target, notifying, error);
    });
}

void ScriptedPeripheral::answerWrite(std::optional<BleError> error) {
    const std::scoped_lock hold(shared_->mutex);
    // A disconnect empties the queue, so an answer that comes after it does nothing.
    if (pendingWrites_.empty()) return;
    auto characteristic = pendingWrites_.front();
    pendingWrites_.erase(pendingWrites_.begin());
    shared_->report([peripheral = self(), characteristic, error](BleCentralDelegate& d) {
        d.valueWritten(peripheral, characteristic, error);
    });
}

std::size_t ScriptedPeripheral::pendingWrites() const {
    const std::scoped_lock hold(shared_->mutex);
    return pendingWrites_.size();
}

bool ScriptedPeripheral::notifying(const std::string& characteristic) const {
    const std::scoped_lock hold(shared_->mutex);
    return notifying_.contains(characteristic);
}

ScriptedBleCentral::ScriptedBleCentral(std::weak_ptr<BleCentralDelegate> delegate, core::asio::any_io_executor executor)
    : shared_(std::make_shared<Shared>()) {
    // Must be set before the first report: report builds its weak capture from it, and an empty
    // one would make each report vanish silently.
    shared_->selfRef = shared_;
    shared_->delegate = std::move(delegate);
    shared_->executor = std::move(executor);
}

ScriptedBleCentral::~ScriptedBleCentral() {
    // Each peripheral holds the shared state that lists it: the list goes with the central, and a
    // peripheral a test still holds keeps working on its own.
    decltype(shared_->peripherals) peripherals;
    {
        const std::scoped_lock hold(shared_->mutex);
        // Reports already posted look up the delegate when they run, so clearing it here silences
        // them even if a peripheral keeps the shared state alive.
        shared_->delegate.reset();
        // Swapped out under the lock but destroyed after it is released, because dropping the last
        // reference to a peripheral may also destroy its server, whose destructor is then free to
        // use the mutex.
        peripherals.swap(shared_->peripherals);
    }
}

platform::BleManagerState ScriptedBleCentral::state() const {
    const std::scoped_lock hold(shared_->mutex);
    return shared_->state;
}

// Finds nothing by itself; it only opens the gate that advertise checks.
void ScriptedBleCentral::scan(const std::string& serviceUuid) {
    const std::scoped_lock hold(shared_->mutex);
    shared_->record("scan " + serviceUuid);
    shared_->scanning = true;
    shared_->scanUuid = serviceUuid;
}

void ScriptedBleCentral::stopScan() {
    const std::scoped_lock hold(shared_->mutex);
    shared_->record("stopScan");
    shared_->scanning = false;
}

platform::BlePeripheralHandle ScriptedBleCentral::retrieve(const core::Uuid& identifier) {
    const std::scoped_lock hold(shared_->mutex);
    shared_->record("retrieve " + identifier.upperText());
    // A peripheral added with known set to false gives null here, though connect accepts it. For
    // known identifiers, at() can't throw, as nothing removes single entries from the map.
    if (!shared_->known.contains(identifier.upperText())) return nullptr;
    return shared_->peripherals.at(identifier.upperText());
}

// Matches by identifier, not by pointer, to get from the interface handle back to the scripted
// object. The caller holds the mutex.
std::shared_ptr<ScriptedPeripheral> ScriptedBleCentral::find(const platform::BlePeripheralHandle& handle) const {
    if (!handle) return nullptr;
    const auto found = shared_->peripherals.find(handle->identifier().upperText());
    return found == shared_->peripherals.end() ? nullptr : found->second;
}

void ScriptedBleCentral::connect(const platform::BlePeripheralHandle& handle) {
    const std::scoped_lock hold(shared_->mutex);
    const auto peripheral = find(handle);
    // Handles that are null or not listed are ignored before logging, so they leave no trace in
    // calls().
    if (!peripheral) return;
    shared_->record("connect " + peripheral->identifier_.upperText());
    // Without power the attempt fails through a report, and the connection state isn't touched.
    if (shared_->state != platform::BleManagerState::poweredOn) {
        shared_->report([peripheral](BleCentralDelegate& d) {
            d.failedToConnect(peripheral, BleError::central(platform::BleCentralError::operationNotSupported));
        });
        return;
    }
    // Connecting again is logged but brings no second connected report.
    if (peripheral->connection_ == BlePeripheralConnection::connected) return;
    switch (shared_->connectAnswer) {
    case ConnectAnswer::succeed:
        peripheral->connection_ = BlePeripheralConnection::connected;
        shared_->report([peripheral](BleCentralDelegate& d) { d.connected(peripheral); });
        break;
    case ConnectAnswer::fail:
        peripheral->connection_ = BlePeripheralConnection::disconnected;
        shared_->report([peripheral, error = shared_->connectError](BleCentralDelegate& d) {
            d.failedToConnect(peripheral, error);
        });
        break;
    // Nothing is reported; the attempt stays in connecting until finishConnect, cancelConnection
    // or a loss of power ends it.
    case ConnectAnswer::hold:
        peripheral->connection_ = BlePeripheralConnection::connecting;
        break;
    }
}

void ScriptedBleCentral::cancelConnection(const platform::BlePeripheralHandle& handle) {
    const std::scoped_lock hold(shared_->mutex);
    const auto peripheral = find(handle);
    if (!peripheral) return;
    shared_->record("cancelConnection " + peripheral->identifier_.upperText());
    // An attempt that is still connecting is cancelled too, and is reported as disconnected rather
    // than as a failed connect.
    if (peripheral->connection_ == BlePeripheralConnection::disconnected) return;
    peripheral->connection_ = BlePeripheralConnection::disconnected;
    // Subscriptions and open writes end with the link. The writes get no valueWritten report, so
    // the delegate has to treat the disconnect as their end.
    peripheral->notifying_.clear();
    peripheral->pendingWrites_.clear();
    shared_->report([peripheral](BleCentralDelegate& d) { d.disconnected(peripheral, std::nullopt); });
}

void ScriptedBleCentral::setState(platform::BleManagerState state) {
    const std::scoped_lock hold(shared_->mutex);
    shared_->state = state;
    if (state != platform::BleManagerState::poweredOn) {
        // As with a real radio, the connections go with it and only the state is reported.
        for (auto& [id, peripheral] : shared_->peripherals) {
            // Held attempts are dropped as well, so a later finishConnect finds nothing to finish.
            // The scanning flag is left alone, and advertise works again once power returns.
            peripheral->connection_ = BlePeripheralConnection::disconnected;
            peripheral->notifying_.clear();
            peripheral->pendingWrites_.clear();
        }
    }
    shared_->report([state](BleCentralDelegate& d) { d.stateUpdated(state); });
}

std::shared_ptr<ScriptedPeripheral> ScriptedBleCentral::addPeripheral(const core::Uuid& identifier,
                                                                      std::optional<std::string> name, bool known) {
    const std::scoped_lock hold(shared_->mutex);
    std::shared_ptr<ScriptedPeripheral> peripheral(new ScriptedPeripheral(shared_, identifier, std::move(name)));
    // Has to happen before the peripheral is used, or self() would put null into its reports.
    peripheral->weakSelf_ = peripheral;
    // Adding the same identifier again replaces the listed object; one that a test still holds is
    // then no longer what find returns.
    shared_->peripherals[identifier.upperText()] = peripheral;
    if (known) shared_->known.insert(identifier.upperText());
    return peripheral;
}

void ScriptedBleCentral::advertise(const std::shared_ptr<ScriptedPeripheral>& peripheral,
                                   std::optional<std::string> advertisedName) {
    const std::scoped_lock hold(shared_->mutex);
    // The scan's service UUID isn't compared, so the test decides which peripherals count as a
    // match.
    if (!shared_->scanning || shared_->state != platform::BleManagerState::poweredOn) return;
    shared_->report([peripheral, advertisedName = std::move(advertisedName)](BleCentralDelegate& d) {
        d.discovered(peripheral, advertisedName);
    });
}

// Hands over the list as given, whatever the power state, and changes no connection; markConnected
// can prepare that beforehand.
void ScriptedBleCentral::restore(const std::vector<std::shared_ptr<ScriptedPeripheral>>& peripherals) {
    const std::scoped_lock hold(shared_->mutex);
    std::vector<platform::BlePeripheralHandle> handles(peripherals.begin(), peripherals.end());
    shared_->report([handles = std::move(handles)](BleCentralDelegate& d) { d.restored(handles); });
}

// Read at the moment of connect, so a change affects later attempts and not one already on hold.
void ScriptedBleCentral::setConnectAnswer(ConnectAnswer answer, std::optional<BleError> error) {
    const std::scoped_lock hold(shared_->mutex);
    shared_->connectAnswer = answer;
    shared_->connectError = error;
}

void ScriptedBleCentral::finishConnect(const std::shared_ptr<ScriptedPeripheral>& peripheral,
                                       std::optional<BleError> error) {
    const std::scoped_lock hold(shared_->mutex);
    // Only an attempt on hold can be finished; in other states the call has no effect.
    if (peripheral->connection_ != BlePeripheralConnection::connecting) return;
    if (error) {
        peripheral->connection_ = BlePeripheralConnection::disconnected;
        shared_->report([peripheral, error](BleCentralDelegate& d) { d.failedToConnect(peripheral, error); });
        return;
    }
    peripheral->connection_ = BlePeripheralConnection::connected;
    shared_->report([peripheral](BleCentralDelegate& d) { d.connected(peripheral); });
}

// Sets the state silently, with no log entry and no connected report, for a link that is meant to
// exist already.
void ScriptedBleCentral::markConnected(const std::shared_ptr<ScriptedPeripheral>& peripheral) {
    const std::scoped_lock hold(shared_->mutex);
    peripheral->connection_ = BlePeripheralConnection::connected;
}

// Scripts a link lost without a request from the code under test: the clean-up matches
// cancelConnection, but nothing is logged and the given error is passed on.
void ScriptedBleCentral::dropConnection(const std::shared_ptr<ScriptedPeripheral>& peripheral,
                                        std::optional<BleError> error) {
    const std::scoped_lock hold(shared_->mutex);
    if (peripheral->connection_ == BlePeripheralConnection::disconnected) return;
    peripheral->connection_ = BlePeripheralConnection::disconnected;
    peripheral->notifying_.clear();
    peripheral->pendingWrites_.clear();
    shared_->report([peripheral, error](BleCentralDelegate& d) { d.disconnected(peripheral, error); });
}

// Holds what the code under test asked for, in order, such as "stopScan"; the methods that script
// the test side add no entries.
std::vector<std::string> ScriptedBleCentral::calls() const {
    const std::scoped_lock hold(shared_->mutex);
    return shared_->calls;
}

void ScriptedBleCentral::clearCalls() {
    const std::scoped_lock hold(shared_->mutex);
    shared_->calls.clear();
}

bool ScriptedBleCentral::scanning() const {
    const std::scoped_lock hold(shared_->mutex);
    return shared_->scanning;
}

platform::BleCentralFactory ScriptedBleCentral::Factory::factory() const {
    // Copies of both shared pointers are captured, so the returned function may outlive the
    // Factory and still update what the test reads.
    return [last = last, made = made](std::weak_ptr<BleCentralDelegate> delegate,
                                      core::asio::any_io_executor executor) -> std::unique_ptr<platform::BleCentral> {
        struct Tracked final : ScriptedBleCentral {
            Tracked(std::weak_ptr<BleCentralDelegate> d, core::asio::any_io_executor e,
                    std::shared_ptr<ScriptedBleCentral*> slot)
                : ScriptedBleCentral(std::move(d), std::move(e)), slot_(std::move(slot)) {}
            ~Tracked() override {
                // Clears the slot only if it still points here. If central A is made and then B,
                // the slot holds B, and destroying A must not wipe it.
                if (*slot_ == this) *slot_ = nullptr;
            }
            std::shared_ptr<ScriptedBleCentral*> slot_;
        };
        auto central = std::make_unique<Tracked>(std::move(delegate), std::move(executor), last);
        *last = central.get();
        // Counts centrals ever made; destroying one doesn't lower it.
        ++*made;
        return central;
    };
}

}  // namespace lumorra::testing
