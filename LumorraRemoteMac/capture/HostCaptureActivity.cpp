/*
 * Keeps the frame and preparation figures of one capture run under a single lock. begin resets
 * them and returns a new epoch, which record and recordPreparation must present, so late calls
 * from an earlier run change nothing.
 */
#include "LumorraRemoteMac/capture/HostCaptureActivity.h"

namespace lumorra::host {

HostCaptureActivity::HostCaptureActivity(core::Clock& clock, core::Random& random)
    : clock_(clock), random_(random), epoch_(core::Uuid::random(random)) {}

core::Uuid HostCaptureActivity::begin() {
    std::scoped_lock lock(lock_);
    epoch_ = core::Uuid::random(random_);
    active_ = true;
    frames_ = 0;
    // Starts the clock at begin, so a wait for the first frame is measured from there.
    lastFrameAt_ = clock_.continuous();
    preparationSamples_ = 0;
    preparationTotalMs_ = 0;
    preparationMaxMs_ = 0;
    return epoch_;
}

bool HostCaptureActivity::record(const core::Uuid& epoch) {
    std::scoped_lock lock(lock_);
    if (!active_ || epoch != epoch_) return false;
    lastFrameAt_ = clock_.continuous();
    ++frames_;
    return true;
}

void HostCaptureActivity::recordPreparation(double milliseconds, const core::Uuid& epoch) {
    std::scoped_lock lock(lock_);
    if (!active_ || epoch != epoch_) return;
    ++preparationSamples_;
    preparationTotalMs_ += milliseconds;
    if (milliseconds >= preparationMaxMs_) preparationMaxMs_ = milliseconds;
}

// Moves the last frame time to now without counting a frame.
void HostCaptureActivity::postponeLiveness() {
    std::scoped_lock lock(lock_);
    if (active_) lastFrameAt_ = clock_.continuous();
}

void HostCaptureActivity::clear() {
    std::scoped_lock lock(lock_);
    // The epoch stays, but record refuses it while inactive. The preparation figures remain
    // readable until the next begin.
    active_ = false;
    lastFrameAt_.reset();
    frames_ = 0;
}

HostCaptureActivity::Snapshot HostCaptureActivity::snapshot() const {
    std::scoped_lock lock(lock_);
    return {lastFrameAt_, frames_, preparationSamples_, preparationTotalMs_, preparationMaxMs_};
}

bool HostCaptureActivity::isCurrent(const core::Uuid& epoch) const {
    std::scoped_lock lock(lock_);
    return active_ && epoch == epoch_;
}

}  // namespace lumorra::host
