#pragma once

#include "LumorraCore/testing/ManualClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace lumorra::webrtc::testing {

// Moves a manual clock in small steps on a thread of its own for as long as it lives. For the end of a test
// whose connections close on that clock: a close whose channel resets go unanswered waits out its deadline
// there, and a wait still pending once the connections' context is gone would outlive its executor.
class MovingClock {
public:
    explicit MovingClock(lumorra::testing::ManualClock& clock,
                         std::chrono::milliseconds step = std::chrono::milliseconds(250))
        : thread_([this, &clock, step] {
              while (!stopping_) {
                  clock.advance(step);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~MovingClock() {
        stopping_ = true;
        thread_.join();
    }

    MovingClock(const MovingClock&) = delete;
    MovingClock& operator=(const MovingClock&) = delete;

private:
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace lumorra::webrtc::testing
