#include "LumorraRemoteMac/session/HostSignalSessionLifetime.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Shielded.h"

namespace lumorra::host {

namespace asio = core::asio;

namespace {

asio::awaitable<bool> callerCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

asio::awaitable<std::monostate> waitOn(std::shared_ptr<core::Promise<std::monostate>> promise) {
    co_return co_await promise->get();
}

}  // namespace

asio::awaitable<void> HostSignalSessionLifetime::markTransportEstablished() {
    return onStrand([this]() -> asio::awaitable<void> {
        transportEstablished_ = true;
        co_return;
    });
}

asio::awaitable<HostSignalLossDisposition> HostSignalSessionLifetime::signalLossDisposition() {
    return onStrand([this]() -> asio::awaitable<HostSignalLossDisposition> {
        co_return transportEstablished_ ? HostSignalLossDisposition::awaitPeerCompletion
                                        : HostSignalLossDisposition::endAttempt;
    });
}

asio::awaitable<HostSignalSendDisposition> HostSignalSessionLifetime::signalSendDisposition(bool signalTransportAvailable) {
    return onStrand([this, signalTransportAvailable]() -> asio::awaitable<HostSignalSendDisposition> {
        if (signalTransportAvailable) co_return HostSignalSendDisposition::send;
        co_return transportEstablished_ ? HostSignalSendDisposition::ignoreForEstablishedPeer
                                        : HostSignalSendDisposition::failAttempt;
    });
}

asio::awaitable<void> HostSignalSessionLifetime::waitUntilFinished() {
    const bool cancelledBefore = co_await callerCancelled();
    if (cancelledBefore) std::rethrow_exception(core::cancellationError());
    auto wait = [this]() -> asio::awaitable<void> {
        if (finished_) co_return;
        const auto id = nextWaiter_++;
        auto waiter = std::make_shared<core::Promise<std::monostate>>();
        waiters_.emplace(id, waiter);
        std::exception_ptr failure;
        try {
            co_await waiter->get();
        } catch (...) {
            failure = std::current_exception();
        }
        waiters_.erase(id);  // finish() may already have taken it
        if (failure) std::rethrow_exception(failure);
    };
    co_await onStrand(wait);
    const bool cancelledAfter = co_await callerCancelled();
    if (cancelledAfter) std::rethrow_exception(core::cancellationError());
}

asio::awaitable<void> HostSignalSessionLifetime::waitUntilFinishedIgnoringCancellation() {
    auto wait = [this]() -> asio::awaitable<void> {
        if (finished_) co_return;
        auto waiter = std::make_shared<core::Promise<std::monostate>>();
        nonCancellableWaiters_.push_back(waiter);
        co_await core::shielded(strand(), waitOn(waiter));
    };
    co_await onStrand(wait);
}

asio::awaitable<void> HostSignalSessionLifetime::finish() {
    return onStrand([this]() -> asio::awaitable<void> {
        if (finished_) co_return;
        finished_ = true;
        // Take both lists first, so each waiter is released exactly once.
        auto cancellable = std::exchange(waiters_, {});
        auto nonCancellable = std::exchange(nonCancellableWaiters_, {});
        for (auto& [id, waiter] : cancellable) waiter->setValue({});
        for (auto& waiter : nonCancellable) waiter->setValue({});
        co_return;
    });
}

asio::awaitable<std::size_t> HostSignalSessionLifetime::cancellableWaiterCount() {
    return onStrand([this]() -> asio::awaitable<std::size_t> { co_return waiters_.size(); });
}

}  // namespace lumorra::host
