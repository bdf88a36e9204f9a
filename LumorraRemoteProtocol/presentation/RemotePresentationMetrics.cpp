#include "LumorraRemoteProtocol/presentation/RemotePresentationMetrics.h"

#include <algorithm>
#include <cmath>

namespace lumorra::protocol {

void RemotePresentationMetrics::presented(std::uint64_t version, double at) {
    if (version <= lastVersion_ || !std::isfinite(at) || at < startedAt_ || (lastFrameAt_ && at < *lastFrameAt_)) {
        return;
    }
    if (!firstFrameMs_) firstFrameMs_ = (at - startedAt_) * 1000;
    if (lastFrameAt_) {
        const double gap = (at - *lastFrameAt_) * 1000;
        maximumGapMs_ = std::max(maximumGapMs_, gap);
        openIntervalGapMs_ = std::max(openIntervalGapMs_, gap);
    }
    lastVersion_ = version;
    lastFrameAt_ = at;
    ++frameCount_;
}

std::optional<double> RemotePresentationMetrics::sample(double at) {
    if (!std::isfinite(at) || at <= sampledAt_) return std::nullopt;
    if (!firstFrameMs_) {
        sampledAt_ = at;
        sampledCount_ = frameCount_;
        return std::nullopt;
    }
    // A stall still going on is reported in the interval that ends with it.
    const double sinceLastFrameMs = std::max(at - lastFrameAt_.value_or(at), 0.0) * 1000;
    intervalMaximumGapMs_ = std::max(openIntervalGapMs_, sinceLastFrameMs);
    openIntervalGapMs_ = 0;
    const double framesPerSecond = static_cast<double>(frameCount_ - sampledCount_) / (at - sampledAt_);
    sampledAt_ = at;
    sampledCount_ = frameCount_;
    return framesPerSecond;
}

}  // namespace lumorra::protocol
