/*
 * Hands frames to a consumer one at a time on a strand, keeping only the newest waiting one and
 * counting those it replaces. submit fills a slot under the lock and posts drain when none is
 * scheduled; drain goes on until both slots are empty. A priority frame has its own slot, so later
 * ordinary frames can't push it out.
 */
#include "LumorraRemoteWebRTC/video/LatestFramePump.h"

#include <boost/asio/post.hpp>

namespace lumorra::webrtc::detail {

LatestFramePumpCore::LatestFramePumpCore(std::string label, core::asio::any_io_executor executor, Consumer consumer)
    : label_(std::move(label)), queue_(core::asio::make_strand(std::move(executor))), consumer_(std::move(consumer)) {}

std::int64_t LatestFramePumpCore::submit(std::unique_ptr<PumpBox> frame, bool priority) {
    bool startDrain = false;
    std::int64_t submitted = 0;
    // Replaced frames die after the lock is released: a frame's destructor may do real work.
    std::unique_ptr<PumpBox> replaced;
    std::unique_ptr<PumpBox> evicted;
    {
        std::scoped_lock lock(lock_);
        submitted = ++submitted_;
        if (priority) {
            if (priorityLatest_) ++dropped_;
            replaced = std::exchange(priorityLatest_, std::move(frame));
            // A waiting ordinary frame is older than this priority frame, so it is dropped rather
            // than consumed after it.
            if (latest_) {
                ++dropped_;
                evicted = std::move(latest_);
            }
        } else {
            if (latest_) ++dropped_;
            replaced = std::exchange(latest_, std::move(frame));
        }
        if (!workerScheduled_) {
            workerScheduled_ = true;
            startDrain = true;
        }
    }
    if (startDrain) {
        // The weak pointer lets the pump be destroyed while a drain is still queued.
        core::asio::post(queue_, [weak = weak_from_this()] { drain(weak); });
    }
    return submitted;
}

void LatestFramePumpCore::drain(const std::weak_ptr<LatestFramePumpCore>& weak) {
    for (;;) {
        const auto self = weak.lock();
        if (!self) return;
        std::unique_ptr<PumpBox> frame;
        {
            std::scoped_lock lock(self->lock_);
            if (self->priorityLatest_) {
                frame = std::move(self->priorityLatest_);
            } else if (self->latest_) {
                frame = std::move(self->latest_);
            } else {
                // Cleared under the same lock that found both slots empty, so a submit is either
                // seen here or posts a new drain.
                self->workerScheduled_ = false;
                return;
            }
        }
        // Runs unlocked, so submit can go on replacing waiting frames meanwhile.
        self->consumer_(*frame);
    }
}

std::int64_t LatestFramePumpCore::dropped() const {
    std::scoped_lock lock(lock_);
    return dropped_;
}

std::int64_t LatestFramePumpCore::submitted() const {
    std::scoped_lock lock(lock_);
    return submitted_;
}

}  // namespace lumorra::webrtc::detail
