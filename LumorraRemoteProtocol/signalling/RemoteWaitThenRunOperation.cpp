#include "LumorraRemoteProtocol/signalling/RemoteWaitThenRunOperation.h"

#include "LumorraCore/async/Timer.h"

#include "signalling/CancellationCheck.h"

namespace lumorra::protocol {

RemoteSleepFunction continuousSleep(core::Clock& clock) {
    return [&clock](core::Duration d) { return core::sleep(clock, d, core::TimeBase::continuous); };
}

core::asio::awaitable<void> RemoteWaitThenRunOperation::run(core::Duration delay, RemoteSleepFunction sleep,
                                                            Action action) {
    if (delay > core::Duration::zero()) co_await sleep(delay);
    co_await detail::throwIfCancelled();
    co_await action();
}

}  // namespace lumorra::protocol
