#include "LumorraRemoteWebRTC/engine/NativeEventRelay.h"

#include "LumorraCore/async/Mailbox.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <optional>
#include <utility>

namespace lumorra::webrtc {

struct NativeEventRelay::Stream {
    struct Delivery {
        WebRTCPeerEngineEvent event;
        std::shared_ptr<const Handler> handler;  // never null
    };
    core::Mailbox<Delivery> deliveries;
    std::atomic<bool> cancelled{false};
};

NativeEventRelay::NativeEventRelay(core::asio::any_io_executor executor) : stream_(std::make_shared<Stream>()) {
    core::asio::co_spawn(std::move(executor), deliver(stream_), core::asio::detached);
}

NativeEventRelay::~NativeEventRelay() {
    stream_->cancelled = true;
    stream_->deliveries.close();
}

void NativeEventRelay::setHandler(Handler handler) {
    auto next = std::make_shared<const Handler>(std::move(handler));
    std::shared_ptr<const Handler> previous;
    {
        std::lock_guard guard(lock_);
        previous = std::exchange(handler_, std::move(next));
    }
    // `previous` is released here, outside the lock, unless a queued delivery still holds it.
}

void NativeEventRelay::emit(WebRTCPeerEngineEvent event) {
    std::lock_guard guard(lock_);
    if (!handler_ || !*handler_) return;
    stream_->deliveries.send(Stream::Delivery{std::move(event), handler_});
}

core::asio::awaitable<void> NativeEventRelay::deliver(std::shared_ptr<Stream> stream) {
    for (;;) {
        std::optional<Stream::Delivery> delivery;
        try {
            delivery.emplace(co_await stream->deliveries.receive());
        } catch (...) {
            co_return;  // the relay is gone
        }
        if (stream->cancelled) co_return;
        try {
            co_await (*delivery->handler)(std::move(delivery->event));
        } catch (...) {
            // A handler's failure is its own business; the next delivery still goes out.
        }
    }
}

}  // namespace lumorra::webrtc
