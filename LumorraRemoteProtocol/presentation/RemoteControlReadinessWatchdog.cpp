#include "LumorraRemoteProtocol/presentation/RemoteControlReadinessWatchdog.h"

#include <utility>

namespace lumorra::protocol {

std::shared_ptr<RemoteControlReadinessWatchdog> RemoteControlReadinessWatchdog::create(
    core::asio::any_io_executor pool, core::Duration timeout, SleepFunction sleep, BeforeFire beforeFire,
    TimeoutHandler onTimeout) {
    return std::shared_ptr<RemoteControlReadinessWatchdog>(new RemoteControlReadinessWatchdog(
        std::move(pool), timeout, std::move(sleep), std::move(beforeFire), std::move(onTimeout)));
}

}  // namespace lumorra::protocol
