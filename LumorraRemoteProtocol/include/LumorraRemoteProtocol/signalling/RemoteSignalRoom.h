#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalSocket.h"

namespace lumorra::core {
class TaskGroup;
template <class T>
class Promise;
}  // namespace lumorra::core

namespace lumorra::protocol {

class RemoteHostClaimDelivery;

// The device's side of a warm signalling room: one long-lived WebSocket that carries the frames of at
// most one leased session channel, the delivery of at most one pending host claim, and its own
// keepalive pings. Hold it by shared_ptr; its background tasks and its channel hold it weakly, so a
// room its owner drops is torn down. Every operation may be called from any thread.
class RemoteSignalRoom : public std::enable_shared_from_this<RemoteSignalRoom> {
public:
    using Message = RemoteSignalSocket::Message;
    // The room's clock in seconds; only has to be monotonic.
    using Now = std::function<double()>;
    class Channel;

    static constexpr double freshSeconds = 20;
    static constexpr core::Duration heartbeatInterval = std::chrono::seconds(15);
    static constexpr core::Duration pingTimeout = std::chrono::seconds(5);
    static constexpr std::size_t maxFrameBytes = 4'194'304;

    // `socket` is already resumed by the opener. `executor`: the pool the background tasks run on
    // (they share a strand over it). Heartbeat waits run on `clock`'s continuous base; `now`
    // defaults to `clock`'s uptime in seconds.
    RemoteSignalRoom(std::shared_ptr<RemoteSignalSocket> socket, std::optional<std::string> hostClaimRoomID,
                     core::asio::any_io_executor executor, core::Clock& clock = core::defaultClock(),
                     Now now = {});
    ~RemoteSignalRoom();

    RemoteSignalRoom(const RemoteSignalRoom&) = delete;
    RemoteSignalRoom& operator=(const RemoteSignalRoom&) = delete;

    // Checks of the service's first frame; false or none when it does not parse.
    static bool supportsRouting(const Message& frame);
    static std::optional<std::string> connectionID(const Message& frame);
    static bool supportsStartupHandoff(const Message& frame);
    static std::optional<std::string> hostClaimConnectionID(const Message& frame);

    // Starts the receive loop and the heartbeat once; nothing after a disconnect.
    void start();
    bool isConnected() const;
    bool isReady() const;
    // "closed", "releasing", "leased", "ready" or "stale".
    std::string availability() const;
    // Leases the room's channel when the room is ready, nothing is leased and no claim is pending.
    std::shared_ptr<RemoteSignalSocket> acquire(std::optional<std::string> requestID = std::nullopt);
    // Registers the pending host claim under the same conditions, when the room offers claim delivery.
    std::shared_ptr<RemoteHostClaimDelivery> prepareHostClaim();
    // Clears the pending claim when it is this very delivery.
    void detachHostClaim(const RemoteHostClaimDelivery& delivery);
    // Ends the room with URLError cancelled.
    void disconnect();

private:
    friend class Channel;

    bool freshLocked() const;
    bool leasableLocked() const;
    void touch();
    void disconnect(std::exception_ptr error);
    void route(const Message& message);
    std::optional<int> channelCloseCode() const;
    void release(const std::shared_ptr<Channel>& channel);
    bool pingSocket(RemoteSignalSocket::PongHandler& handler);
    static core::asio::awaitable<void> sendFrom(std::shared_ptr<RemoteSignalRoom> self,
                                                std::shared_ptr<Channel> channel, Message message);
    static core::asio::awaitable<void> readLoop(std::weak_ptr<RemoteSignalRoom> weak,
                                                std::shared_ptr<RemoteSignalSocket> socket);
    static core::asio::awaitable<void> heartbeatLoop(std::weak_ptr<RemoteSignalRoom> weak,
                                                     std::shared_ptr<RemoteSignalSocket> socket, core::Clock& clock);
    static core::asio::awaitable<void> sendLeave(std::weak_ptr<RemoteSignalRoom> weak,
                                                 std::shared_ptr<RemoteSignalSocket> socket,
                                                 std::shared_ptr<Channel> channel, core::Clock& clock);

    const std::shared_ptr<RemoteSignalSocket> socket_;
    const std::optional<std::string> hostClaimRoomID_;
    core::Clock& clock_;
    const Now now_;

    mutable std::mutex mutex_;
    // The reader and the heartbeat (and a leave on its way); taken out and cancelled by disconnect.
    std::shared_ptr<core::TaskGroup> tasks_;
    bool started_ = false;
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<RemoteHostClaimDelivery> hostClaim_;
    bool closed_ = false;
    std::optional<int> failureCloseCode_;
    bool releasing_ = false;
    double lastActivity_;
};

// The signalling socket of a session that leased the room: frames go out on the room's WebSocket
// stamped with the channel's binding, and the service's frames for that binding are queued (at most
// 128 messages and 4 MiB) until received. Cancelling it releases it; the room stays open.
class RemoteSignalRoom::Channel final : public RemoteSignalSocket, public std::enable_shared_from_this<Channel> {
public:
    static constexpr std::size_t maxQueuedMessages = 128;
    static constexpr std::size_t maxQueuedBytes = 4'194'304;

    Channel(std::weak_ptr<RemoteSignalRoom> owner, std::optional<std::string> requestID);
    ~Channel() override;

    std::optional<int> remoteCloseCode() const override;
    void resume() override {}
    void cancel(int closeCode, std::optional<std::vector<std::uint8_t>> reason = std::nullopt) override;
    core::asio::awaitable<Message> receive() override;
    core::asio::awaitable<void> send(Message message) override;
    void sendPing(PongHandler handler) override;

    const std::optional<std::string>& requestID() const noexcept { return requestID_; }

private:
    friend class RemoteSignalRoom;
    struct Binding {
        std::string sessionID;
        std::string generation;
        bool operator==(const Binding&) const = default;
    };

    void acceptCreatedBinding(const nlohmann::json& frame);
    bool matches(const nlohmann::json& frame) const;
    void deliver(Message message);
    void finish(std::exception_ptr error);
    void bind(const nlohmann::json& frame);
    std::optional<Binding> binding() const;
    static core::asio::awaitable<Message> receiveOn(std::shared_ptr<Channel> self);
    static core::asio::awaitable<void> sendOn(std::shared_ptr<Channel> self, Message message);

    const std::weak_ptr<RemoteSignalRoom> owner_;
    const std::optional<std::string> requestID_;

    mutable std::mutex mutex_;
    std::optional<Binding> binding_;
    std::deque<Message> queue_;
    std::size_t queuedBytes_ = 0;
    std::shared_ptr<core::Promise<Message>> waiter_;
    std::exception_ptr failure_;
};

}  // namespace lumorra::protocol
