#pragma once

// Driving a test's own context while other threads (a loopback server, a double's callback thread)
// bring about what it waits for.

#include "LumorraCore/testing/Eventually.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace lumorra::testing {

// Runs `io` until `done()`; a hang past `bound` fails the test. The context is restarted on every
// round, so work posted after it ran dry still runs.
inline void runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
                     std::chrono::steady_clock::duration bound = kHangBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(2));
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "gave up waiting";
            return;
        }
    }
}

}  // namespace lumorra::testing
