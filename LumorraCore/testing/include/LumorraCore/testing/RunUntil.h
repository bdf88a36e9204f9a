#pragma once

// Driving a test's own context while other threads (a loopback server, a double's callback thread)
// bring about what it waits for. A wait that gives up fails the test fatally: a test that cannot go on
// without what it waited for stops there with ASSERT_NO_FATAL_FAILURE(runUntil(...)), instead of acting
// on what never came.

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/ManualClock.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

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
            FAIL() << "gave up waiting";
        }
    }
}

// Runs `io` until `done()`, moving `clock` on by `step` every round: for a wait on the manual clock whose
// start the test cannot see (a grace period that begins once a child has ended). A hang past `bound`
// fails the test.
inline void runAdvancingUntil(boost::asio::io_context& io, ManualClock& clock, const std::function<bool()>& done,
                              core::Duration step = std::chrono::milliseconds(10),
                              std::chrono::steady_clock::duration bound = kHangBound) {
    runUntil(io, [&] {
        if (done()) return true;
        clock.advance(step);
        return false;
    }, bound);
}

// Runs the clock's contexts until idle, then gives the runtime's worker context real time for the
// sockets served by other threads, until `done()`; a hang past `bound` fails the test.
inline void pumpUntil(core::Runtime& runtime, ManualClock& clock, const std::function<bool()>& done,
                      std::chrono::steady_clock::duration bound = kHangBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        clock.runUntilIdle();
        if (done()) return;
        if (std::chrono::steady_clock::now() > deadline) {
            FAIL() << "gave up waiting";
        }
        runtime.workerContext().restart();
        runtime.workerContext().run_one_for(std::chrono::milliseconds(2));
    }
}

// Like pumpUntil, for a wait on several outcomes: `pending()` names those still to come, and is empty once
// none is left; a hang past `bound` fails the test naming them.
inline void pumpWhilePending(core::Runtime& runtime, ManualClock& clock, const std::function<std::string()>& pending,
                             std::chrono::steady_clock::duration bound = kHangBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        clock.runUntilIdle();
        const std::string left = pending();
        if (left.empty()) return;
        if (std::chrono::steady_clock::now() > deadline) {
            FAIL() << "gave up waiting for " << left;
        }
        runtime.workerContext().restart();
        runtime.workerContext().run_one_for(std::chrono::milliseconds(2));
    }
}

}  // namespace lumorra::testing
