/*
 * Keeps a bitrate estimate that follows the loss in receiver reports: it grows by 8 percent below
 * 2 percent loss, holds from 2 to 10 percent, and shrinks by half the loss fraction above that. A
 * mutex guards the estimate, bounds and report count.
 */
#include "LumorraRemoteWebRTC/rtc/RtcRateEstimator.h"

#include <algorithm>
#include <cmath>

namespace lumorra::webrtc::rtc {

void RtcRateEstimator::setBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps,
                                 std::int64_t maximumBps) {
    minimumBps = std::max<std::int64_t>(0, minimumBps);
    // std::clamp needs its low end not to exceed its high end, so a smaller maximum is raised to
    // the minimum.
    maximumBps = std::max(minimumBps, maximumBps);
    std::scoped_lock lock(mutex_);
    bounds_ = {minimumBps, maximumBps};
    if (currentBps) estimate_ = static_cast<double>(*currentBps);
    estimate_ = std::clamp(estimate_, static_cast<double>(minimumBps), static_cast<double>(maximumBps));
}

void RtcRateEstimator::onReceiverReport(double lossFraction) {
    // NaN would fail both loss comparisons yet still be counted as a report.
    if (std::isnan(lossFraction)) return;
    const double loss = std::clamp(lossFraction, 0.0, 1.0);
    std::scoped_lock lock(mutex_);
    ++reports_;
    if (loss < 0.02)
        estimate_ *= 1.08;
    else if (loss > 0.10)
        estimate_ *= 1.0 - 0.5 * loss;
    estimate_ = std::clamp(estimate_, static_cast<double>(bounds_.minimumBps), static_cast<double>(bounds_.maximumBps));
}

std::int64_t RtcRateEstimator::estimateBps() const {
    std::scoped_lock lock(mutex_);
    return static_cast<std::int64_t>(std::llround(estimate_));
}

RtcBitrateBounds RtcRateEstimator::bounds() const {
    std::scoped_lock lock(mutex_);
    return bounds_;
}

std::uint64_t RtcRateEstimator::reports() const {
    std::scoped_lock lock(mutex_);
    return reports_;
}

}  // namespace lumorra::webrtc::rtc
