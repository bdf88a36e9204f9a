#include "LumorraRemoteMac/session/HostSessionStateReporter.h"

#include "session/HostRecoveryTimerTask.h"

#include "LumorraCore/async/AsyncError.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;

namespace {

asio::awaitable<bool> callerCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

std::shared_ptr<HostSessionStateReporter> HostSessionStateReporter::create(
    asio::any_io_executor pool, protocol::RemoteConnectionGeneration generation, Diagnostic diagnostic, Write write,
    HostRecoverySleep sleep) {
    return std::make_shared<HostSessionStateReporter>(std::move(pool), std::move(generation), std::move(diagnostic),
                                                      std::move(write), std::move(sleep));
}

HostSessionStateReporter::HostSessionStateReporter(asio::any_io_executor pool,
                                                   protocol::RemoteConnectionGeneration generation,
                                                   Diagnostic diagnostic, Write write, HostRecoverySleep sleep)
    : core::Actor(std::move(pool)),
      generation_(std::move(generation)),
      write_(std::move(write)),
      diagnostic_(std::move(diagnostic)),
      sleep_(std::move(sleep)) {}

// Every flush holds the reporter until it is resumed, so no waiter is left here.
HostSessionStateReporter::~HostSessionStateReporter() = default;

void HostSessionStateReporter::enqueue(const protocol::RemoteConnectionGeneration& generation, Text state,
                                       Text pathType, Text closeReason) {
    asio::post(strand(), [self = shared_from_this(), generation, state = std::move(state),
                          pathType = std::move(pathType), closeReason = std::move(closeReason)]() mutable {
        self->accept(generation, std::move(state), std::move(pathType), std::move(closeReason));
    });
}

void HostSessionStateReporter::accept(const protocol::RemoteConnectionGeneration& generation, Text state,
                                      Text pathType, Text closeReason) {
    if (generation != generation_ || closed_ || (!state && !pathType)) return;
    if (pathType) latestPath_ = std::move(pathType);
    closed_ = state && *state == "closed";
    if (diagnostic_) diagnostic_(state, latestPath_, closeReason);
    if (!state && !pending_.empty()) {
        pending_.back().pathType = latestPath_;
    } else {
        pending_.push_back(Report{std::move(state), latestPath_, std::move(closeReason)});
    }
    if (working_) return;
    working_ = true;
    asio::co_spawn(strand(), drain(shared_from_this()), asio::detached);
}

asio::awaitable<void> HostSessionStateReporter::drain(std::shared_ptr<HostSessionStateReporter> self) {
    while (!self->pending_.empty()) {
        auto report = std::move(self->pending_.front());
        self->pending_.pop_front();
        try {
            co_await self->write_(std::move(report.state), std::move(report.pathType), std::move(report.closeReason));
        } catch (...) {
            // A failed delivery must not stop the ones behind it or strand the flushes.
        }
    }
    self->working_ = false;
    auto waiters = std::exchange(self->flushWaiters_, {});
    for (auto& [id, waiter] : waiters) {
        waiter.timeout->cancel();
        *waiter.result = true;
        waiter.continuation->setValue(true);
    }
}

void HostSessionStateReporter::finishFlush(std::uint64_t id, bool completed) {
    auto found = flushWaiters_.find(id);
    if (found == flushWaiters_.end()) return;  // already resumed
    auto waiter = std::move(found->second);
    flushWaiters_.erase(found);
    waiter.timeout->cancel();
    *waiter.result = completed;
    waiter.continuation->setValue(completed);
}

asio::awaitable<bool> HostSessionStateReporter::flush(core::Duration timeout) {
    auto self = shared_from_this();
    const bool cancelledBefore = co_await callerCancelled();
    // A cancelled caller still gets its answer (false) instead of an exception.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto wait = [self, timeout, cancelledBefore]() { return waitForDrain(self, timeout, cancelledBefore); };
    const bool completed = co_await onStrand(wait);
    co_await asio::this_coro::throw_if_cancelled(throwing);
    co_return completed;
}

asio::awaitable<bool> HostSessionStateReporter::waitForDrain(std::shared_ptr<HostSessionStateReporter> self,
                                                             core::Duration timeout, bool callerWasCancelled) {
    if (!self->working_) co_return true;
    const bool cancelledNow = co_await callerCancelled();
    if (callerWasCancelled || cancelledNow) co_return false;

    const auto id = self->nextWaiter_++;
    FlushWaiter waiter{std::make_shared<core::Promise<bool>>(), std::make_shared<HostRecoveryTimerTask>(),
                       std::make_shared<std::optional<bool>>()};
    auto expire = [weak = std::weak_ptr<HostSessionStateReporter>(self), task = waiter.timeout, id, timeout,
                   sleep = self->sleep_]() -> asio::awaitable<void> {
        try {
            co_await sleep(timeout);
        } catch (...) {
            co_return;
        }
        if (task->cancelled) co_return;
        if (auto reporter = weak.lock()) reporter->finishFlush(id, false);  // on the strand
    };
    asio::co_spawn(self->strand(), std::move(expire),
                   asio::bind_cancellation_slot(waiter.timeout->signal.slot(), asio::detached));
    self->flushWaiters_.emplace(id, waiter);

    try {
        co_return co_await waiter.continuation->get();
    } catch (...) {
        if (!core::isCancellation(std::current_exception())) throw;
    }
    // Cancelled: unless drain or the time-out resumed this wait first, it ends here, as not drained.
    if (*waiter.result) co_return **waiter.result;
    self->finishFlush(id, false);
    co_return false;
}

}  // namespace lumorra::host
