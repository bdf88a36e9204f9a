#pragma once

#include "LumorraRemoteMac/session/HostSignalSendPolicy.h"

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Promise.h"

#include <cstdint>
#include <map>
#include <memory>
#include <variant>
#include <vector>

namespace lumorra::host {

// A one-shot completion latch of a host session that also knows whether the session's transport
// was established. Both facts only ever go from false to true.
class HostSignalSessionLifetime final : public core::Actor {
public:
    explicit HostSignalSessionLifetime(core::asio::any_io_executor pool) : core::Actor(std::move(pool)) {}

    core::asio::awaitable<void> markTransportEstablished();
    core::asio::awaitable<HostSignalLossDisposition> signalLossDisposition();
    core::asio::awaitable<HostSignalSendDisposition> signalSendDisposition(bool signalTransportAvailable);

    // Returns once finished; throws the cancellation error when the caller is (or was already)
    // cancelled, even when finished. A cancelled waiter leaves no entry behind.
    core::asio::awaitable<void> waitUntilFinished();
    // Returns once finished, whatever happens to the caller meanwhile.
    core::asio::awaitable<void> waitUntilFinishedIgnoringCancellation();
    // Idempotent; releases every waiter.
    core::asio::awaitable<void> finish();

    // For tests: the number of suspended cancellable waiters.
    core::asio::awaitable<std::size_t> cancellableWaiterCount();

private:
    using Waiter = std::shared_ptr<core::Promise<std::monostate>>;

    // Touched only on the strand.
    bool transportEstablished_ = false;
    bool finished_ = false;
    std::uint64_t nextWaiter_ = 0;
    std::map<std::uint64_t, Waiter> waiters_;
    std::vector<Waiter> nonCancellableWaiters_;
};

}  // namespace lumorra::host
