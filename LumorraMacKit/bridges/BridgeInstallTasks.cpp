/*
 * Runs an operation for an engine and keeps its cancellation signal in a registry, so that another
 * request can stop it by engine. `run` registers the task, spawns the operation, waits for its end
 * and drops the entry. The cancels emit the signal and do not wait for that end. The registry has
 * no lock, so these calls belong on one context.
 */
#include "LumorraMacKit/bridges/BridgeInstallTasks.h"

#include "LumorraCore/async/Promise.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <variant>

namespace lumorra::mackit {

core::asio::awaitable<void> BridgeInstallTasks::run(AgentEngine engine, Operation operation) {
    const core::Uuid id = core::Uuid::random();
    const auto signal = std::make_shared<core::asio::cancellation_signal>();
    const auto ended = std::make_shared<core::Promise<std::monostate>>();
    tasks_.insert_or_assign(engine, Task{id, signal});

    const auto executor = co_await core::asio::this_coro::executor;
    // Holding the signal here keeps it alive until the operation ends, even if the registry entry
    // is replaced meanwhile.
    auto finished = [ended, signal](std::exception_ptr error) {
        if (error) {
            ended->setError(error);
        } else {
            ended->setValue({});
        }
    };
    core::asio::co_spawn(executor, std::move(operation),
                         core::asio::bind_cancellation_slot(signal->slot(), std::move(finished)));

    // Kept rather than thrown at once, so that the registry entry goes away after a failure too.
    std::exception_ptr failure;
    try {
        co_await ended->get();
    } catch (...) {
        failure = std::current_exception();
    }
    // A later `run` for the same engine replaces the entry; the id keeps this one from erasing its
    // successor's.
    if (const auto entry = tasks_.find(engine); entry != tasks_.end() && entry->second.id == id) tasks_.erase(entry);
    if (failure) std::rethrow_exception(failure);
}

void BridgeInstallTasks::cancelAll() {
    // A copy: emitting may run a task up to its next wait, and its end edits the registry.
    const std::map<AgentEngine, Task> tasks = tasks_;
    for (const auto& [engine, task] : tasks) task.signal->emit(core::asio::cancellation_type::terminal);
}

bool BridgeInstallTasks::cancel(AgentEngine engine) {
    const auto entry = tasks_.find(engine);
    if (entry == tasks_.end()) return false;
    // A copy of the pointer, since emitting may end the task and erase `entry`.
    const auto signal = entry->second.signal;
    signal->emit(core::asio::cancellation_type::terminal);
    return true;
}

}  // namespace lumorra::mackit
