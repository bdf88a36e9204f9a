#pragma once

#include <mutex>

namespace lumorra::webrtc {

// Folds many redraw requests into one pending redraw; safe from any thread.
class RenderInvalidationGate {
public:
    // True only for the first request since the last begin or reset: the caller then schedules a redraw.
    bool requestInvalidation() {
        std::scoped_lock hold(lock_);
        if (isScheduled_) return false;
        isScheduled_ = true;
        return true;
    }
    // The scheduled redraw begins: a request during it schedules one more.
    void beginInvalidation() {
        std::scoped_lock hold(lock_);
        isScheduled_ = false;
    }
    void reset() { beginInvalidation(); }

private:
    std::mutex lock_;
    bool isScheduled_ = false;
};

}  // namespace lumorra::webrtc
