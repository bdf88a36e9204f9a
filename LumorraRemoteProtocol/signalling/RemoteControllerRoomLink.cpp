/*
 * Keeps a signalling room connected ahead of time, so that a controller can take a ready socket
 * without waiting for the handshake. ensureConnected() starts or joins one warm-up, which opens a
 * socket, checks its first message and installs a room. A channel can be reserved for a request
 * and tied to its session before takeReadySocket() hands it out. mutex_ guards the changing
 * fields, and epoch_ is replaced at each start and invalidation, so a step of an outdated warm-up
 * can tell that its result is no longer wanted.
 */
#include "LumorraRemoteProtocol/signalling/RemoteControllerRoomLink.h"

#include <exception>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/strand.hpp>

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalRoom.h"

#include "signalling/CancellationCheck.h"
#include "signalling/EndpointUrl.h"

namespace lumorra::protocol {

namespace asio = core::asio;

// Shared with the warm-up tasks, which hold the link only weakly and may outlive it. The clock is
// a reference and has to outlive both.
struct RemoteControllerRoomLink::Config {
    core::Duration timeout;
    double failureBackoffSeconds;
    Now now;
    MakeSocket makeSocket;
    asio::any_io_executor executor;
    core::Strand strand;
    core::Clock& clock;
};

// One running warm-up: its task and watchdog, and the callers waiting for it. Whoever takes it out of
// the link (its own end or an invalidation) cancels the tasks and releases the waiters.
struct RemoteControllerRoomLink::WarmUp {
    explicit WarmUp(asio::any_io_executor executor) : tasks(std::move(executor)) {}

    core::TaskGroup tasks;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> waiters;  // under the link's lock

