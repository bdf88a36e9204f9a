#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraNetwork/peer/NetworkBackpressure.h"
#include "LumorraNetwork/peer/NetworkPath.h"
#include "LumorraNetwork/peer/NetworkPeerError.h"
#include "LumorraNetwork/peer/NetworkStreamControl.h"
#include "LumorraNetwork/peer/NetworkStreamOpen.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace lumorra::network {

// One byte stream of a peer session on a data channel of its own ("lx1:<id>"). The peer hands it the
// channel's three operations, routes every message of the channel to route(), and tells it when the
// channel closed or drained; the local owner reads received payload with read(), writes with write()
// (one writer at a time), half-closes with finish(), aborts with fail() and answers an incoming open
// with accept() or refuse(). A stream ends once, through end(), with the first reason given; every
// step after a wait checks again whether it has ended meanwhile. Its timers hold it weakly.
//
// Received payload waits in a queue of at most maximumUnreadBytes until read: a data message that would
// pass the bound aborts the stream with "service_unavailable" (what was queued is still read first),
// since the data channel below holds nothing back from a fast sender.
class NetworkStream final : public std::enable_shared_from_this<NetworkStream>, private core::Actor {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Sends one encoded message on the channel; may fail.
    using Transmit = std::function<core::asio::awaitable<void>(Bytes message)>;
    // The channel's buffered, unsent bytes.
    using Buffered = std::function<core::asio::awaitable<std::uint64_t>()>;
    using CloseChannel = std::function<core::asio::awaitable<void>()>;

    static constexpr std::size_t maximumUnreadBytes = 8 * 1024 * 1024;
    static constexpr core::Duration drainRecheck = std::chrono::milliseconds(50);
    // How long a finished stream waits for the engine to send what it holds before the channel closes.
    static constexpr core::Duration flushBound = std::chrono::seconds(5);
    // How long a stream whose fin was the second one leaves its channel to the far side, which closes it once it
    // has read that fin: a close from here can overtake what is still on its way there, and the engine below
    // drops what a closed channel still held.
    static constexpr core::Duration peerCloseBound = std::chrono::seconds(30);

    static std::shared_ptr<NetworkStream> make(core::Uuid id, Transmit transmit, Buffered buffered,
                                               CloseChannel closeChannel, core::asio::any_io_executor pool,
                                               core::Clock& clock = core::defaultClock());

    using core::Actor::strand;
    const core::Uuid& id() const noexcept { return id_; }

    // The next received payload, in arrival order (an empty message gives an empty buffer); nullopt once
    // the peer has finished; NetworkPeerError closed(reason) when the stream ended otherwise. One reader.
    core::asio::awaitable<std::optional<Bytes>> read();

    // Sends `data` in data messages of at most 65,536 bytes, pausing while the channel holds more than
    // 1 MiB until it is below 256 KiB. Nothing at all for no bytes; closed(reason) once ended.
    core::asio::awaitable<void> write(Bytes data);
    // Sends fin once; ends the stream when the peer has finished too, leaving the channel to the peer to close
    // (or closing it after peerCloseBound).
    core::asio::awaitable<void> finish();
    // Sends "error" with the code (best effort) and ends the stream with it.
    core::asio::awaitable<void> fail(std::string code);
    // Answers an incoming open with "opened"; a failed send is thrown and ends nothing.
    core::asio::awaitable<void> accept(NetworkPath path);
    // Answers an incoming open with "refused" (best effort) and ends the stream with the error.
    core::asio::awaitable<void> refuse(std::string error);
    // Handles one message of the channel; gives back an open the owner must decide.
    core::asio::awaitable<std::optional<NetworkStreamOpen>> route(Bytes message);
    // The path the peer reported for this side's open; refused(error), closed(reason) or openTimeout.
    core::asio::awaitable<NetworkPath> waitOpened(core::Duration timeout);
    core::asio::awaitable<void> channelClosed();
    // Ends the stream without telling the peer and without closing the channel.
    core::asio::awaitable<void> terminate(std::string reason);
    // The channel's buffered amount fell low: a waiting writer looks again. Does not wait.
    void drained();

    core::asio::awaitable<std::optional<NetworkStreamOpen>> pendingOpen();
    // The reason the stream ended with; none while it lives.
    core::asio::awaitable<std::optional<std::string>> terminal();
    // Sends one control of the peer's own (its open request) through the channel: closed(reason) once the
    // stream has ended, the codec's or the channel's error otherwise. Ends nothing.
    core::asio::awaitable<void> transmitControl(NetworkStreamControl control);
    bool hasBeenDecided() const noexcept { return decided_; }
    void setHasBeenDecided(bool decided) noexcept { decided_ = decided; }
    // Payload bytes, without the kind byte.
    std::int64_t bytesSent() const noexcept { return bytesSent_; }
    std::int64_t bytesReceived() const noexcept { return bytesReceived_; }

private:
    struct MadeByMake {
        explicit MadeByMake() = default;
    };

public:
    NetworkStream(MadeByMake, core::Uuid id, Transmit transmit, Buffered buffered, CloseChannel closeChannel,
                  core::asio::any_io_executor pool, core::Clock& clock);

private:
    using OpenResult = std::variant<NetworkPath, NetworkPeerError>;

    core::asio::awaitable<void> sendControl(NetworkStreamControl control);
    core::asio::awaitable<void> sendControlQuietly(NetworkStreamControl control);
    core::asio::awaitable<void> failHere(std::string code);
    core::asio::awaitable<void> end(std::optional<std::string> reason, bool notifyChannel);
    core::asio::awaitable<void> waitForDrain();
    core::asio::awaitable<void> flushBeforeClose();
    // Closes the channel after peerCloseBound unless the peer closed it first.
    void leaveCloseToPeer();
    core::asio::awaitable<void> closeUnlessClosed();
    void resumeDrain();
    // Sets the open's outcome when it has none yet and wakes every waiter with it.
    void settleOpen(OpenResult result);
    core::asio::awaitable<void> deliver(Bytes payload);
    NetworkPeerError closedError() const;

    core::Uuid id_;
    core::Clock& clock_;
    core::Mailbox<Bytes> bytes_;
    std::atomic<std::size_t> unread_ = 0;
    Transmit transmit_;
    Buffered buffered_;
    CloseChannel closeChannel_;
    NetworkBackpressure backpressure_;
    std::shared_ptr<core::Promise<std::monostate>> drainWaiter_;
    std::optional<std::string> terminal_;
    bool receivedEnd_ = false;
    bool sentFin_ = false;
    bool channelClosed_ = false;
    std::optional<OpenResult> openResult_;
    std::vector<std::shared_ptr<core::Promise<NetworkPath>>> openWaiters_;
    std::optional<NetworkStreamOpen> pendingOpen_;
    std::atomic<bool> decided_ = false;
    std::atomic<std::int64_t> bytesSent_ = 0;
    std::atomic<std::int64_t> bytesReceived_ = 0;
    // The drain, open and close timers; destroyed with the stream.
    core::TaskGroup timers_;
};

}  // namespace lumorra::network
