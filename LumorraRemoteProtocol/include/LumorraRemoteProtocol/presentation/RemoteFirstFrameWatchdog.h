#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteWatchdog.h"

#include <cstdint>
#include <memory>

namespace lumorra::protocol {

// Waits for the first video frame after the controller's transport connects; it can be paused and
// resumed (a resume starts the full time-out again).
class RemoteFirstFrameWatchdog final : public RemoteWatchdog {
public:
    static constexpr std::int64_t timeoutSeconds = 8;  // the standard time-out

    static std::shared_ptr<RemoteFirstFrameWatchdog> create(core::asio::any_io_executor pool, core::Duration timeout,
                                                            SleepFunction sleep, BeforeFire beforeFire,
                                                            TimeoutHandler onTimeout);

    using RemoteWatchdog::pause;
    using RemoteWatchdog::resume;

private:
    using RemoteWatchdog::RemoteWatchdog;
};

}  // namespace lumorra::protocol
