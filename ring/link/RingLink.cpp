/*
 * Keeps one Bluetooth LE connection to a ring and carries commands out and events and audio in.
 * Public calls are posted to the actor's strand, on which the central and the deadlines are also
 * built, so the state needs no lock. Control runs from connectHere through connected to begin,
 * then to service and characteristic discovery; reads and subscriptions may finish in any order,
 * and finishDiscovery declares the link ready once they are in. Writes leave one at a time from a
 * queue. target_ names the peripheral to return to: clearing it before a cancel is what stops
 * disconnected from reconnecting.
 */
#include "ring/link/RingLink.h"

#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/text/EnumTexts.h"
#include "ring/protocol/RingGatt.h"
#include "ring/protocol/RingPackets.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace lumorra::ring {

namespace {

namespace asio = core::asio;
using platform::BleError;
using platform::BlePeripheralHandle;

// A new failure kind needs its own row here and a larger array size, since caseName takes its text
// from this table.
constexpr core::EnumTexts<RingLinkFailure, 5> kTexts{{
    {RingLinkFailure::disconnected, "disconnected"},
    {RingLinkFailure::notReady, "notReady"},
    {RingLinkFailure::payloadTooLarge, "payloadTooLarge"},
    {RingLinkFailure::queueFull, "queueFull"},
    {RingLinkFailure::timeout, "timeout"},
}};

RingLink::Error failure(RingLinkFailure kind) { return RingLinkError(kind); }

// The parameters are taken by value so that they live in the coroutine's frame after the starting
// call returns. The link is locked only after the wait, so a pending deadline does not keep it
// alive. The clock is a plain pointer and must outlive the wait.
asio::awaitable<void> deadline(std::weak_ptr<RingLink> weak, core::Clock* clock, core::Duration after,
                               std::function<void(RingLink&)> fired) {
    co_await core::Timer(*clock, core::TimeBase::uptime).wait(after);
    if (const auto link = weak.lock()) fired(*link);
}

}  // namespace

std::string_view RingLinkError::caseName(Kind kind) noexcept { return core::textOf(kTexts, kind); }

// The link must be owned by a shared_ptr, because queue and arm rely on shared_from_this and
// weak_from_this.
std::shared_ptr<RingLink> RingLink::create(asio::any_io_executor pool, platform::BleCentralFactory central,
                                           core::Clock& clock, core::Random& random) {
    return std::make_shared<RingLink>(Key{}, std::move(pool), std::move(central), clock, random);
}

RingLink::RingLink(Key, asio::any_io_executor pool, platform::BleCentralFactory central, core::Clock& clock,
                   core::Random& random)
    : core::Actor(std::move(pool)),
      centralFactory_(std::move(central)),
      clock_(clock),
      random_(random),
      deadlines_(std::make_shared<core::TaskGroup>(strand())),
      session_(core::Uuid::random(random)),
      connectionAttempt_(core::Uuid::random(random)) {}

RingLink::~RingLink() {
    deadlines_->cancel();
    // A deadline may hold the last reference: the group goes on the strand, never under its own child.
    asio::post(strand(), [deadlines = std::move(deadlines_)] {});
}

// The domain is checked first because ATT codes and central codes are separate sets of numbers.
// The link's own failures, such as a timeout, are not radio errors and give false.
bool RingLink::isPairingFailure(const Error& error) noexcept {
    const auto* radio = std::get_if<BleError>(&error);
    if (!radio) return false;
    if (radio->domain == BleError::Domain::att)
        return radio->code == platform::BleAttError::insufficientAuthentication ||
               radio->code == platform::BleAttError::insufficientEncryption;
    return radio->code == platform::BleCentralError::peerRemovedPairingInformation ||
           radio->code == platform::BleCentralError::encryptionTimedOut;
}

// Posts even when the caller is already on the strand, so a call made from a delegate callback
// runs after the current handler has finished with the state. The captured reference keeps the
// link alive until the work has run.
void RingLink::queue(std::function<void(RingLink&)> work) {
    asio::post(strand(), [self = shared_from_this(), work = std::move(work)] { work(*self); });
}