    // Takes no lock: outside the destructor it runs on a warm-up already moved out of the link, to
    // which no further waiter can be added.
    void finish() {
        tasks.cancel();
        // Waiters get the same value after success, failure and timeout, so they learn only that
        // the warm-up is over.
        for (auto& waiter : waiters) waiter->setValue({});
        waiters.clear();
    }
};

namespace {

constexpr std::string_view kRoutingItem = "routing";

// Milliseconds between two instants of system uptime; a negative difference counts as 0.
double millisecondsBetween(core::UptimePoint from, core::UptimePoint to) {
    double ms = std::chrono::duration<double, std::milli>(to - from).count();
    return ms > 0 ? ms : 0;
}

double secondsOf(core::Duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

// Without a `now`, the clock's continuous time in seconds is used. The failure backoff is added to
// that value, so a supplied function has to count in seconds too.
RemoteControllerRoomLink::RemoteControllerRoomLink(core::Duration timeout, double failureBackoffSeconds, Now now,
                                                   MakeSocket makeSocket, asio::any_io_executor executor,
                                                   core::Clock& clock)
    : config_(std::make_shared<Config>(Config{
          timeout, failureBackoffSeconds,
          now ? std::move(now) : Now([&clock] { return secondsOf(clock.continuous().time_since_epoch()); }),
          std::move(makeSocket), executor, asio::make_strand(executor), clock})),
      epoch_(core::Uuid::random()) {}

RemoteControllerRoomLink::~RemoteControllerRoomLink() {
    // Nothing is awaited: the warm-up holds the link weakly and ends on the cancellation. The room,
    // held by nobody else, closes its own socket as it goes.
    if (connectionTask_) connectionTask_->finish();
    if (task_) task_->cancel(RemoteSignalCloseCode::goingAway);
}

bool RemoteControllerRoomLink::isReady() const {
    std::scoped_lock lock(mutex_);
    return room_ && room_->isReady();
}

std::string RemoteControllerRoomLink::warmState() const {
    std::scoped_lock lock(mutex_);
    return warmState_;
}

RemoteControllerRoomLink::Fields RemoteControllerRoomLink::warmFields() const {
    std::scoped_lock lock(mutex_);
    return warmFields_;
}

// Returns normally whatever the outcome, so the caller asks isReady() or takes a socket
// afterwards. The link must be owned by a shared_ptr, or shared_from_this() throws.
asio::awaitable<void> RemoteControllerRoomLink::ensureConnected(Request request) {
    return waitFor(shared_from_this(), std::move(request));
}

// Returns at once when a room is connected or the backoff still runs; otherwise joins the running
// warm-up or starts one. A caller that joins has its own `request` ignored, since the warm-up uses
// that of the caller who started it.
asio::awaitable<void> RemoteControllerRoomLink::waitFor(std::shared_ptr<RemoteControllerRoomLink> self,
                                                        Request request) {
    // Read before locking, so that a supplied time function does not run under the mutex.
    double now = self->config_->now();
    std::shared_ptr<core::Promise<std::monostate>> waiter;
    std::shared_ptr<WarmUp> started;
    std::optional<core::Uuid> epoch;
    {
        std::scoped_lock lock(self->mutex_);
        if (self->room_ && self->room_->isConnected()) co_return;
        // After a failure at 100 s with a backoff of 5 s, calls before 105 s return without a new
        // warm-up; at 105 s one may start.
        if (self->retryNotBefore_ && *self->retryNotBefore_ > now) co_return;
        if (!self->connectionTask_) {
            self->epoch_ = core::Uuid::random();
            self->warmStartedAt_ = self->config_->clock.uptime();
            self->warmFields_.clear();
            self->warmState_ = "warming";
            self->connectionTask_ = std::make_shared<WarmUp>(self->config_->strand);
            started = self->connectionTask_;
            epoch = self->epoch_;
        }
        // Added under the same lock that saw the warm-up running, so its end cannot slip in
        // between and leave this caller waiting.
        waiter = std::make_shared<core::Promise<std::monostate>>();
        self->connectionTask_->waiters.push_back(waiter);
    }
    if (started) {
        // Spawned after the lock is released: a spawn may run the task at once. An invalidation in
        // between has cancelled the group already, and then nothing starts.
        std::weak_ptr<RemoteControllerRoomLink> weak = self;
        auto config = self->config_;
        // The lambda only calls a static coroutine, whose by-value parameters live in its own
        // frame. A lambda that was itself a coroutine would depend on its captures staying alive.
        started->tasks.spawn([weak, config, epoch = *epoch] { return watchdog(weak, config, epoch); });
        started->tasks.spawn([weak, config, epoch = *epoch, request = std::move(request)] {
            return warmUp(weak, config, epoch, request);
        });
    }
    // The wait does not keep the link alive; a link that goes releases its waiters.
    self.reset();
    try {
        co_await waiter->get();
    } catch (...) {
        // Cancelled while waiting; the outcome is read from the link's state.
    }
}

// Limits the whole warm-up, from fetching the request to the adopted room. A cancelled wait means
// that the warm-up ended first, and nothing is done.
asio::awaitable<void> RemoteControllerRoomLink::watchdog(std::weak_ptr<RemoteControllerRoomLink> weak,
                                                         std::shared_ptr<const Config> config, core::Uuid epoch) {
    core::Timer timer(config->clock, core::TimeBase::continuous);
    try {
        co_await timer.wait(config->timeout);
    } catch (...) {
        co_return;
    }
    auto link = weak.lock();
    if (!link) co_return;
    // Only while the warm-up still runs: one that ended with a room keeps its epoch, and a watchdog
    // firing just as it was cancelled must not drop that room.
    link->invalidate("timedOut", [&] { return link->epoch_ == epoch && link->connectionTask_; });
}

// Locks the weak pointer only for short steps between the waits, so the link can be destroyed
// while a request or handshake is pending. Each step that stores something passes the epoch, and a
// refusal means that the link has moved on.
asio::awaitable<void> RemoteControllerRoomLink::warmUp(std::weak_ptr<RemoteControllerRoomLink> weak,
                                                       std::shared_ptr<const Config> config, core::Uuid epoch,
                                                       Request request) {
    bool failed = false;
    try {
        core::WebSocketRequest opening = co_await request();
        opening.url = detail::appendingQueryItem(opening.url, kRoutingItem, "1");
        // Stops here when the cancellation came while the request was being fetched, before a
        // socket is made.
        co_await detail::throwIfCancelled();

        // Ends the credential time and starts the handshake time.
        auto created = config->clock.uptime();
        auto socket = config->makeSocket(std::move(opening));
        bool current = false;
        // The link gets the socket before it is resumed, so an invalidation can cancel it while
        // the first message is still awaited.
        if (auto link = weak.lock()) current = link->adoptSocket(epoch, socket, created);
        // An outdated epoch is not a failure: the socket is dropped, and no backoff is set.
        if (!current) {
            socket->cancel(RemoteSignalCloseCode::goingAway);
        } else {
            socket->resume();
            auto first = co_await socket->receive();
            // A first message without routing support counts as a failure, and the invalidation
            // below closes the socket and starts the backoff.
            if (!RemoteSignalRoom::supportsRouting(first)) {
                failed = true;
            } else {
                auto room = std::make_shared<RemoteSignalRoom>(socket, std::nullopt, config->executor, config->clock);
                bool adopted = false;
                if (auto link = weak.lock()) {
                    adopted = link->adoptRoom(epoch, room, RemoteSignalRoom::connectionID(first), created);
                }
                // Started after the link's lock is released; a room dropped meanwhile starts nothing.
                if (adopted) {
                    room->start();
                } else {
                    room->disconnect();
                }
            }
        }
    } catch (...) {
        failed = true;
    }
    auto link = weak.lock();
    if (!link) co_return;
    // A cancelled warm-up also arrives here as failed. By then the invalidation has replaced the
    // epoch, so a state such as "closed" or "timedOut" is not overwritten.
    if (failed) link->invalidate("failed", [&] { return link->epoch_ == epoch; });
    // After a success this releases the waiters. After a failure invalidate() has done so already,
    // and the changed epoch makes this call do nothing.
    link->endWarmUp(epoch);
}

// Returns false for an outdated epoch, and the caller then has to cancel the socket itself.
bool RemoteControllerRoomLink::adoptSocket(const core::Uuid& epoch, const std::shared_ptr<RemoteSignalSocket>& socket,
                                           core::UptimePoint created) {
    std::scoped_lock lock(mutex_);
    if (epoch_ != epoch) return false;
    task_ = socket;
    warmState_ = "handshaking";
    warmFields_["roomCredentialMs"] = core::shortestDecimal(warmStartedAt_ ? millisecondsBetween(*warmStartedAt_, created) : 0);
    return true;
}

// With a start at 1000 ms, a socket at 1200 and the room at 1500, the fields read 200 for
// roomCredentialMs, 300 for roomHandshakeMs and 500 for roomWarmMs.
bool RemoteControllerRoomLink::adoptRoom(const core::Uuid& epoch, const std::shared_ptr<RemoteSignalRoom>& room,
                                         std::optional<std::string> roomID, core::UptimePoint socketCreated) {
    auto now = config_->clock.uptime();
    std::scoped_lock lock(mutex_);
    if (epoch_ != epoch) return false;
    room_ = room;
    roomID_ = std::move(roomID);
    warmFields_["roomHandshakeMs"] = core::shortestDecimal(millisecondsBetween(socketCreated, now));
    warmFields_["roomWarmMs"] = core::shortestDecimal(warmStartedAt_ ? millisecondsBetween(*warmStartedAt_, now) : 0);
    warmState_ = "ready";
    return true;
}

void RemoteControllerRoomLink::endWarmUp(const core::Uuid& epoch) {
    std::shared_ptr<WarmUp> ended;
    {
        std::scoped_lock lock(mutex_);
        // Taking the warm-up out lets a later ensureConnected() start another. The epoch stays, as
        // the room just adopted belongs to it.
        if (epoch_ == epoch) ended = std::move(connectionTask_);
    }
    // Cancels the watchdog; this task itself is about to end.
    if (ended) ended->finish();
}

// Takes everything out of the link under one lock, then closes it. `when` runs with mutex_ held
// and decides whether to go on, so it may read the fields directly but must not call a method that
// locks.
void RemoteControllerRoomLink::invalidate(std::string_view state, const std::function<bool()>& when) {
    double now = config_->now();
    std::shared_ptr<RemoteSignalSocket> socket;
    std::shared_ptr<WarmUp> warmUp;
    std::shared_ptr<RemoteSignalRoom> room;
    {
        std::scoped_lock lock(mutex_);
        if (!when()) return;
        warmState_ = std::string(state);
        // Only a failure or a timeout delays the next warm-up; any other state also clears an
        // earlier delay.
        if (state == "failed" || state == "timedOut") {
            retryNotBefore_ = now + config_->failureBackoffSeconds;
        } else {
            retryNotBefore_.reset();
        }
        epoch_ = core::Uuid::random();
        socket = std::move(task_);
        warmUp = std::move(connectionTask_);
        room = std::move(room_);
        roomID_.reset();
        reserved_.reset();
    }
    // Closed after the lock is released, so that whatever these calls set off can reach the link
    // again.
    if (socket) socket->cancel(RemoteSignalCloseCode::goingAway);
    if (warmUp) warmUp->finish();
    if (room) room->disconnect();  // also fails a reserved channel
}

// Needs mutex_ held. A reservation is checked first because its channel was acquired from the room
// but has not been handed out, so it still counts as idle.
bool RemoteControllerRoomLink::idleLocked() const {
    return reserved_ || !room_ || room_->availability() != "leased";
}

void RemoteControllerRoomLink::disconnect() {
    invalidate("closed", [] { return true; });
}

// Leaves a room alone once its channel has been taken. Without a room the link counts as idle, so
// a warm-up still running is stopped.
void RemoteControllerRoomLink::invalidateIdle() {
    invalidate("closed", [this] { return idleLocked(); });
}

void RemoteControllerRoomLink::invalidateIdleForNetworkPathChange(const std::string& observedSignature) {
    invalidate("closed", [this, &observedSignature] {
        // The signature is stored even when nothing is dropped. The first one only sets the
        // baseline: for "a", "a", "b", only the third call can invalidate, and only while the link
        // is idle.
        auto previous = std::exchange(lastNetworkPathSignature_, observedSignature);
        return previous && *previous != observedSignature && idleLocked();
    });
}

// Returns the room's ID once a channel is held for `requestID`, or nothing when there is no
// connected room or free channel. A reservation for another request, or one whose room is no
// longer connected, is given up first.
std::optional<std::string> RemoteControllerRoomLink::reserveForCreation(const std::string& requestID,
                                                                        std::optional<core::Uuid> attemptID) {
    std::optional<Reservation> dropped;
    {
        std::scoped_lock lock(mutex_);
        if (reserved_ && (reserved_->requestID != requestID || !room_ || !room_->isConnected())) {
            dropped = std::exchange(reserved_, std::nullopt);
        }
    }
    if (dropped) dropped->socket->cancel(RemoteSignalCloseCode::goingAway);

    // The lock was released to cancel the old channel, so the room is checked afresh.
    std::scoped_lock lock(mutex_);
    if (!roomID_ || !room_ || !room_->isConnected()) return std::nullopt;
    if (reserved_ && reserved_->requestID == requestID) {
        // The same request keeps its channel under the new attempt; a later finish or cancel from
        // the old attempt no longer matches.
        reserved_->attemptID = attemptID;
        return roomID_;
    }
    auto channel = room_->acquire(requestID);
    if (!channel) return std::nullopt;
    reserved_ = Reservation{requestID, attemptID, std::nullopt, std::move(channel)};
    return roomID_;
}

// Records the session for which takeReadySocket() will release the channel. A call whose request
// or attempt does not match changes nothing.
void RemoteControllerRoomLink::finishReservation(const std::string& requestID, const std::string& sessionID,
                                                 std::optional<core::Uuid> attemptID) {
    std::scoped_lock lock(mutex_);
    if (reserved_ && reserved_->requestID == requestID && reserved_->attemptID == attemptID) {
        reserved_->sessionID = sessionID;
    }
}

// Needs both IDs to match, so a late cancel from an earlier attempt cannot drop the reservation of
// a newer one.
void RemoteControllerRoomLink::cancelReservation(const std::string& requestID, std::optional<core::Uuid> attemptID) {
    std::optional<Reservation> dropped;
    {
        std::scoped_lock lock(mutex_);
        if (reserved_ && reserved_->requestID == requestID && reserved_->attemptID == attemptID) {
            dropped = std::exchange(reserved_, std::nullopt);
        }
    }
    // Releases the channel; a bound one makes the room send its "leave".
    if (dropped) dropped->socket->cancel(RemoteSignalCloseCode::goingAway);
}

// Hands over the reserved channel, or acquires one from the room when nothing is reserved. A null
// result means that none was available or that the reservation belonged elsewhere.
std::shared_ptr<RemoteSignalSocket> RemoteControllerRoomLink::takeReadySocket(const std::optional<std::string>& sessionID,
                                                                              const Observe& observe) {
    auto now = config_->clock.uptime();
    std::optional<Reservation> dropped;
    std::shared_ptr<RemoteSignalSocket> socket;
    Fields fields;
    {
        std::scoped_lock lock(mutex_);
        // A channel reserved for session "s1" is not given to "s2", nor to a caller without a
        // session. It is cancelled, null is returned and `observe` is not called.
        if (reserved_ && (!reserved_->sessionID || !sessionID || *reserved_->sessionID != *sessionID)) {
            dropped = std::exchange(reserved_, std::nullopt);
        } else {
            if (reserved_) {
                socket = std::move(reserved_->socket);
            } else if (room_) {
                socket = room_->acquire();
            }
            // Ends the reservation without cancelling the socket moved out above, which now
            // belongs to the caller.
            reserved_.reset();
            fields = warmFields_;
            fields["roomWarmState"] = warmState_;
            if (socket) {
                fields["roomAcquireReason"] = "acquired";
            } else if (room_) {
                fields["roomAcquireReason"] = room_->availability();
            } else {
                fields["roomAcquireReason"] = connectionTask_ ? "warming" : "unavailable";
            }
            if (warmStartedAt_) fields["roomWarmAgeMs"] = core::shortestDecimal(millisecondsBetween(*warmStartedAt_, now));
        }
    }
    if (dropped) {
        dropped->socket->cancel(RemoteSignalCloseCode::goingAway);
        return nullptr;
    }
    // Runs outside the lock on a copy of the fields, and also when no socket was found, with the
    // reason in roomAcquireReason.
    if (observe) observe(fields);
    return socket;
}

}  // namespace lumorra::protocol
