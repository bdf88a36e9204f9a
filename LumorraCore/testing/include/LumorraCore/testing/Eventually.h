#pragma once

#include <chrono>
#include <thread>

namespace lumorra::testing {

// How long a multi-threaded test waits for an outcome that other threads bring about. It is no
// expectation of speed: a loaded machine under ThreadSanitizer stays far below it, and it is only
// there so that a hang fails the test (inside ctest's own time-out) instead of stalling it.
inline constexpr std::chrono::seconds kHangBound{240};

// Checks `done()` on the calling thread every few milliseconds until it holds or `bound` has
// passed; answers the last done(). For outcomes that nothing signals (a frame a server saw, a
// close code); prefer waiting on a promise or a condition variable where the outcome can signal.
template <class Done>
bool eventually(Done done, std::chrono::steady_clock::duration bound = kHangBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace lumorra::testing
