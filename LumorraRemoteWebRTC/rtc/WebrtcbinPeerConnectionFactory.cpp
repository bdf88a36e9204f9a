#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"

#include "rtc/WebrtcbinPeerConnection.h"

namespace lumorra::webrtc::rtc {

WebrtcbinPeerConnectionFactory::WebrtcbinPeerConnectionFactory(RtcPeerConnectionFactoryOptions options)
    : options_(std::move(options)) {}

std::shared_ptr<RtcPeerConnection> WebrtcbinPeerConnectionFactory::create(
    const WebRTCIceConfiguration& configuration, std::weak_ptr<RtcPeerConnectionObserver> observer,
    core::asio::any_io_executor executor) {
    return WebrtcbinPeerConnection::make(configuration, options_, std::move(observer), std::move(executor));
}

}  // namespace lumorra::webrtc::rtc