void RingLink::setDelegate(std::weak_ptr<Delegate> delegate) {
    queue([delegate = std::move(delegate)](RingLink& link) { link.delegate_ = delegate; });
}

void RingLink::startScan() {
    queue([](RingLink& link) {
        // Remembered even while the radio is off; stateUpdated starts the scan when power comes.
        link.scanning_ = true;
        if (link.poweredOn()) link.central().scan(RingProtocol::gatt().service);
    });
}

void RingLink::stopScan() {
    queue([](RingLink& link) {
        link.scanning_ = false;
        if (link.poweredOn()) link.central().stopScan();
    });
}

void RingLink::connect(const core::Uuid& peripheral) {
    queue([peripheral](RingLink& link) { link.connectHere(peripheral); });
}

void RingLink::disconnect() {
    queue([](RingLink& link) {
        // Cleared before the cancel, so the disconnect report that follows finds no target and
        // does not connect again.
        link.target_.reset();
        if (link.peripheral_) link.central().cancelConnection(link.peripheral_);
        link.reset(failure(RingLinkFailure::disconnected));
    });
}

void RingLink::send(std::vector<std::uint8_t> data, std::optional<core::Uuid> session, Completion completion) {
    queue([data = std::move(data), session, completion = std::move(completion)](RingLink& link) mutable {
        link.sendHere(std::move(data), session, std::move(completion));
    });
}

// Creates the central at first use, so even asking poweredOn brings it into being. Call it on the
// strand, as central_ is not guarded.
platform::BleCentral& RingLink::central() {
    if (!central_) {
        // Held weakly: a report the central runs keeps the link alive to its end, so the link's last
        // reference may go on any thread, also while a report runs.
        const std::shared_ptr<platform::BleCentralDelegate> self(shared_from_this(),
                                                                 static_cast<platform::BleCentralDelegate*>(this));
        central_ = centralFactory_(self, strand());
    }
    return *central_;
}

bool RingLink::poweredOn() { return central().state() == platform::BleManagerState::poweredOn; }

// Compares identifiers, not handles, so a second handle to the same device still counts. Late
// reports from a peripheral that was replaced are dropped by this test.
bool RingLink::isOurs(const BlePeripheralHandle& peripheral) const {
    return peripheral && peripheral_ && peripheral->identifier() == peripheral_->identifier();
}

core::Uuid RingLink::fresh() { return core::Uuid::random(random_); }

std::shared_ptr<RingLink::Delegate> RingLink::reportTo() const { return delegate_.lock(); }

// Armed deadlines are not withdrawn when their work succeeds. Each handler therefore compares the
// ids it captured with the current ones and does nothing if the link has moved on.
void RingLink::arm(core::Duration after, std::function<void(RingLink&)> fired) {
    deadlines_->spawn([weak = weak_from_this(), clock = &clock_, after, fired = std::move(fired)]() {
        return deadline(weak, clock, after, fired);
    });
}

// Scanning and connecting.

void RingLink::discovered(const BlePeripheralHandle& peripheral, const std::optional<std::string>& advertisedName) {
    // Kept so that connectHere can use the handle without asking the central; a repeated sighting
    // replaces the older handle.
    found_[peripheral->identifier().bytes()] = peripheral;
    const std::optional<std::string> name = advertisedName ? advertisedName : peripheral->name();
    if (const auto delegate = reportTo()) delegate->ringLinkFound(*this, peripheral->identifier(), name);
}

