#pragma once

#include "LumorraRemoteWebRTC/audio/WebRTCAudioEvidence.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace lumorra::webrtc {

// The ring between system-audio capture and the audio engine's render thread. Storage is allocated once;
// overflow drops the oldest samples and underflow reads zeros, never stale samples. Every call is one short
// critical section that calls nothing out.
class WebRTCAudioBuffer {
public:
    // A capacity of 0 or below is a programming error and stops the process.
    explicit WebRTCAudioBuffer(std::int64_t capacity);

    // Stored and counted only while enabled; NaN and infinite samples are stored as 0.
    void write(std::span<const float> samples, bool nonSilent);
    // Fills every slot: the oldest stored samples first, then zeros (all zeros while disabled).
    void read(std::span<float> out);

    // Engine start: enabled and emptied. Engine or capture stop: emptied and disabled.
    void enableAndEmpty();
    void disableAndEmpty();

    WebRTCAudioEvidence written() const;
    bool enabled() const;
    std::int64_t count() const;
    std::int64_t capacity() const { return capacity_; }

private:
    mutable std::mutex lock_;
    const std::int64_t capacity_;
    const std::unique_ptr<float[]> samples_;
    std::int64_t head_ = 0;
    std::int64_t count_ = 0;
    bool enabled_ = true;
    WebRTCAudioEvidence written_;
};

}  // namespace lumorra::webrtc
