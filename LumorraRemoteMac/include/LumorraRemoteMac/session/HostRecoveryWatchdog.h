#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace lumorra::host {

// Names one recovery attempt: the outage epoch and the attempt within it.
struct HostRecoveryWatchdogToken {
    std::uint64_t outage = 0;
    std::uint64_t attempt = 0;

    bool operator==(const HostRecoveryWatchdogToken&) const = default;
};

// A cancellable sleep; by default a wait on the clock's continuous time that outlasts a failure to arm it.
using HostRecoverySleep = std::function<core::asio::awaitable<void>(core::Duration)>;
HostRecoverySleep hostContinuousSleep(core::Clock& clock = core::defaultClock());

// A sleeping task stopped from its owner's strand. The signal does not latch, so the flag is
// checked after the sleep too.
struct HostRecoveryTimerTask;

// A one-shot timer per recovery attempt. Only the latest arm can fire: a late timer of a replaced or
// cancelled arm finds a different token on the strand and does nothing. The timer holds the watchdog
// weakly and clears its state before onTimeout, so onTimeout may arm again.
class HostRecoveryWatchdog final : public core::Actor, public std::enable_shared_from_this<HostRecoveryWatchdog> {
public:
    using OnTimeout = std::function<core::asio::awaitable<void>(HostRecoveryWatchdogToken)>;

    static std::shared_ptr<HostRecoveryWatchdog> create(core::asio::any_io_executor pool, core::Duration timeout,
                                                        HostRecoverySleep sleep, OnTimeout onTimeout);

    HostRecoveryWatchdog(core::asio::any_io_executor pool, core::Duration timeout, HostRecoverySleep sleep,
                         OnTimeout onTimeout);
    ~HostRecoveryWatchdog() override;

    // Replaces any earlier arm; no timeout means the watchdog's own.
    core::asio::awaitable<void> arm(HostRecoveryWatchdogToken token, std::optional<core::Duration> timeout = std::nullopt);
    // With a token disarms only while that token is armed; without one always.
    core::asio::awaitable<void> cancel(std::optional<HostRecoveryWatchdogToken> token);
    core::asio::awaitable<std::optional<HostRecoveryWatchdogToken>> armedToken();

private:

    const core::Duration timeout_;
    const HostRecoverySleep sleep_;
    const OnTimeout onTimeout_;
    // Touched only on the strand.
    std::optional<HostRecoveryWatchdogToken> armedToken_;
    std::shared_ptr<HostRecoveryTimerTask> task_;
};

}  // namespace lumorra::host
