#include "LumorraRemoteMac/control/HostAgentConnectionWriter.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Timeout.h"
#include "LumorraRemoteProtocol/agent/AgentControlFrameLength.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

asio::awaitable<void> writeAll(std::shared_ptr<HostAgentConnectionWriter::Socket> socket,
                               const std::vector<std::uint8_t>& frame) {
    co_await asio::async_write(*socket, asio::buffer(frame), asio::use_awaitable);
}

}  // namespace

HostAgentConnectionWriter::HostAgentConnectionWriter(std::shared_ptr<Socket> socket, core::Clock& clock)
    : socket_(std::move(socket)), clock_(clock) {}

HostAgentConnectionWriter::~HostAgentConnectionWriter() = default;

asio::awaitable<bool> HostAgentConnectionWriter::send(std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> frame;
    try {
        frame = protocol::AgentControlFrameLength::encode(body);
    } catch (...) {
        co_return false;
    }
    auto written = std::make_shared<core::Promise<bool>>();
    bool startDrain = false;
    {
        std::scoped_lock lock(mutex_);
        if (!open_) co_return false;
        pending_.push_back({std::move(frame), written});
        startDrain = !std::exchange(draining_, true);
    }
    if (startDrain) asio::co_spawn(socket_->get_executor(), drain(shared_from_this()), asio::detached);
    try {
        co_return co_await written->get();
    } catch (...) {
        co_return false;
    }
}

// One frame at a time, in the order they were sent, on the socket's strand.
asio::awaitable<void> HostAgentConnectionWriter::drain(std::shared_ptr<HostAgentConnectionWriter> self) {
    for (;;) {
        Pending next;
        {
            std::scoped_lock lock(self->mutex_);
            if (self->pending_.empty() || !self->open_) {
                self->draining_ = false;
                break;
            }
            next = std::move(self->pending_.front());
            self->pending_.pop_front();
        }
        bool ok = true;
        try {
            auto write = writeAll(self->socket_, next.frame);
            co_await core::withTimeout(std::move(write), writeBound, self->clock_);
        } catch (...) {
            ok = false;
        }
        // A frame cut short leaves the stream unframeable: nothing more may follow it.
        if (!ok) self->close();
        next.written->setValue(ok);
    }
}

bool HostAgentConnectionWriter::isOpen() const {
    std::scoped_lock lock(mutex_);
    return open_;
}

void HostAgentConnectionWriter::onClose(std::function<void()> handler) {
    {
        std::scoped_lock lock(mutex_);
        if (open_) {
            closeHandlers_.push_back(std::move(handler));
            return;
        }
    }
    handler();
}

void HostAgentConnectionWriter::close() {
    std::vector<std::function<void()>> handlers;
    std::deque<Pending> dropped;
    {
        std::scoped_lock lock(mutex_);
        if (!open_) return;
        open_ = false;
        handlers.swap(closeHandlers_);
        dropped.swap(pending_);
    }
    for (auto& pending : dropped) pending.written->setValue(false);
    for (auto& handler : handlers) handler();
}

}  // namespace lumorra::host
