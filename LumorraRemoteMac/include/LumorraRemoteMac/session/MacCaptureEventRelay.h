#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteMac/capture/HostCaptureRuntimeEvent.h"

#include <functional>
#include <mutex>

namespace lumorra::host {

// Carries capture events into a host session; dropped until a handler is installed. The handler is
// copied under the lock and awaited after it is released.
class MacCaptureEventRelay {
public:
    using Handler = std::function<core::asio::awaitable<void>(HostCaptureRuntimeEvent)>;

    void setHandler(Handler handler);
    core::asio::awaitable<void> emit(HostCaptureRuntimeEvent event);

private:
    std::mutex lock_;
    Handler handler_;
};

}  // namespace lumorra::host
