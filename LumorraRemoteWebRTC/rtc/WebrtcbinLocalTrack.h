#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcMediaTrack.h"
#include "rtc/WebrtcbinVideoSource.h"

#include <atomic>
#include <memory>
#include <string>

namespace lumorra::webrtc::rtc {

// A track of this factory: screen video over a source, or system audio from the audio device module.
class WebrtcbinLocalTrack final : public RtcMediaTrack {
public:
    WebrtcbinLocalTrack(RtcMediaKind kind, std::string id, std::shared_ptr<WebrtcbinVideoSource> source)
        : kind_(kind), id_(std::move(id)), source_(std::move(source)) {}

    RtcMediaKind kind() const override { return kind_; }
    std::string id() const override { return id_; }
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    const std::shared_ptr<WebrtcbinVideoSource>& source() const { return source_; }

private:
    const RtcMediaKind kind_;
    const std::string id_;
    const std::shared_ptr<WebrtcbinVideoSource> source_;
    std::atomic<bool> enabled_{true};
};

}  // namespace lumorra::webrtc::rtc
