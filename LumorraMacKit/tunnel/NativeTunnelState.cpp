/*
 * Tracks one running task per mode. run() starts the work, records it under a fresh id, waits for
 * its end and then removes its entry, while the cancel methods only signal tasks and leave removal
 * to run().
 */
#include "tunnel/NativeTunnelState.h"

#include <boost/asio/this_coro.hpp>

#include <exception>
#include <vector>

namespace lumorra::mackit {

core::asio::awaitable<void> NativeTunnelState::run(TunnelAgentMode mode, NativeTunnelTask::Work work) {
    const core::Uuid id = core::Uuid::random();
    const auto executor = co_await core::asio::this_coro::executor;
    const auto task = NativeTunnelTask::start(executor, std::move(work));
    tasks_.insert_or_assign(mode, Entry{id, task});

    std::exception_ptr failure;
    try {
        co_await task->wait();
    } catch (...) {
        // Held back so that the entry is also removed when the work fails.
        failure = std::current_exception();
    }
    // If run B replaced run A's entry, A finds B's id here and leaves it, so B can still be
    // cancelled.
    if (const auto entry = tasks_.find(mode); entry != tasks_.end() && entry->second.id == id) tasks_.erase(entry);
    if (failure) std::rethrow_exception(failure);
}

void NativeTunnelState::cancelAll() {
    // A copy: a cancelled task may end at once and its run edits the map.
    std::vector<std::shared_ptr<NativeTunnelTask>> running;
    for (const auto& entry : tasks_) running.push_back(entry.second.task);
    for (const auto& task : running) task->cancel();
    if (provider) provider->cancel();
}

bool NativeTunnelState::cancel(TunnelAgentMode mode) {
    const auto entry = tasks_.find(mode);
    if (entry == tasks_.end()) return false;
    // Own reference, since cancelling may let run() erase the entry.
    const auto task = entry->second.task;
    task->cancel();
    return true;
}

}  // namespace lumorra::mackit