void RingLink::connectHere(const core::Uuid& id) {
    target_ = id;
    connectionAttempt_ = fresh();
    // Armed before the power check: an attempt made while Bluetooth is off still ends.
    arm(kConnectDeadline, [attempt = connectionAttempt_, target = target_](RingLink& link) {
        link.connectDeadline(attempt, target);
    });
    // target_ stays set, so stateUpdated starts a new attempt with its own deadline once the radio
    // is on.
    if (!poweredOn()) return;
    BlePeripheralHandle chosen;
    if (const auto known = found_.find(id.bytes()); known != found_.end()) chosen = known->second;
    if (!chosen) chosen = central().retrieve(id);
    // An id that neither the scan nor the central knows leaves the attempt open until its deadline
    // ends it.
    if (!chosen) return;
    if (peripheral_ && !(peripheral_->identifier() == id)) {
        // Fails the writes queued for the old peripheral before peripheral_ changes. Its later
        // disconnect report no longer passes isOurs, so it cannot disturb the new connection.
        reset(failure(RingLinkFailure::disconnected));
        central().cancelConnection(peripheral_);
    }
    peripheral_ = chosen;
    if (chosen->connection() == platform::BlePeripheralConnection::connected) {
        begin(chosen);
    } else {
        central().connect(chosen);
    }
}

// A connection that completes after the target was cleared or changed is not wanted any more and
// is cancelled instead of being used.
void RingLink::connected(const BlePeripheralHandle& peripheral) {
    if (isOurs(peripheral) && target_ && *target_ == peripheral->identifier()) {
        begin(peripheral);
        return;
    }
    central().cancelConnection(peripheral);
}

// Starts a session on a connected peripheral. The reset comes first so that nothing read or
// subscribed earlier counts towards readiness; the new session id then makes deadlines and
// session-bound sends of the previous one stale.
void RingLink::begin(const BlePeripheralHandle& peripheral) {
    reset(failure(RingLinkFailure::disconnected));
    session_ = fresh();
    peripheral->discoverServices({RingProtocol::gatt().service});
    arm(kDiscoveryDeadline, [session = session_, peripheral](RingLink& link) {
        link.discoveryDeadline(session, peripheral);
    });
}

// Discovery and readiness.

void RingLink::servicesDiscovered(const BlePeripheralHandle& peripheral, const std::optional<BleError>& error) {
    if (!isOurs(peripheral)) return;
    if (error) {
        fail(peripheral, error);
        return;
    }
    const auto& ids = RingProtocol::gatt();
    for (const auto& service : peripheral->services()) {
        if (service.uuid != ids.service) continue;
        peripheral->discoverCharacteristics({ids.ctrl, ids.evt, ids.audio, ids.info, ids.pairing, ids.health}, service);
        return;
    }
    fail(peripheral, std::nullopt);
}

void RingLink::characteristicsDiscovered(const BlePeripheralHandle& peripheral, const platform::BleGattService& service,
                                         const std::optional<BleError>& error) {
    if (!isOurs(peripheral)) return;
    if (error) {
        fail(peripheral, error);
        return;
    }
    const auto& ids = RingProtocol::gatt();
    const auto characteristics = peripheral->characteristics(service);
    const auto has = [&](const std::string& uuid) {
        return std::any_of(characteristics.begin(), characteristics.end(),
                           [&](const platform::BleGattCharacteristic& c) { return c.uuid == uuid; });
    };
    // The health characteristic is not required here, because only a ring whose info gives proto 2
    // needs it, and the info has not been read yet.
    for (const auto* required : {&ids.ctrl, &ids.evt, &ids.audio, &ids.info, &ids.pairing}) {
        if (!has(*required)) {
            fail(peripheral, std::nullopt);
            return;
        }
    }
    // Set before the subscriptions are requested, because finishDiscovery uses it to tell a health
    // subscription that is pending from one that can never come.
    healthPresent_ = has(ids.health);
    for (const auto& characteristic : characteristics) {
        if (characteristic.uuid == ids.ctrl) {
            ctrl_ = characteristic;
        } else if (characteristic.uuid == ids.info || characteristic.uuid == ids.pairing) {
            peripheral->read(characteristic);
        } else if (characteristic.uuid == ids.evt || characteristic.uuid == ids.audio || characteristic.uuid == ids.health) {
            peripheral->setNotify(true, characteristic);
        }
    }
}

