#pragma once

#include "LumorraPlatform/media/PixelBufferAllocator.h"
#include "LumorraRemoteMac/capture/HostCapturedFrame.h"
#include "LumorraRemoteMac/capture/HostReplayBufferPool.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace lumorra::host {

// A private copy of the latest accepted frame, re-delivered by the pacer on a static screen. The copy
// is made outside the hold's lock (a slow copy never blocks replays); a revision that every reset
// advances tells a finished copy that the hold was reset meanwhile. When a copy cannot be made the
// hold forgets its frame, so an outdated picture is never replayed.
//
// Lock order: the pacer's lock, then the hold's (replays); the hold's, then the capture activity's
// (isCurrent). The pool's lock is never taken under the hold's.
class HostReplayFrameHold {
public:
    static constexpr std::int64_t poolCapacity = 4;

    explicit HostReplayFrameHold(std::shared_ptr<platform::PixelBufferAllocator> allocator =
                                     platform::PixelBufferAllocator::heap());

    HostReplayFrameHold(const HostReplayFrameHold&) = delete;
    HostReplayFrameHold& operator=(const HostReplayFrameHold&) = delete;

    // Copies the frame's picture and holds it, unless the hold was reset meanwhile or isCurrent(),
    // asked under the hold's lock, says the frame no longer belongs to the running capture.
    void consider(const HostCapturedFrame& frame, const std::function<bool()>& isCurrent);
    // The held frame, advanced by max(step, 1) ns (wrapping) and turned into a replay (no new content),
    // or none when nothing is held.
    std::optional<HostCapturedFrame> snapshotAndBump(std::int64_t step);
    void reset();

    std::optional<HostCapturedFrame> held() const;
    std::uint64_t revision() const;

private:
    mutable std::mutex lock_;
    std::optional<HostCapturedFrame> frame_;
    HostReplayBufferPool pool_;
    std::uint64_t revision_ = 0;
};

}  // namespace lumorra::host
