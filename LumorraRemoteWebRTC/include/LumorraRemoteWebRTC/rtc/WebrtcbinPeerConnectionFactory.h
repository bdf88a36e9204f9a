#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"

namespace lumorra::webrtc::rtc {

// Peer connections on GStreamer's webrtcbin, one pipeline each.
class WebrtcbinPeerConnectionFactory final : public RtcPeerConnectionFactory {
public:
    explicit WebrtcbinPeerConnectionFactory(RtcPeerConnectionFactoryOptions options = {});

    std::shared_ptr<RtcPeerConnection> create(const WebRTCIceConfiguration& configuration,
                                              std::weak_ptr<RtcPeerConnectionObserver> observer,
                                              core::asio::any_io_executor executor) override;

    const RtcPeerConnectionFactoryOptions& options() const { return options_; }

private:
    RtcPeerConnectionFactoryOptions options_;
};

}  // namespace lumorra::webrtc::rtc