void RingLink::notificationStateUpdated(const BlePeripheralHandle& peripheral,
                                        const platform::BleGattCharacteristic& characteristic, bool notifying,
                                        const std::optional<BleError>& error) {
    if (!isOurs(peripheral)) return;
    // A subscription that ends up off is as fatal as an error: without it the link would never
    // become ready, or would go silent.
    if (error || !notifying) {
        fail(peripheral, error);
        return;
    }
    const auto& ids = RingProtocol::gatt();
    if (characteristic.uuid == ids.evt) eventOn_ = true;
    if (characteristic.uuid == ids.audio) audioOn_ = true;
    if (characteristic.uuid == ids.health) healthOn_ = true;
    finishDiscovery(peripheral);
}

// Called after each read and subscription, and returns until the last needed one has arrived. The
// isReady_ test keeps the delegate from being told twice in one session.
void RingLink::finishDiscovery(const BlePeripheralHandle& peripheral) {
    if (isReady_ || !ctrl_ || !info_ || !pairing_ || !eventOn_ || !audioOn_) return;
    if (info_->proto == 2 && !healthOn_) {
        if (healthPresent_) return;  // its subscription is still to come
        giveUp(peripheral);
        return;
    }
    if (peripheral->maximumWriteLength(platform::BleWriteType::withoutResponse) < kMinimumWithoutResponse) {
        // The disconnect report then resets the link and reports the loss, without reconnecting.
        target_.reset();
        central().cancelConnection(peripheral);
        return;
    }
    isReady_ = true;
    if (const auto delegate = reportTo())
        delegate->ringLinkReady(*this, peripheral->identifier(), session_, *info_, *pairing_);
}

// Ends a connection to a ring that answers but cannot be used. With the target gone the disconnect
// report does not reconnect, which would only meet the same answer again.
void RingLink::giveUp(const BlePeripheralHandle& peripheral) {
    target_.reset();
    reset(failure(RingLinkFailure::notReady));
    central().cancelConnection(peripheral);
}

// Like giveUp, but queued writes receive the radio's error when there is one. A pairing failure is
// reported on its own first, so the delegate hears the cause before the disconnect.
void RingLink::fail(const BlePeripheralHandle& peripheral, const std::optional<BleError>& error) {
    target_.reset();
    if (error && isPairingFailure(*error)) {
        if (const auto delegate = reportTo()) delegate->ringLinkPairingFailed(*this, peripheral->identifier());
    }
    reset(error ? Error(*error) : failure(RingLinkFailure::notReady));
    central().cancelConnection(peripheral);
}

// Values.

void RingLink::valueUpdated(const BlePeripheralHandle& peripheral, const platform::BleGattCharacteristic& characteristic,
                            const std::optional<std::vector<std::uint8_t>>& value, const std::optional<BleError>& error) {
    if (!isOurs(peripheral)) return;
    if (error) {
        fail(peripheral, error);
        return;
    }
    if (!value) {
        fail(peripheral, std::nullopt);
        return;
    }
    const auto& ids = RingProtocol::gatt();
    const auto& uuid = characteristic.uuid;
    if (uuid == ids.info) {
        auto parsed = RingProtocol::parseInfo(*value);
        if (!parsed) {
            giveUp(peripheral);
            return;
        }
        info_ = std::move(parsed);
        finishDiscovery(peripheral);
    } else if (uuid == ids.pairing) {
        // Any other length or first byte ends the connection; the value is handed to the delegate
        // whole, first byte included.
        if (value->size() != 20 || (*value)[0] != 1) {
            giveUp(peripheral);
            return;
        }
        pairing_ = *value;
        finishDiscovery(peripheral);
    } else if (uuid == ids.evt) {
        // Notifications can arrive while discovery is still running; they are dropped until the
        // delegate has been told of the session.
        if (!isReady_) return;
        if (const auto event = RingProtocol::parseEvent(*value)) {
            if (const auto delegate = reportTo()) delegate->ringLinkEvent(*this, *event, session_);
        }
        // The same value is also tried as a health event, since both kinds arrive on this
        // characteristic when proto is 2.
        if (isReady_ && info_ && info_->proto == 2) {
            if (const auto event = RingProtocol::parseHealthEvent(*value)) {
                if (const auto delegate = reportTo()) delegate->ringLinkHealthEvent(*this, *event);
            }
        }
    } else if (uuid == ids.health) {
        // Health audio has an assembler of its own, so its packets do not mix with those of the
        // recording audio.
        if (!isReady_ || !info_ || info_->proto != 2) return;
        if (const auto chunk = healthAudio_.receive(*value)) {
            if (const auto delegate = reportTo()) delegate->ringLinkHealthAudio(*this, *chunk);
        }
    } else if (uuid == ids.audio) {
        if (!isReady_) return;
        if (const auto chunk = audio_.receive(*value)) {
            if (const auto delegate = reportTo()) delegate->ringLinkAudio(*this, *chunk, session_);
        }
    }
}

