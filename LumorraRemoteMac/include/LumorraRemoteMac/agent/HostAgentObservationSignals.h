#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Mailbox.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumorra::core {
class TaskGroup;
}

namespace lumorra::host {

// Paces the re-reading of the agent in front while a controller watches: anything that may have
// changed what is in front bumps a revision; one consumer turns the bumps into handler runs, always
// for the newest revision, no sooner than 150 ms after the bump and 1 s after the previous run.
// Finishing is for good; a later observation period makes a new object. Any thread.
class HostAgentObservationSignals final : public std::enable_shared_from_this<HostAgentObservationSignals> {
    struct Key {};

public:
    using Handler = std::function<core::asio::awaitable<bool>(std::uint64_t revision)>;

    static constexpr core::Duration settleDelay = std::chrono::milliseconds(150);
    static constexpr core::Duration runSpacing = std::chrono::seconds(1);
    static constexpr core::Duration fallbackInterval = std::chrono::seconds(5);
    // How late a fallback tick may come; the clock's waits fire on time, so it only documents the slack.
    static constexpr core::Duration fallbackLeeway = std::chrono::milliseconds(250);

    // The fallback timer runs on `timerExecutor` (a strand or a single-threaded context); every wait
    // goes through `clock`.
    static std::shared_ptr<HostAgentObservationSignals> create(core::asio::any_io_executor timerExecutor,
                                                               core::Clock& clock);
    HostAgentObservationSignals(Key, core::asio::any_io_executor timerExecutor, core::Clock& clock);
    ~HostAgentObservationSignals();
    HostAgentObservationSignals(const HostAgentObservationSignals&) = delete;
    HostAgentObservationSignals& operator=(const HostAgentObservationSignals&) = delete;

    // +1 and onto the stream, unless finished.
    void invalidate();
    std::uint64_t revision() const;
    // Not finished, and `revision` is the latest.
    bool isCurrent(std::uint64_t revision) const;
    // Once, and not after finish: a bump 5 s from now, then every 5 s. The timer holds this weakly.
    void startFallbackTimer();
    // Stops the timer and ends the stream; idempotent.
    void finish();

    // The stream: the newest revision not yet taken (older pending ones are dropped), or none once it
    // has ended. One reader at a time; cancellable.
    core::asio::awaitable<std::optional<std::uint64_t>> next();

    // Runs `handler` for the bumps, paced as above, with the newest revision at each run's start; a
    // revision already handled is skipped. Returns once the handler answers false, the signals are
    // finished or the calling task is cancelled. Never fails.
    core::asio::awaitable<void> consume(Handler handler);

    // The earliest start of a run for a bump received at `now`.
    static core::ContinuousPoint startTime(core::ContinuousPoint now, std::optional<core::ContinuousPoint> previous);

private:
    static core::asio::awaitable<void> tick(std::weak_ptr<HostAgentObservationSignals> weak, core::Clock* clock,
                                            core::ContinuousPoint first);
    void invalidateLocked();

    const core::asio::any_io_executor timerExecutor_;
    core::Clock& clock_;
    // One wake per pending revision: it is sent exactly when `pending_` goes from empty to set.
    core::Mailbox<bool> wakes_;
    mutable std::mutex lock_;
    std::uint64_t value_ = 0;
    bool stopped_ = false;
    std::optional<std::uint64_t> pending_;
    std::shared_ptr<core::TaskGroup> timer_;
};

}  // namespace lumorra::host
