/*
 * Runs child coroutines on one executor and tracks them in a mutex-guarded state that their
 * completion handlers share, so the state outlives the group object while children still run. A
 * spawn registers the child under a fresh id, its completion removes it, and the removal that
 * empties the map wakes the joiners. Cancelling sets a flag that is not cleared again and signals
 * the children already started; one caught in the middle of its spawn is signalled by the spawning
 * call. The race at the end is separate: it runs two operations and takes the outcome of the first
 * to finish.
 */
#include "LumorraCore/async/TaskGroup.h"

#include "LumorraCore/async/Cancellation.h"

#include <unordered_map>
#include <vector>

#include <boost/asio/experimental/parallel_group.hpp>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/detail/Waiter.h"

namespace lumorra::core {

namespace {

struct Child {
    asio::cancellation_signal signal;
    bool started = false;  // the signal is connected; before that an emit would be lost
};

// Posted instead of emitted in place, because a cancellation signal is not thread-safe and
// cancel() may come from another thread. The posted function owns the child, so the signal still
// exists when it runs.
void emitOn(const asio::any_io_executor& executor, std::shared_ptr<Child> child) {
    asio::post(executor, [child = std::move(child)] { child->signal.emit(asio::cancellation_type::terminal); });
}

}  // namespace

struct TaskGroup::State {
    // Guards the fields below and each child's `started`, except onError, which is set before the
    // first spawn and then read without the lock.
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<Child>> children;
    std::uint64_t nextId = 0;
    bool cancelled = false;
    std::vector<std::shared_ptr<detail::Waiter>> joiners;
    ErrorHandler onError;

    void finish(std::uint64_t id, std::exception_ptr error) {
        std::vector<std::shared_ptr<detail::Waiter>> done;
        {
            std::scoped_lock lock(mutex);
            children.erase(id);
            if (children.empty()) done.swap(joiners);
        }
        // Outside the lock, on the swapped-out list: each joiner is completed once and the mutex
        // is free again.
        for (auto& joiner : done) joiner->complete(nullptr);
        // A cancelled child is an expected end and is not reported. The handler runs without the
        // lock, so it may call back into the group.
        if (error && !isCancellation(error) && onError) onError(error);
    }
};

TaskGroup::TaskGroup(asio::any_io_executor executor, ErrorHandler onError)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {
    state_->onError = std::move(onError);
}

// Only requests cancellation and does not wait; a caller that needs the children gone must join
// first.
TaskGroup::~TaskGroup() { cancel(); }

void TaskGroup::spawnErased(asio::awaitable<void> task) {
    auto child = std::make_shared<Child>();
    std::uint64_t id = 0;
    {
        std::scoped_lock lock(state_->mutex);
        // After a cancel the task is dropped without having started, and nothing is reported.
        if (state_->cancelled) return;
        id = state_->nextId++;
        // Registered before co_spawn, since the task may finish on another thread before co_spawn
        // returns; its finish would then find nothing to erase, and the late entry would keep
        // join() waiting.
        state_->children.emplace(id, child);
    }
    asio::co_spawn(executor_, std::move(task),
                   asio::bind_cancellation_slot(child->signal.slot(), [state = state_, id](std::exception_ptr e) {
                       state->finish(id, std::move(e));
                   }));
    bool cancelNow = false;
    {
        // Closes the gap with cancel(): if that ran before this block it skipped the child, and
        // the flag read here makes up for it; if it runs later it sees `started` and emits itself.
        std::scoped_lock lock(state_->mutex);
        child->started = true;
        cancelNow = state_->cancelled;
    }
    if (cancelNow) emitOn(executor_, child);
}

void TaskGroup::cancel() {
    std::vector<std::shared_ptr<Child>> started;
    {
        std::scoped_lock lock(state_->mutex);
        state_->cancelled = true;
        for (auto& [id, child] : state_->children) {
            if (child->started) started.push_back(child);
        }
    }
    for (auto& child : started) emitOn(executor_, std::move(child));
}

bool TaskGroup::cancelled() const {
    std::scoped_lock lock(state_->mutex);
    return state_->cancelled;
}

// Counts cancelled children too, until they have really ended.
std::size_t TaskGroup::size() const {
    std::scoped_lock lock(state_->mutex);
    return state_->children.size();
}

asio::awaitable<void> TaskGroup::join() {
    return detail::unboxed<void>(
        detail::Waiter::wait([state = state_](const std::shared_ptr<detail::Waiter>& waiter) -> detail::Waiter::Hooks {
            {
                // The emptiness test and the registration share one lock, so the last finish
                // cannot fall between them. A child spawned while another still runs prolongs the
                // wait. A child that joins its own group waits for itself.
                std::scoped_lock lock(state->mutex);
                if (!state->children.empty()) {
                    state->joiners.push_back(waiter);
                    // Weak, because the state holds the waiter and the waiter holds this hook. The
                    // raw pointer is only compared, never dereferenced.
                    return {[weakState = std::weak_ptr<State>(state), raw = waiter.get()] {
                                auto s = weakState.lock();
                                if (!s) return;
                                std::scoped_lock lock(s->mutex);
                                std::erase_if(s->joiners, [raw](const auto& j) { return j.get() == raw; });
                            },
                            {}};
                }
            }
            waiter->complete(nullptr);
            return {};
        }));
}

namespace detail {

asio::awaitable<Box> raceBoxed(asio::awaitable<Box> a, asio::awaitable<Box> b) {
    // Checked first so that a cancelled caller starts neither side.
    co_await throwIfCancelled();

    auto executor = co_await asio::this_coro::executor;
    // wait_for_one: the first completion wins whether it is a value or an error (operator|| would
    // hold back an early error until the other side ends). The group completes after both ended.
    auto [order, errorA, valueA, errorB, valueB] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(a), asio::deferred),
                                                         asio::co_spawn(executor, std::move(b), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // order[0] is the index of the side that ended first: 0 for a, 1 for b. If b throws first, its
    // error is rethrown even when a still produced a value while being cancelled.
    if (order[0] == 0) {
        if (errorA) std::rethrow_exception(errorA);
        co_return valueA;
    }
    if (errorB) std::rethrow_exception(errorB);
    co_return valueB;
}

}  // namespace detail

}  // namespace lumorra::core