// Writes.

void RingLink::sendHere(std::vector<std::uint8_t> data, std::optional<core::Uuid> session, Completion completion) {
    const auto complete = [&](RingLinkFailure kind) {
        if (completion) completion(failure(kind));
    };
    // A caller that names a session has its write refused once that session is over, so a command
    // meant for an earlier connection does not reach the next. Without a session, any ready
    // connection will do.
    if (!isReady_ || !peripheral_ || peripheral_->connection() != platform::BlePeripheralConnection::connected ||
        (session && !(*session == session_))) {
        complete(RingLinkFailure::notReady);
        return;
    }
    if (data.size() > peripheral_->maximumWriteLength(platform::BleWriteType::withResponse)) {
        complete(RingLinkFailure::payloadTooLarge);
        return;
    }
    // The count includes the write in flight, which stays at the front until it is answered.
    if (writes_.size() >= kMaxQueuedWrites) {
        complete(RingLinkFailure::queueFull);
        return;
    }
    writes_.push_back({fresh(), std::move(data), std::move(completion)});
    writeNext();
}

// Sends the front write if none is in flight. The entry is not removed here: valueWritten needs
// its completion, and writeDeadline recognises it by its id.
void RingLink::writeNext() {
    if (writing_ || writes_.empty()) return;
    if (!peripheral_ || !ctrl_) return;  // stays queued
    writing_ = true;
    const Write& head = writes_.front();
    peripheral_->writeWithResponse(head.data, *ctrl_);
    arm(kWriteDeadline, [session = session_, write = head.id, peripheral = peripheral_](RingLink& link) {
        link.writeDeadline(session, write, peripheral);
    });
}

void RingLink::valueWritten(const BlePeripheralHandle& peripheral, const platform::BleGattCharacteristic& characteristic,
                            const std::optional<BleError>& error) {
    if (!isOurs(peripheral) || !ctrl_ || !(characteristic == *ctrl_) || !writing_ || writes_.empty()) return;
    // The entry is taken off and writing_ cleared before the completion runs, so the completion
    // sees a queue that has already moved on. A failed write does not stop the ones behind it.
    Write head = std::move(writes_.front());
    writes_.pop_front();
    writing_ = false;
    if (head.completion) head.completion(error ? std::optional<Error>(*error) : std::nullopt);
    writeNext();
}

// Returns the link to its state before discovery and fails every queued write with the given
// error. It leaves peripheral_, target_ and session_ alone, so callers decide those themselves,
// and a disconnect report can still name the session that ended.
void RingLink::reset(const Error& error) {
    isReady_ = eventOn_ = audioOn_ = healthOn_ = healthPresent_ = writing_ = false;
    ctrl_.reset();
    info_.reset();
    pairing_.reset();
    audio_ = RingAudioAssembler();
    healthAudio_ = RingAudioAssembler();
    std::deque<Write> taken;
    // Emptied before any completion runs, so each write is completed once even if the reset is
    // reached again.
    taken.swap(writes_);
    for (auto& write : taken)
        if (write.completion) write.completion(error);
}

