#include "LumorraRemoteMac/session/MacTransportEventRelay.h"

#include <exception>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

MacTransportEventRelay::MacTransportEventRelay(asio::any_io_executor executor) : executor_(std::move(executor)) {}

void MacTransportEventRelay::setHandler(Handler handler) {
    std::scoped_lock hold(lock_);
    handler_ = std::move(handler);
}

void MacTransportEventRelay::setFileSink(std::optional<FileSink> sink) {
    std::scoped_lock hold(lock_);
    fileSink_ = std::move(sink);
}

std::shared_ptr<protocol::RemoteFileTaskEngine> MacTransportEventRelay::fileEngine(
    const protocol::RemoteConnectionGeneration& generation) {
    std::scoped_lock hold(lock_);
    if (!fileSink_ || fileSink_->generation != generation) return nullptr;
    return fileSink_->engine;
}

bool MacTransportEventRelay::routeFileFrame(protocol::RemoteTransportEvent& event) {
    static const auto fileFrame = protocol::RemoteTransportEvent::Kind::fileFrame();
    if (event.kind() != fileFrame) return false;
    auto engine = fileEngine(event.generation());
    if (engine && event.fileFrame()) engine->receive(*event.fileFrame());
    return true;
}

asio::awaitable<void> MacTransportEventRelay::emit(protocol::RemoteTransportEvent event) {
    if (routeFileFrame(event)) co_return;
    Handler handler;
    {
        std::scoped_lock hold(lock_);
        handler = handler_;
    }
    if (handler) co_await handler(std::move(event));
}

void MacTransportEventRelay::deliver(protocol::RemoteTransportEvent event) {
    if (routeFileFrame(event)) return;
    {
        // Nothing to start a task for until a handler is there.
        std::scoped_lock hold(lock_);
        if (!handler_) return;
    }
    // The handler holds its session weakly; a failure of one event is that event's own.
    asio::co_spawn(
        executor_,
        [self = shared_from_this(), event = std::move(event)]() mutable -> asio::awaitable<void> {
            co_await self->emit(std::move(event));
        },
        [](std::exception_ptr) {});
}

}  // namespace lumorra::host
