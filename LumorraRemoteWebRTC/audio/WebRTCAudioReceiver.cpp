/*
 * Counts the remote audio frames handed to render() and how many of them came in buffers with
 * audible sound. The scan runs outside the lock, which covers only the totals shared with
 * received(). The first audible buffer also produces one log line.
 */
#include "LumorraRemoteWebRTC/audio/WebRTCAudioReceiver.h"

#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lumorra::webrtc {

namespace {

// Channel 0 of interleaved samples; the scan stops at the first sample above the threshold.
template <typename T, typename Loud>
bool anyLoud(const rtc::RtcAudioBuffer& buffer, Loud loud) {
    // The caller must have ruled out a channel count of zero, since it is a divisor on the next
    // line.
    const std::size_t channels = static_cast<std::size_t>(buffer.channels);
    const std::size_t available = buffer.data.size() / (sizeof(T) * channels);
    // The stated frame count is limited to what the data holds, so a short buffer is not read past
    // its end.
    const std::size_t n = std::min(buffer.frames, available);
    for (std::size_t i = 0; i < n; ++i) {
        T sample;
        // Copied bytewise because the data need not be aligned for T.
        std::memcpy(&sample, buffer.data.data() + i * channels * sizeof(T), sizeof(T));
        if (loud(sample)) return true;
    }
    return false;
}

bool nonSilent(const rtc::RtcAudioBuffer& buffer) {
    if (buffer.channels <= 0) return false;
    if (buffer.format == rtc::RtcAudioSampleFormat::float32)
        return anyLoud<float>(buffer, [](float s) { return std::fabs(s) > 0.001f; });
    // Formats other than float32 are read as 16-bit integers. The limit 32 out of 32768 is about
    // 0.001, close to the float threshold.
    return anyLoud<std::int16_t>(buffer, [](std::int16_t s) { return std::abs(static_cast<int>(s)) > 32; });
}

}  // namespace

WebRTCAudioReceiver::WebRTCAudioReceiver(Log log)
    : log_(log ? std::move(log) : Log([](std::string_view line) { WebRTCDiag::log(line); })) {}

void WebRTCAudioReceiver::render(const rtc::RtcAudioBuffer& buffer) {
    const bool loud = nonSilent(buffer);
    const auto frames = static_cast<std::int64_t>(buffer.frames);
    bool first = false;
    {
        std::scoped_lock lock(lock_);
        // Decided before the total grows and under the same lock, so of several concurrent calls
        // only one can be first. The log callback runs after the lock is released and may
        // therefore call received().
        first = loud && received_.nonSilentFrames == 0;
        received_.frames += frames;
        if (loud) received_.nonSilentFrames += frames;
    }
    if (first) log_("remote audio decoded non-silent samples");
}

WebRTCAudioEvidence WebRTCAudioReceiver::received() const {
    std::scoped_lock lock(lock_);
    return received_;
}

}  // namespace lumorra::webrtc
