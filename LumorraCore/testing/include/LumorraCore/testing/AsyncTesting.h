#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/detail/Boxed.h"

namespace lumorra::testing {

namespace core = lumorra::core;

// The code() of a core::Error; "no error" for none, "?" for other exceptions.
inline std::string errorCode(const std::exception_ptr& error) {
    if (!error) return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const core::Error& e) {
        return e.code();
    } catch (...) {
        return "?";
    }
}

// A coroutine started from a test, with its outcome kept for inspection and a cancel() that emits
// terminal cancellation into it. Call cancel() from the thread that drives its executor (in kit
// tests: the test thread); the cancellation is dispatched onto that executor, so it lands when the
// contexts next run (a task not yet started runs up to its first wait before it sees it).
template <class T = void>
class TestTask {
public:
    TestTask(core::asio::any_io_executor executor, core::asio::awaitable<T> op)
        : state_(std::make_shared<State>()) {
        core::asio::co_spawn(std::move(executor), core::detail::boxed(std::move(op)),
                             core::asio::bind_cancellation_slot(
                                 state_->signal.slot(), [s = state_](std::exception_ptr e, core::detail::Box v) {
                                     s->done = true;
                                     s->error = e;
                                     s->value = std::move(v);
                                 }));
    }

    bool done() const { return state_->done; }
    std::exception_ptr error() const { return state_->error; }
    bool cancelled() const { return state_->done && core::isCancellation(state_->error); }
    bool succeeded() const { return state_->done && !state_->error; }
    void cancel() { state_->signal.emit(core::asio::cancellation_type::terminal); }

    // The value (rethrows the task's error).
    template <class U = T>
    requires(!std::is_void_v<U>) U& value() {
        if (!state_->done) throw std::logic_error("TestTask::value: the task has not finished");
        if (state_->error) std::rethrow_exception(state_->error);
        return *static_cast<U*>(state_->value.get());
    }

private:
    struct State {
        core::asio::cancellation_signal signal;
        bool done = false;
        std::exception_ptr error;
        core::detail::Box value;
    };
    std::shared_ptr<State> state_;
};

}  // namespace lumorra::testing
