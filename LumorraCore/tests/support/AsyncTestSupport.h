#pragma once

// Drives coroutines that talk to loopback servers from the test thread: the servers answer on
// threads of their own, so the test's context is run until a condition holds.

#include <chrono>
#include <functional>

#include <boost/asio/io_context.hpp>

#include "LumorraCore/testing/AsyncTesting.h"

namespace lumorra::testing {

inline void runUntil(boost::asio::io_context& io, const std::function<bool()>& done) {
    io.restart();
    while (!done()) io.run_one_for(std::chrono::milliseconds(5));
}

// Runs `op` to its end on `io` and answers its value (or throws its error).
template <class T>
T runToEnd(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    TestTask<T> task(io.get_executor(), std::move(op));
    runUntil(io, [&] { return task.done(); });
    if constexpr (std::is_void_v<T>) {
        if (task.error()) std::rethrow_exception(task.error());
    } else {
        return std::move(task.value());
    }
}

}  // namespace lumorra::testing
