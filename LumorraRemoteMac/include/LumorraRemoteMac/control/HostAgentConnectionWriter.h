#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <boost/asio/local/stream_protocol.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lumorra::core {
template <class T>
class Promise;
}

namespace lumorra::host {

// Writes whole frames to one control-socket connection: handler replies, pushed events and the
// server's fixed replies never interleave, and nothing is written once the writer has closed. It
// shares the connection's socket but never closes it; the server closes the writer first.
class HostAgentConnectionWriter : public std::enable_shared_from_this<HostAgentConnectionWriter> {
public:
    using Socket = core::asio::local::stream_protocol::socket;
    // A frame not out by then fails and closes the writer, so a peer that stops reading holds up no
    // other sender.
    static constexpr core::Duration writeBound = std::chrono::seconds(2);

    // Writes run on the socket's executor, which must be a strand (or a one-thread context).
    HostAgentConnectionWriter(std::shared_ptr<Socket> socket, core::Clock& clock = core::defaultClock());
    ~HostAgentConnectionWriter();

    HostAgentConnectionWriter(const HostAgentConnectionWriter&) = delete;
    HostAgentConnectionWriter& operator=(const HostAgentConnectionWriter&) = delete;

    // Frames `body` and writes it after the frames sent before; true once the whole frame is out.
    // False, writing nothing, for a body that cannot be framed (empty or above the frame limit) or a
    // closed writer. A failed or timed-out write closes the writer.
    core::asio::awaitable<bool> send(std::vector<std::uint8_t> body);

    bool isOpen() const;

    // Runs `handler` once when the writer closes, on the closing thread; at once on this thread when
    // it is already closed.
    void onClose(std::function<void()> handler);

    // Refuses every later write and runs the close handlers in the order of registration, outside the
    // lock. Only the server (and a failed write) closes a writer; a second close does nothing.
    void close();

private:
    struct Pending {
        std::vector<std::uint8_t> frame;
        std::shared_ptr<core::Promise<bool>> written;
    };
    static core::asio::awaitable<void> drain(std::shared_ptr<HostAgentConnectionWriter> self);

    std::shared_ptr<Socket> socket_;
    core::Clock& clock_;
    mutable std::mutex mutex_;
    bool open_ = true;
    bool draining_ = false;
    std::deque<Pending> pending_;
    std::vector<std::function<void()>> closeHandlers_;
};

}  // namespace lumorra::host
