/*
 * Runs a coroutine detached from its starter, with a cancellation signal and a promise for its
 * end. Both live in a state shared by the task object, the completion handler and a waiter, so
 * dropping the task object does not stop the work.
 */
#include "tunnel/NativeTunnelTask.h"

#include "LumorraCore/async/Promise.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include <variant>

namespace lumorra::mackit {

struct NativeTunnelTask::State {
    core::asio::cancellation_signal signal;
    core::Promise<std::monostate> end;
    bool ended = false;
};

std::shared_ptr<NativeTunnelTask> NativeTunnelTask::start(core::asio::any_io_executor executor, Work work) {
    auto state = std::make_shared<State>();
    auto finished = [state](std::exception_ptr error) {
        // Set before the promise is settled, so a resumed waiter already sees ended() as true.
        state->ended = true;
        if (error) {
            state->end.setError(error);
        } else {
            state->end.setValue({});
        }
    };
    core::asio::co_spawn(std::move(executor), std::move(work),
                         core::asio::bind_cancellation_slot(state->signal.slot(), std::move(finished)));
    return std::shared_ptr<NativeTunnelTask>(new NativeTunnelTask(std::move(state)));
}

void NativeTunnelTask::cancel() {
    // A finished coroutine's slot handler must not be reached again.
    if (state_->ended) return;
    // Coroutines started by co_spawn react only to terminal cancellation by default.
    state_->signal.emit(core::asio::cancellation_type::terminal);
}

bool NativeTunnelTask::ended() const {
    return state_->ended;
}

core::asio::awaitable<void> NativeTunnelTask::wait() {
    // The frame's own reference keeps the promise alive if the task object goes away during the
    // wait.
    const auto state = state_;
    co_await state->end.get();
}

}  // namespace lumorra::mackit
