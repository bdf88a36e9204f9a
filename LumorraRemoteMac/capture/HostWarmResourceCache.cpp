#include "LumorraRemoteMac/capture/HostWarmResourceCache.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Shielded.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <mutex>
#include <variant>
#include <vector>

namespace lumorra::host::detail {

namespace asio = core::asio;
using Box = WarmResourceCacheCore::Box;

// One load's outcome, awaited by every caller that joined it.
struct WarmResourceCacheCore::Load {
    std::mutex lock;
    bool done = false;
    Box value;
    std::exception_ptr error;
    std::vector<std::shared_ptr<core::Promise<std::monostate>>> waiters;

    void settle(std::exception_ptr e, Box v) {
        std::vector<std::shared_ptr<core::Promise<std::monostate>>> woken;
        {
            const std::scoped_lock hold(lock);
            done = true;
            error = std::move(e);
            value = std::move(v);
            woken.swap(waiters);
        }
        for (const auto& waiter : woken) waiter->setValue({});
    }
};

asio::awaitable<Box> WarmResourceCacheCore::awaitLoad(std::shared_ptr<Load> load) {
    auto promise = std::make_shared<core::Promise<std::monostate>>();
    bool done = false;
    {
        const std::scoped_lock hold(load->lock);
        done = load->done;
        if (!done) load->waiters.push_back(promise);
    }
    if (!done) co_await promise->get();
    const std::scoped_lock hold(load->lock);
    if (load->error) std::rethrow_exception(load->error);
    co_return load->value;
}

WarmResourceCacheCore::WarmResourceCacheCore(asio::any_io_executor pool, Copy copy, std::uint64_t revision)
    : core::Actor(pool), pool_(std::move(pool)), copy_(copy), revision_(revision) {}

asio::awaitable<Box> WarmResourceCacheCore::value(bool forceRefresh, Loader load) {
    return onStrand([self = shared_from_this(), forceRefresh, load = std::move(load)]() {
        return self->valueOnStrand(forceRefresh, load);
    });
}

asio::awaitable<void> WarmResourceCacheCore::invalidate() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        ++self->revision_;  // unsigned: wraps to 0 after the largest value
        self->cached_.reset();
        co_return;
    });
}

WarmResourceCacheCore::InFlight WarmResourceCacheCore::start(const Loader& load) {
    auto task = std::make_shared<Load>();
    InFlight flight{core::Uuid::random(), revision_, task};
    // A task of its own with no cancellation slot: no caller can end it.
    asio::co_spawn(asio::make_strand(pool_), [load]() { return load(); },
                   [task](std::exception_ptr error, Box value) { task->settle(std::move(error), std::move(value)); });
    inFlight_ = flight;
    return flight;
}

asio::awaitable<Box> WarmResourceCacheCore::valueOnStrand(bool forceRefresh, Loader load) {
    // A caller's cancellation ends neither the load nor this wait, here or when starting over; the
    // caller sees it at its own next await.
    co_await asio::this_coro::throw_if_cancelled(false);
    InFlight current;
    if (inFlight_) {
        current = *inFlight_;
    } else if (!forceRefresh && cached_) {
        co_return copy_(cached_);
    } else {
        current = start(load);
    }
    for (;;) {
        Box value;
        std::exception_ptr error;
        try {
            value = co_await core::shielded(strand(), awaitLoad(current.task));
        } catch (...) {
            error = std::current_exception();
        }
        // Other calls ran while this one waited: both the load in flight and the revision may have moved.
        const bool stillInFlight = inFlight_ && inFlight_->id == current.id;
        if (stillInFlight) inFlight_.reset();
        if (error) std::rethrow_exception(error);
        if (revision_ == current.revision) {
            if (stillInFlight) cached_ = value;
            co_return copy_(value);
        }
        current = inFlight_ ? *inFlight_ : start(load);
    }
}

}  // namespace lumorra::host::detail
