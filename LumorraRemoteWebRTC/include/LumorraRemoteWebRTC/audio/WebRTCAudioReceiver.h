#pragma once

#include "LumorraRemoteWebRTC/audio/WebRTCAudioEvidence.h"
#include "LumorraRemoteWebRTC/rtc/RtcMediaTrack.h"

#include <functional>
#include <mutex>
#include <string_view>

namespace lumorra::webrtc {

// A renderer of the remote audio track that counts the decoded frames and the non-silent ones, and traces
// the first non-silent buffer once.
class WebRTCAudioReceiver final : public rtc::RtcAudioRenderer {
public:
    using Log = std::function<void(std::string_view)>;
    // Lines go to `log` (the media trace by default).
    explicit WebRTCAudioReceiver(Log log = {});

    void render(const rtc::RtcAudioBuffer& buffer);
    void onAudio(const rtc::RtcAudioBuffer& buffer) override { render(buffer); }

    WebRTCAudioEvidence received() const;

private:
    const Log log_;
    mutable std::mutex lock_;
    WebRTCAudioEvidence received_;
};

}  // namespace lumorra::webrtc
