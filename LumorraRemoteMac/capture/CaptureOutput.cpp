/*
 * Passes usable screen samples on to a frame handler and reports a stop once for each time the
 * notification is armed. A sample is admitted by the epoch, checked and then confirmed, so one
 * that was overtaken by a retarget or a retire is dropped. The lock guards the first-frame handler
 * and the stop flag, and the handlers are called outside it, so they can call back into this
 * object without a deadlock.
 */
#include "LumorraRemoteMac/capture/CaptureOutput.h"

#include "LumorraRemoteMac/capture/HostCaptureContentEvidence.h"

#include <cmath>
#include <utility>

namespace lumorra::host {

namespace {

// The presentation time in whole nanoseconds (fraction cut); none for a time that is not finite, is
// negative, or lies beyond the 64-bit range.
std::optional<std::int64_t> timestampNs(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
    const double nanoseconds = seconds * 1'000'000'000.0;
    // The bound is 2^63, the first double past the 64-bit range, where the cast would be
    // undefined.
    if (nanoseconds >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(nanoseconds);
}

}  // namespace

CaptureOutput::CaptureOutput(HostDisplayGeometry display, HostFrameHandler handler,
                             std::function<void()> firstFrameHandler, StopHandler stopHandler)
    : epoch_(std::make_shared<HostCaptureOutputEpoch>(std::move(display))),
      handler_(std::move(handler)),
      stopHandler_(std::move(stopHandler)),
      firstFrameHandler_(std::move(firstFrameHandler)) {}

void CaptureOutput::didOutputSample(const platform::CaptureSample& sample, platform::CaptureOutputType type) {
    const auto ticket = epoch_->admit();
    if (!ticket) return;
    if (type != platform::CaptureOutputType::screen) return;
    if (!sample.isValid || !sample.dataReady || !sample.imageBuffer) return;
    const auto timestamp = timestampNs(sample.presentationSeconds);
    if (!timestamp) return;
    if (betweenChecks_) betweenChecks_();
    // Comes after the checks, so an unusable sample does not mark the epoch as having delivered a
    // frame.
    if (!epoch_->confirm(*ticket)) return;

    if (handler_) {
        handler_(HostCapturedFrame{sample.imageBuffer, *timestamp, ticket->display,
                                   HostCaptureContentEvidence::hasNewContent(sample), false});
    }
    std::function<void()> firstFrame;
    {
        std::scoped_lock hold(lock_);
        // Taken out under the lock, so it runs for the first delivered frame and not again, even
        // if two samples arrive at once.
        firstFrame = std::exchange(firstFrameHandler_, nullptr);
    }
    if (firstFrame) firstFrame();
}

void CaptureOutput::didStopWithError(std::exception_ptr error) {
    {
        std::scoped_lock hold(lock_);
        if (!stopNotificationActive_) return;
        stopNotificationActive_ = false;
    }
    if (stopHandler_) stopHandler_(std::move(error));
}

void CaptureOutput::retire() {
    // Stops later confirmations; a sample already confirmed can still reach the handler.
    epoch_->deactivate();
    std::scoped_lock hold(lock_);
    stopNotificationActive_ = false;
}

bool CaptureOutput::stopNotificationActive() const {
    std::scoped_lock hold(lock_);
    return stopNotificationActive_;
}

void CaptureOutput::setStopNotificationActive(bool active) {
    std::scoped_lock hold(lock_);
    stopNotificationActive_ = active;
}

// Tests and clears in one step, so either this caller or didStopWithError gets to act on a stop,
// not both.
bool CaptureOutput::disarmStopNotification() {
    std::scoped_lock hold(lock_);
    return std::exchange(stopNotificationActive_, false);
}

}  // namespace lumorra::host
