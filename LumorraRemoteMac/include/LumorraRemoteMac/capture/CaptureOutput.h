#pragma once

#include "LumorraPlatform/capture/CaptureStreamOutput.h"
#include "LumorraRemoteMac/capture/HostCaptureOutputEpoch.h"
#include "LumorraRemoteMac/capture/HostCapturedFrame.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace lumorra::host {

// The receiver a capture stream calls: it turns valid screen samples into frames for `handler`, drops
// samples of an output that was retired or retargeted meanwhile, calls the first-frame handler once
// after the first delivered frame, and passes the stream's stop on at most once. The epoch's lock and
// the output's own are never held together, and no callback runs under either.
class CaptureOutput final : public platform::CaptureStreamOutput, public platform::CaptureStreamDelegate {
public:
    using StopHandler = std::function<void(std::exception_ptr)>;

    CaptureOutput(HostDisplayGeometry display, HostFrameHandler handler, std::function<void()> firstFrameHandler,
                  StopHandler stopHandler);

    // Samples arrive on the queue the output was added to its stream with.
    void didOutputSample(const platform::CaptureSample& sample, platform::CaptureOutputType type) override;
    void didStopWithError(std::exception_ptr error) override;

    const std::shared_ptr<HostCaptureOutputEpoch>& epoch() const noexcept { return epoch_; }

    // Out of service: the epoch inactive, then the stop notification off. Samples and stops that still
    // come are dropped; detaching from the stream is the caller's part.
    void retire();
    void retarget(HostDisplayGeometry display) { epoch_->retarget(std::move(display)); }

    bool stopNotificationActive() const;
    void setStopNotificationActive(bool active);
    // Turns the stop notification off; true when it was still on (the caller now owns the stop).
    bool disarmStopNotification();

    // Runs between the sample path's two epoch checks, so a test can retarget there.
    void setBetweenEpochChecksForTesting(std::function<void()> hook) { betweenChecks_ = std::move(hook); }

private:
    std::shared_ptr<HostCaptureOutputEpoch> epoch_;
    HostFrameHandler handler_;
    StopHandler stopHandler_;
    mutable std::mutex lock_;
    bool stopNotificationActive_ = true;
    std::function<void()> firstFrameHandler_;
    std::function<void()> betweenChecks_;
};

}  // namespace lumorra::host
