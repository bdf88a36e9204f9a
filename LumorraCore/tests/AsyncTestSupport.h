#pragma once

// Drives coroutines from the test thread: start one, run the context until a condition holds.

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "LumorraCore/Deadline.h"

namespace lumorra::testing {

namespace asio = boost::asio;

// Runs the context until `done()`; handlers from other threads (loopback servers) are waited for.
inline void runUntil(asio::io_context& io, const std::function<bool()>& done) {
    io.restart();
    while (!done()) io.run_one_for(std::chrono::milliseconds(5));
}

// A started coroutine whose outcome the test reads once it finished.
template <class T>
struct Started {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
    asio::cancellation_signal cancel;

    T get() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <class T>
void start(asio::io_context& io, asio::awaitable<T> op, Started<T>& out) {
    asio::co_spawn(io, std::move(op),
                   asio::bind_cancellation_slot(out.cancel.slot(), [&out](std::exception_ptr e, T v) {
                       out.error = e;
                       if (!e) out.value = std::move(v);
                       out.finished = true;
                   }));
}

// Runs `op` to its end on `io` and answers its value (or throws its error).
template <class T>
T runToEnd(asio::io_context& io, asio::awaitable<T> op) {
    Started<T> s;
    start(io, std::move(op), s);
    runUntil(io, [&] { return s.finished; });
    return s.get();
}

asio::awaitable<bool> asTrue(asio::awaitable<void> op);

inline void runToEnd(asio::io_context& io, asio::awaitable<void> op) { runToEnd(io, asTrue(std::move(op))); }

// A time-out source the test controls: every sleep ends when the test calls expire().
class ManualTimeouts {
public:
    explicit ManualTimeouts(asio::io_context& io) : gate_(io, asio::steady_timer::time_point::max()) {}

    core::SleepFunction sleep() {
        return [this](std::chrono::nanoseconds) -> asio::awaitable<void> { return wait(); };
    }
    void expire() {
        expired_ = true;
        gate_.cancel();
    }

private:
    asio::awaitable<void> wait();
    asio::steady_timer gate_;
    bool expired_ = false;
};

}  // namespace lumorra::testing
