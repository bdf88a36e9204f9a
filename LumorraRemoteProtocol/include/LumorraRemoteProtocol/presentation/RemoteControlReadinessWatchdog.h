#pragma once

#include "LumorraRemoteProtocol/presentation/RemoteWatchdog.h"

#include <cstdint>
#include <memory>

namespace lumorra::protocol {

// Waits for the host's announcement that remote control is ready.
class RemoteControlReadinessWatchdog final : public RemoteWatchdog {
public:
    static constexpr std::int64_t timeoutSeconds = 5;  // the standard time-out

    static std::shared_ptr<RemoteControlReadinessWatchdog> create(core::asio::any_io_executor pool,
                                                                  core::Duration timeout, SleepFunction sleep,
                                                                  BeforeFire beforeFire, TimeoutHandler onTimeout);

private:
    using RemoteWatchdog::RemoteWatchdog;
};

}  // namespace lumorra::protocol
