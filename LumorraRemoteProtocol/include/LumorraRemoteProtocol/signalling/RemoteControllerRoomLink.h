#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/net/WebSocketClient.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"

namespace lumorra::protocol {

class RemoteSignalRoom;

// The controller's warm signalling room. Before a session is created it reserves the room's channel
// for the creation request and answers the room identifier, so that the service can bind the new
// session to it; when the session starts it hands over the reserved channel, or a fresh lease, as the
// session's signalling socket. Every warm-up is fenced by an epoch, bounded by a watchdog, backed off
// after a failure and measured in diagnostic fields.
//
// Hold it by shared_ptr: the warm-up and its watchdog hold it weakly. Every operation may be called
// from any thread. Lock order: the link's lock, then a room's; sockets are cancelled, tasks cancelled
// and rooms disconnected only after the link's lock is released.
class RemoteControllerRoomLink : public std::enable_shared_from_this<RemoteControllerRoomLink> {
public:
    // Seconds on a monotonic clock; the clock of the back-off.
    using Now = std::function<double()>;
    // Creates the room's WebSocket, suspended.
    using MakeSocket = std::function<std::shared_ptr<RemoteSignalSocket>(core::WebSocketRequest)>;
    // The opening request of the room's WebSocket (URL and credentials are the caller's); may fail.
    using Request = std::function<core::asio::awaitable<core::WebSocketRequest>()>;
    using Fields = std::map<std::string, std::string>;
    using Observe = std::function<void(const Fields&)>;

    // `timeout`: how long a warm-up may take (watched on `clock`'s continuous base).
    // `failureBackoffSeconds`: no warm-up starts for this long after a failed or timed-out one.
    // `now`: the back-off's clock; empty means `clock`'s continuous time in seconds.
    // `executor`: the pool the warm-ups and the rooms' loops run on.
    RemoteControllerRoomLink(core::Duration timeout, double failureBackoffSeconds, Now now, MakeSocket makeSocket,
                             core::asio::any_io_executor executor, core::Clock& clock = core::defaultClock());
    ~RemoteControllerRoomLink();

    RemoteControllerRoomLink(const RemoteControllerRoomLink&) = delete;
    RemoteControllerRoomLink& operator=(const RemoteControllerRoomLink&) = delete;

    // A room exists and is ready (not closed, not releasing, fresh).
    bool isReady() const;
    // "idle", "warming", "handshaking", "ready", "failed", "timedOut" or "closed".
    std::string warmState() const;
    // The diagnostic fields of the current warm-up (milliseconds as decimal texts).
    Fields warmFields() const;

    // Starts a warm-up unless a room is connected, a back-off is in force or one is already running,
    // and waits for the running one. Never fails: the outcome shows in isReady(), warmState() and
    // warmFields(). A caller cancelled while it waits returns at once; the warm-up goes on.
    core::asio::awaitable<void> ensureConnected(Request request);

    // Reserves the room's channel for a session-creation request and answers the room identifier;
    // none when there is no usable room or channel.
    std::optional<std::string> reserveForCreation(const std::string& requestID, std::optional<core::Uuid> attemptID);
    // Records the created session's identifier in the matching reservation.
    void finishReservation(const std::string& requestID, const std::string& sessionID,
                           std::optional<core::Uuid> attemptID);
    // Drops the matching reservation and closes its channel.
    void cancelReservation(const std::string& requestID, std::optional<core::Uuid> attemptID);
    // Hands the reserved channel (when it was reserved for `sessionID`) or a fresh lease to the
    // session and reports the warm-up's fields with how the socket was (or was not) handed out. A
    // reservation for another session is dropped: then none, and `observe` is not called.
    std::shared_ptr<RemoteSignalSocket> takeReadySocket(const std::optional<std::string>& sessionID,
                                                        const Observe& observe);

    // Drops the room and whatever warm-up runs, with state "closed" and no back-off.
    void disconnect();
    // The same unless the room is leased to a session and nothing is reserved.
    void invalidateIdle();
    // invalidateIdle() when the network path signature changed since the last one seen.
    void invalidateIdleForNetworkPathChange(const std::string& observedSignature);

private:
    struct Config;
    struct WarmUp;
    struct Reservation {
        std::string requestID;
        std::optional<core::Uuid> attemptID;
        std::optional<std::string> sessionID;
        std::shared_ptr<RemoteSignalSocket> socket;
    };

    bool idleLocked() const;
    // Drops everything the link holds when `when()` (evaluated under the lock) holds.
    void invalidate(std::string_view state, const std::function<bool()>& when);
    bool adoptSocket(const core::Uuid& epoch, const std::shared_ptr<RemoteSignalSocket>& socket,
                     core::UptimePoint created);
    bool adoptRoom(const core::Uuid& epoch, const std::shared_ptr<RemoteSignalRoom>& room,
                   std::optional<std::string> roomID, core::UptimePoint socketCreated);
    void endWarmUp(const core::Uuid& epoch);

    static core::asio::awaitable<void> waitFor(std::shared_ptr<RemoteControllerRoomLink> self, Request request);
    static core::asio::awaitable<void> warmUp(std::weak_ptr<RemoteControllerRoomLink> weak,
                                              std::shared_ptr<const Config> config, core::Uuid epoch, Request request);
    static core::asio::awaitable<void> watchdog(std::weak_ptr<RemoteControllerRoomLink> weak,
                                                std::shared_ptr<const Config> config, core::Uuid epoch);

    const std::shared_ptr<const Config> config_;

    mutable std::mutex mutex_;
    std::shared_ptr<RemoteSignalSocket> task_;
    std::shared_ptr<RemoteSignalRoom> room_;
    std::optional<std::string> roomID_;
    std::optional<Reservation> reserved_;
    std::shared_ptr<WarmUp> connectionTask_;
    core::Uuid epoch_;
    std::optional<core::UptimePoint> warmStartedAt_;
    Fields warmFields_;
    std::string warmState_ = "idle";
    std::optional<std::string> lastNetworkPathSignature_;
    std::optional<double> retryNotBefore_;
};

}  // namespace lumorra::protocol
