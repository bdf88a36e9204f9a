#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraNetwork/local/NetworkLocalConnection.h"

#include <boost/asio/local/stream_protocol.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>

namespace lumorra::network {

// An accepted client of the agent's socket. The socket lives on a strand of its own; reads take what was
// pushed back first, and one write runs at a time, each stall of it bounded by the write limit.
class NetworkLocalSocketConnection final : public NetworkLocalConnection,
                                           public std::enable_shared_from_this<NetworkLocalSocketConnection> {
public:
    using Socket = boost::asio::local::stream_protocol::socket;

    // `socket` runs on a strand.
    static std::shared_ptr<NetworkLocalSocketConnection> make(Socket socket, std::uint32_t peerUID, core::Clock& clock);
    ~NetworkLocalSocketConnection() override;

    std::uint32_t peerUID() const override { return peerUID_; }
    bool isClosed() const override { return closed_; }
    core::asio::awaitable<std::optional<Bytes>> readChunk() override;
    void pushBack(Bytes data) override;
    core::asio::awaitable<void> write(Bytes data) override;
    core::asio::awaitable<void> finishWriting() override;
    void close() override;

    struct MadeByMake {
        explicit MadeByMake() = default;
    };
    NetworkLocalSocketConnection(MadeByMake, Socket socket, std::uint32_t peerUID, core::Clock& clock);

private:
    core::asio::awaitable<std::optional<Bytes>> readHere();
    core::asio::awaitable<void> writeHere(Bytes data);
    core::asio::awaitable<void> finishHere();
    core::asio::awaitable<void> lockWrites();
    void unlockWrites();

    Socket socket_;  // on its strand only
    const core::asio::any_io_executor strand_;
    const std::uint32_t peerUID_;
    core::Clock& clock_;
    std::atomic<bool> closed_ = false;
    std::mutex mutex_;
    Bytes leftover_;  // guarded by mutex_
    // A reader is waiting on the socket (one at most), on the strand.
    bool reading_ = false;
    // The write lock, on the strand.
    bool writing_ = false;
    std::deque<std::shared_ptr<core::Promise<std::monostate>>> writeWaiters_;
};

}  // namespace lumorra::network
