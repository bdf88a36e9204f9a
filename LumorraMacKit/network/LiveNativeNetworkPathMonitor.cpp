#include "LumorraMacKit/network/LiveNativeNetworkPathMonitor.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/ContextValue.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraPlatform/network/SystemNetworkPathMonitor.h"

#include <boost/asio/post.hpp>

namespace lumorra::mackit {

namespace asio = core::asio;

LiveNativeNetworkPathMonitor::LiveNativeNetworkPathMonitor(Options options)
    : options_(std::move(options)), timers_(options_.main) {}

LiveNativeNetworkPathMonitor::~LiveNativeNetworkPathMonitor() {
    if (monitor_) monitor_->cancel();
}

std::shared_ptr<LiveNativeNetworkPathMonitor> LiveNativeNetworkPathMonitor::shared(core::Runtime& runtime) {
    const asio::any_io_executor main = runtime.main();
    const asio::any_io_executor blocking = runtime.blocking();
    return core::ContextValue<LiveNativeNetworkPathMonitor>::get(main, [&main, &blocking] {
        // The metered query may block for a moment: the updates run on the blocking pool.
        return std::make_shared<LiveNativeNetworkPathMonitor>(Options{
            main, blocking, [blocking] { return std::make_shared<platform::SystemNetworkPathMonitor>(blocking); }, nullptr});
    });
}

void LiveNativeNetworkPathMonitor::start() {
    if (monitor_ || !options_.makeMonitor) return;
    monitor_ = options_.makeMonitor();
    if (!monitor_) return;
    try {
        monitor_->start(options_.updates, [weak = weak_from_this(), main = options_.main](const platform::NetworkPath& path) {
            asio::post(main, [weak, snapshot = NativeNetworkPathSnapshot::classify(path)]() mutable {
                if (const auto self = weak.lock()) self->apply(std::move(snapshot));
            });
        });
    } catch (const std::exception&) {
        // Without a monitor every question ends in "unknown" after the first wait.
    }
}

void LiveNativeNetworkPathMonitor::apply(NativeNetworkPathSnapshot snapshot) {
    const bool repeated = latest_ == snapshot;
    latest_ = snapshot;
    resumeWaiters(snapshot);
    if (!repeated && onChange_) onChange_(snapshot);
}

void LiveNativeNetworkPathMonitor::resumeWaiters(const NativeNetworkPathSnapshot& snapshot) {
    std::vector<Waiter> waiters = std::exchange(waiters_, {});
    for (const Waiter& waiter : waiters) waiter->setValue(snapshot);
}

asio::awaitable<NativeNetworkPathSnapshot> LiveNativeNetworkPathMonitor::currentStatus(OnChange onChange) {
    onChange_ = std::move(onChange);
    start();
    if (latest_) co_return *latest_;
    const auto waiter = std::make_shared<core::Promise<NativeNetworkPathSnapshot>>();
    waiters_.push_back(waiter);
    timers_.spawn([weak = weak_from_this(), clock = options_.clock] { return expire(weak, clock); });
    std::optional<NativeNetworkPathSnapshot> answer;
    try {
        answer = co_await waiter->get();
    } catch (const std::exception& error) {
        // A caller that went away leaves no waiter to resume into nothing later.
        if (core::isCancellation(error)) std::erase(waiters_, waiter);
        throw;
    }
    co_return *answer;
}

std::size_t LiveNativeNetworkPathMonitor::waitingCallers() const { return waiters_.size(); }

asio::awaitable<void> LiveNativeNetworkPathMonitor::expire(std::weak_ptr<LiveNativeNetworkPathMonitor> weak,
                                                           core::Clock* clock) {
    co_await core::Timer(clock ? *clock : core::defaultClock(), core::TimeBase::uptime).wait(firstWait);
    const auto self = weak.lock();
    if (!self || self->waiters_.empty()) co_return;
    self->resumeWaiters(self->latest_.value_or(NativeNetworkPathSnapshot{}));
}

}  // namespace lumorra::mackit
