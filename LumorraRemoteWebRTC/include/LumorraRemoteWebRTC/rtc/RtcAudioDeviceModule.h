#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcAudioDeviceObserver.h"
#include "LumorraRemoteWebRTC/rtc/RtcMediaTypes.h"

#include <cstdint>
#include <memory>
#include <span>

namespace lumorra::webrtc::rtc {

// The audio device module of a factory: no sound device is used. Captured system audio is rendered into the
// send lines by hand (manual rendering); remote audio goes to the tracks' renderers only. Results follow the
// framework's convention: 0 is success.
class RtcAudioDeviceModule {
public:
    virtual ~RtcAudioDeviceModule() = default;

    // 0 when the system-audio send line (48 kHz PCM → Opus → RTP) can be built here; -1 otherwise.
    virtual int setManualRenderingMode(bool enabled) = 0;
    virtual bool manualRenderingMode() const = 0;
    // Mono 48 kHz samples into every system-audio send line; false outside manual rendering.
    virtual bool renderCapturedAudio(std::span<const float> samples) = 0;

    // Stop, init and start restart the remote audio lines' delivery; 0 on success.
    virtual int stopPlayout() = 0;
    virtual int initPlayout() = 0;
    virtual int startPlayout() = 0;
    virtual bool playing() const = 0;

    // Told of the engine's life: it starts when a system-audio send line goes to playing and stops when the
    // line leaves it; while it runs, the line's render thread pulls 10 ms from the installed source node.
    virtual void setObserver(std::weak_ptr<RtcAudioDeviceObserver> observer) {}
};

}  // namespace lumorra::webrtc::rtc
