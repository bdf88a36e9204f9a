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
    std::shared_ptr<RtcVideoSource> createVideoSource() override;
    std::shared_ptr<RtcMediaTrack> createVideoTrack(std::shared_ptr<RtcVideoSource> source, std::string id) override;
    std::shared_ptr<RtcMediaTrack> createAudioTrack(std::string id) override;
    std::vector<RtcCodecCapability> senderCapabilities(RtcMediaKind kind) const override;
    std::vector<RtcCodecCapability> receiverCapabilities(RtcMediaKind kind) const override;
    std::shared_ptr<RtcAudioDeviceModule> audioDeviceModule() override;

    const RtcPeerConnectionFactoryOptions& options() const { return options_; }

private:
    RtcPeerConnectionFactoryOptions options_;
    std::shared_ptr<RtcAudioDeviceModule> audioDevice_;
};

}  // namespace lumorra::webrtc::rtc
