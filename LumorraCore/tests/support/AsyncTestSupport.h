#pragma once

// Drives coroutines that talk to loopback servers from the test thread: the servers answer on
// threads of their own, so the test's context is run until a condition holds (runUntil, bounded: a
// hang fails the test).

#include <stdexcept>
#include <type_traits>

#include <boost/asio/io_context.hpp>

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/RunUntil.h"

namespace lumorra::testing {

// Runs `op` to its end on `io` and answers its value (or throws its error); an op still running at the
// bound fails the test and throws.
template <class T>
T runToEnd(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
    TestTask<T> task(io.get_executor(), std::move(op));
    runUntil(io, [&] { return task.done(); });
    if (!task.done()) throw std::logic_error("runToEnd: the operation had not ended at the bound");
    if constexpr (std::is_void_v<T>) {
        if (task.error()) std::rethrow_exception(task.error());
    } else {
        return std::move(task.value());
    }
}

}  // namespace lumorra::testing
