#pragma once

#include "LumorraCore/async/Asio.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::network {

// One client of the agent's local socket, as the agent core uses it: it answers requests with lines, keeps the
// indicator's and the local service's connections for event lines, and carries a bridged stream's raw bytes.
// Writes are serialised; a closed connection takes no more and its reader sees the end.
class NetworkLocalConnection {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~NetworkLocalConnection() = default;

    virtual std::uint32_t peerUID() const = 0;
    virtual bool isClosed() const = 0;
    // The next bytes from the client: what was pushed back first; nullopt at the end of input or once closed.
    virtual core::asio::awaitable<std::optional<Bytes>> readChunk() = 0;
    // Returns bytes to the front of the read side; empty bytes are ignored.
    virtual void pushBack(Bytes data) = 0;
    // Writes every byte or fails with NetworkLocalError (closed, writeStalled, socket).
    virtual core::asio::awaitable<void> write(Bytes data) = 0;
    // Shuts the sending direction once the write under way is out, unless closed.
    virtual core::asio::awaitable<void> finishWriting() = 0;
    // Idempotent; wakes a waiting reader.
    virtual void close() = 0;

    // The object as compact JSON with sorted keys and one line feed, written whole.
    core::asio::awaitable<void> sendLine(const nlohmann::json& object);
};

// The reads of one connection as a sequence for a single consumer. It holds the connection weakly: once the
// connection is gone, or its input ends, next() gives nullopt; read errors come through next().
class NetworkLocalByteSequence {
public:
    explicit NetworkLocalByteSequence(const std::shared_ptr<NetworkLocalConnection>& connection)
        : connection_(connection) {}

    core::asio::awaitable<std::optional<NetworkLocalConnection::Bytes>> next();

private:
    std::weak_ptr<NetworkLocalConnection> connection_;
    bool ended_ = false;
};

// What the local socket server hands each request to.
class NetworkLocalHandler {
public:
    virtual ~NetworkLocalHandler() = default;
    // true: the handler keeps the connection; false: the server closes it.
    virtual core::asio::awaitable<bool> handle(nlohmann::json request, std::shared_ptr<NetworkLocalConnection> connection) = 0;
};

}  // namespace lumorra::network
