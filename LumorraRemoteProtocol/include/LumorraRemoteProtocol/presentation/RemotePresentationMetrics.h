#pragma once

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// Measures presentation on the receiving side: the time to the first frame, the frames shown, the
// longest pause over the whole run and per sampling interval, and the frame rate between samples.
// Times are seconds on one clock of the caller's choice; reported durations are milliseconds.
class RemotePresentationMetrics {
public:
    explicit RemotePresentationMetrics(double startedAt) : sampledAt_(startedAt), startedAt_(startedAt) {}

    // Ignored unless the version is above the last one (so version 0 never counts) and `at` is
    // finite and neither before the start nor before the last frame.
    void presented(std::uint64_t version, double at);
    // Closes the sampling interval and returns its frames per second; absent before the first frame
    // (the interval start still moves) and for a time that is not finite or not after the last sample.
    std::optional<double> sample(double at);

    const std::optional<double>& firstFrameMs() const noexcept { return firstFrameMs_; }
    std::int64_t frameCount() const noexcept { return frameCount_; }
    double maximumGapMs() const noexcept { return maximumGapMs_; }
    // The longest gap of the last closed interval, the time since the last frame at sampling included.
    double intervalMaximumGapMs() const noexcept { return intervalMaximumGapMs_; }

    bool operator==(const RemotePresentationMetrics&) const = default;

private:
    std::optional<double> firstFrameMs_;
    std::int64_t frameCount_ = 0;
    double maximumGapMs_ = 0;
    double intervalMaximumGapMs_ = 0;
    double openIntervalGapMs_ = 0;
    std::uint64_t lastVersion_ = 0;
    std::optional<double> lastFrameAt_;
    std::int64_t sampledCount_ = 0;
    double sampledAt_;
    double startedAt_;
};

}  // namespace lumorra::protocol
