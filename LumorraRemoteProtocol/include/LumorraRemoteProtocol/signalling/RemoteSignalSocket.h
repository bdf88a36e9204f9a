#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/net/WebSocketClient.h"

namespace lumorra::protocol {

// WebSocket close codes (RFC 6455) as signed integers; 0 means there is none.
struct RemoteSignalCloseCode {
    static constexpr int invalid = 0;
    static constexpr int normalClosure = 1000;  // a session ended
    static constexpr int goingAway = 1001;      // the system abandons the socket
};

// One signalling WebSocket as its users see it: a connection of its own, or a channel leased from a
// signalling room. Implementations are shared objects (hold them by shared_ptr), safe for use from
// any thread; callers keep exactly one receive loop per socket.
class RemoteSignalSocket {
public:
    // A text frame (std::string) or a binary frame (bytes), passed through unchanged.
    using Message = core::WebSocketMessage;
    using PongHandler = std::function<void(std::exception_ptr)>;

    virtual ~RemoteSignalSocket() = default;

    // The close code the connection ended with (the peer's when it closed); none while it is open or
    // when no code is known.
    virtual std::optional<int> remoteCloseCode() const { return std::nullopt; }
    // Starts a socket that was created suspended; called once, before the first receive or send.
    virtual void resume() = 0;
    // Closes with `closeCode` and the optional reason; pending and later receives and sends fail.
    virtual void cancel(int closeCode, std::optional<std::vector<std::uint8_t>> reason = std::nullopt) = 0;
    // The next incoming message; fails with the connection's error once it fails or closes.
    virtual core::asio::awaitable<Message> receive() = 0;
    // Completes when the connection has accepted the message; fails with the connection's error.
    virtual core::asio::awaitable<void> send(Message message) = 0;
    // Sends a WebSocket ping and returns at once. `handler` is called exactly once, on any thread:
    // with null when the pong arrives, with the error when the ping cannot be delivered or the
    // connection ends first.
    virtual void sendPing(PongHandler handler) = 0;
};

}  // namespace lumorra::protocol
