#include "LumorraRemoteMac/session/MacCaptureEventRelay.h"

#include <utility>

namespace lumorra::host {

void MacCaptureEventRelay::setHandler(Handler handler) {
    std::scoped_lock hold(lock_);
    handler_ = std::move(handler);
}

core::asio::awaitable<void> MacCaptureEventRelay::emit(HostCaptureRuntimeEvent event) {
    Handler handler;
    {
        std::scoped_lock hold(lock_);
        handler = handler_;
    }
    if (handler) co_await handler(std::move(event));
}

}  // namespace lumorra::host
