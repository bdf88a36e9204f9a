#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/rtc/RtcRtpTransceiver.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSource.h"

#include <memory>
#include <mutex>

namespace lumorra::webrtc {

// Kept by the engine beside its video source: the factory and source an outgoing line is rebuilt from,
// and the sender, filled in once the outgoing video transceiver exists.
class OutgoingVideoRetarget {
public:
    OutgoingVideoRetarget(std::shared_ptr<rtc::RtcPeerConnectionFactory> factory,
                          std::shared_ptr<WebRTCVideoSource> videoSource)
        : factory_(std::move(factory)), videoSource_(std::move(videoSource)) {}

    const std::shared_ptr<rtc::RtcPeerConnectionFactory>& factory() const noexcept { return factory_; }
    const std::shared_ptr<WebRTCVideoSource>& videoSource() const noexcept { return videoSource_; }

    std::shared_ptr<rtc::RtcRtpSender> sender() const {
        std::scoped_lock hold(lock_);
        return sender_;
    }
    void setSender(std::shared_ptr<rtc::RtcRtpSender> sender) {
        std::scoped_lock hold(lock_);
        sender_ = std::move(sender);
    }

private:
    const std::shared_ptr<rtc::RtcPeerConnectionFactory> factory_;
    const std::shared_ptr<WebRTCVideoSource> videoSource_;
    mutable std::mutex lock_;
    std::shared_ptr<rtc::RtcRtpSender> sender_;
};

}  // namespace lumorra::webrtc
