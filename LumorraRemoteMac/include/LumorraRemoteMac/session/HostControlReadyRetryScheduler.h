#pragma once

#include "LumorraRemoteMac/session/HostRecoveryWatchdog.h"

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumorra::host {

struct HostRecoveryTimerTask;

// Re-sends control-ready on a fixed schedule for one (token, input epoch) at a time. Each delay
// starts after the previous send finished; a run re-checks its token on the strand before each send,
// so a replaced or cancelled run stops at its next step.
class HostControlReadyRetryScheduler final : public core::Actor,
                                             public std::enable_shared_from_this<HostControlReadyRetryScheduler> {
public:
    using Send = std::function<core::asio::awaitable<void>(HostRecoveryWatchdogToken, std::uint64_t)>;

    static std::shared_ptr<HostControlReadyRetryScheduler> create(core::asio::any_io_executor pool,
                                                                  std::vector<core::Duration> retryDelays,
                                                                  HostRecoverySleep sleep, Send send);

    HostControlReadyRetryScheduler(core::asio::any_io_executor pool, std::vector<core::Duration> retryDelays,
                                   HostRecoverySleep sleep, Send send);
    ~HostControlReadyRetryScheduler() override;

    core::asio::awaitable<void> arm(HostRecoveryWatchdogToken token, std::uint64_t inputEpoch);
    core::asio::awaitable<void> cancel();
    core::asio::awaitable<std::optional<HostRecoveryWatchdogToken>> armedToken();

private:
    const std::vector<core::Duration> retryDelays_;
    const HostRecoverySleep sleep_;
    const Send send_;
    // Touched only on the strand.
    std::optional<HostRecoveryWatchdogToken> armedToken_;
    std::shared_ptr<HostRecoveryTimerTask> task_;
};

// One retry: sends only while the input epoch is still the current one.
struct HostControlReadyRetryOperation {
    HostControlReadyRetryOperation() = delete;

    static core::asio::awaitable<void> run(
        HostRecoveryWatchdogToken token, std::uint64_t inputEpoch,
        std::function<core::asio::awaitable<std::uint64_t>()> currentInputEpoch,
        std::function<core::asio::awaitable<void>(HostRecoveryWatchdogToken, std::uint64_t)> attemptSendIfCurrent);
};

}  // namespace lumorra::host