// Deadlines.

void RingLink::connectDeadline(const core::Uuid& attempt, const std::optional<core::Uuid>& target) {
    // A later connect changes the attempt id, so of two calls for the same ring only the second
    // one's deadline counts.
    if (!(attempt == connectionAttempt_) || target_ != target || isReady_) return;
    target_.reset();
    reset(failure(RingLinkFailure::timeout));
    if (peripheral_) central().cancelConnection(peripheral_);
    // Reported from here because an attempt that never found a peripheral has no connection whose
    // end the central could report.
    if (const auto delegate = reportTo()) delegate->ringLinkDisconnected(*this, session_, false);
}

// Only cancels; the disconnect report that follows does the reset and tells the delegate. The
// session test ignores a deadline left over from an earlier connection.
void RingLink::discoveryDeadline(const core::Uuid& session, const BlePeripheralHandle& peripheral) {
    if (!(session == session_) || isReady_ ||
        peripheral->connection() != platform::BlePeripheralConnection::connected)
        return;
    target_.reset();
    central().cancelConnection(peripheral);
}

void RingLink::writeDeadline(const core::Uuid& session, const core::Uuid& write, const BlePeripheralHandle& peripheral) {
    // A write answered in time has left the front, so its id no longer matches and the deadline
    // has no effect.
    if (!(session == session_) || writes_.empty() || !(writes_.front().id == write)) return;
    target_.reset();
    // Done before the cancel, so the waiting completions get timeout and not the disconnected that
    // the later report would give.
    reset(failure(RingLinkFailure::timeout));
    central().cancelConnection(peripheral);
}

// Loss, reconnection, the radio's state and restoration.

void RingLink::disconnected(const BlePeripheralHandle& peripheral, const std::optional<BleError>&) {
    if (!isOurs(peripheral)) return;
    reset(failure(RingLinkFailure::disconnected));
    const bool reconnecting = target_ && *target_ == peripheral->identifier();
    // session_ still names the session that was lost; a new id is made only when begin runs again.
    if (const auto delegate = reportTo()) delegate->ringLinkDisconnected(*this, session_, reconnecting);
    if (reconnecting) central().connect(peripheral);
}

// Unlike a lost connection, a failed attempt clears the target and is not retried.
void RingLink::failedToConnect(const BlePeripheralHandle& peripheral, const std::optional<BleError>&) {
    if (!isOurs(peripheral)) return;
    target_.reset();
    reset(failure(RingLinkFailure::disconnected));
    if (const auto delegate = reportTo()) delegate->ringLinkDisconnected(*this, session_, false);
}

void RingLink::stateUpdated(platform::BleManagerState state) {
    if (const auto delegate = reportTo()) delegate->ringLinkState(*this, state);
    if (state == platform::BleManagerState::poweredOn) {
        if (scanning_) central().scan(RingProtocol::gatt().service);
        // Goes through the queue as a full new attempt, with its own id and deadline.
        if (target_) connect(*target_);
        return;
    }
    // target_ is kept while the radio is away, so the delegate is told whether a reconnect will
    // follow when power returns.
    if (peripheral_) {
        if (const auto delegate = reportTo()) delegate->ringLinkDisconnected(*this, session_, target_.has_value());
    }
    reset(failure(RingLinkFailure::disconnected));
}

// Takes over the first peripheral only. If it is not connected, the target set here lets
// stateUpdated connect it once the radio reports poweredOn.
void RingLink::restored(const std::vector<BlePeripheralHandle>& peripherals) {
    if (peripherals.empty()) return;
    const BlePeripheralHandle& first = peripherals.front();
    peripheral_ = first;
    target_ = first->identifier();
    if (first->connection() == platform::BlePeripheralConnection::connected) begin(first);
}

}  // namespace lumorra::ring
