#pragma once

#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "LumorraCore/async/Asio.h"

namespace lumorra::testing {

// Runs the coroutine to its end on a context of its own; its value, or its error thrown.
template <class T>
T runAlone(core::asio::awaitable<T> task) {
    boost::asio::io_context io;
    std::future<T> future = core::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return future.get();
}

}  // namespace lumorra::testing
