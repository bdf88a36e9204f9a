#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/net/HttpClient.h"
#include "LumorraCore/net/NetworkOptions.h"

namespace lumorra::core {

// One WebSocket message: text (a text frame, UTF-8) or bytes (a binary frame).
using WebSocketMessage = std::variant<std::string, std::vector<std::uint8_t>>;

struct WebSocketRequest {
    std::string url;  // ws:// or wss://
    HttpHeaders headers;  // added to the opening request
    std::optional<Duration> timeout;  // connect, TLS and opening handshake
    std::optional<std::size_t> maxMessageBytes;       // larger incoming messages end the connection
};

// One open WebSocket connection. Its state lives on a strand of its own (over the executor it was
// opened on); every operation may be called from any thread. A background reader takes every frame
// as it comes, so pongs and the peer's close are seen while nobody waits in receive().
class WebSocketConnection {
public:
    struct Impl;
    explicit WebSocketConnection(std::shared_ptr<Impl> impl);
    ~WebSocketConnection();  // tears the connection down without a close handshake

    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    asio::awaitable<void> send(WebSocketMessage message);
    // The next message. After the connection ended: URLError networkConnectionLost (the peer closed
    // or the connection broke; see remoteCloseCode()), cancelled (closed here), or
    // dataLengthExceedsMaximum (a message over the cap).
    asio::awaitable<WebSocketMessage> receive();
    // Sends a close frame with this code and reason and waits, at most `timeout`, for the peer's.
    asio::awaitable<void> close(std::uint16_t code, std::string reason = {},
                                Duration timeout = std::chrono::seconds(5));
    // Sends a ping; `onPong` is called exactly once: with nullptr when the matching pong arrives,
    // with the error when the ping cannot be sent or the connection ends first.
    void ping(std::function<void(std::exception_ptr)> onPong);

    // The close code the connection ended with (the peer's, when it closed); none while open.
    std::optional<std::uint16_t> remoteCloseCode() const;
    std::string remoteCloseReason() const;
    bool isOpen() const;

private:
    std::shared_ptr<Impl> impl_;
    TaskGroup tasks_;  // the reader and the pings; cancelled when the connection goes
};

class WebSocketClient {
public:
    struct Options {
        NetworkOptions network;
        Duration timeout = std::chrono::seconds(60);
        std::size_t maxMessageBytes = 1u << 20;
    };

    explicit WebSocketClient(Options options);
    ~WebSocketClient();

    // Failures are URLError; a refused opening handshake is badServerResponse with httpStatus().
    asio::awaitable<std::unique_ptr<WebSocketConnection>> connect(WebSocketRequest request);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lumorra::core
