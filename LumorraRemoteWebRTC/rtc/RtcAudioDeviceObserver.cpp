#include "LumorraRemoteWebRTC/rtc/RtcAudioDeviceObserver.h"

#include <cmath>

namespace lumorra::webrtc::rtc {

std::optional<RtcAudioFormat> RtcAudioFormat::standard(double sampleRate, int channels) {
    if (!(std::isfinite(sampleRate) && sampleRate > 0) || channels <= 0) return std::nullopt;
    return RtcAudioFormat{sampleRate, channels};
}

}  // namespace lumorra::webrtc::rtc
