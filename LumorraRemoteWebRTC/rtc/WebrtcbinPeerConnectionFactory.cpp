/*
 * Makes the webrtcbin connections, video sources and local tracks and hands them out behind the
 * Rtc interfaces. One audio device module is made along with the factory and shared by the
 * connections it creates. The capability queries check that GStreamer is ready before they look at
 * codecs.
 */
#include "LumorraRemoteWebRTC/rtc/WebrtcbinPeerConnectionFactory.h"

#include "rtc/WebrtcbinAudioDeviceModule.h"
#include "rtc/WebrtcbinLocalTrack.h"
#include "rtc/WebrtcbinVideoSource.h"
#include "rtc/WebrtcbinPeerConnection.h"
#include "rtc/WebrtcbinRestartablePeerConnection.h"

namespace lumorra::webrtc::rtc {

WebrtcbinPeerConnectionFactory::WebrtcbinPeerConnectionFactory(RtcPeerConnectionFactoryOptions options)
    : options_(std::move(options)), audioDevice_(std::make_shared<WebrtcbinAudioDeviceModule>()) {}

std::shared_ptr<RtcPeerConnection> WebrtcbinPeerConnectionFactory::create(
    const WebRTCIceConfiguration& configuration, std::weak_ptr<RtcPeerConnectionObserver> observer,
    core::asio::any_io_executor executor) {
    // The cast is unchecked and relies on the constructor, which makes audioDevice_ as a
    // WebrtcbinAudioDeviceModule; storing a module of another class there would make it undefined
    // behaviour.
    return WebrtcbinRestartablePeerConnection::make(configuration, options_, std::move(observer), std::move(executor),
                                                    std::static_pointer_cast<WebrtcbinAudioDeviceModule>(audioDevice_));
}

std::shared_ptr<RtcVideoSource> WebrtcbinPeerConnectionFactory::createVideoSource() {
    return std::make_shared<WebrtcbinVideoSource>();
}

std::shared_ptr<RtcMediaTrack> WebrtcbinPeerConnectionFactory::createVideoTrack(std::shared_ptr<RtcVideoSource> source,
                                                                                std::string id) {
    auto own = std::dynamic_pointer_cast<WebrtcbinVideoSource>(source);
    // A null source, or one of another class, fails the cast and gives a null track, so the caller
    // has to test the result.
    if (!own) return nullptr;
    return std::make_shared<WebrtcbinLocalTrack>(RtcMediaKind::video, std::move(id), std::move(own));
}

std::shared_ptr<RtcMediaTrack> WebrtcbinPeerConnectionFactory::createAudioTrack(std::string id) {
    return std::make_shared<WebrtcbinLocalTrack>(RtcMediaKind::audio, std::move(id), nullptr);
}

std::vector<RtcCodecCapability> WebrtcbinPeerConnectionFactory::senderCapabilities(RtcMediaKind kind) const {
    // While GStreamer is not ready the answer is an empty list, not an error.
    if (!WebrtcbinPeerConnection::gstreamerReady()) return {};
    return webrtcbinSenderCapabilities(kind);
}

std::vector<RtcCodecCapability> WebrtcbinPeerConnectionFactory::receiverCapabilities(RtcMediaKind kind) const {
    if (!WebrtcbinPeerConnection::gstreamerReady()) return {};
    return webrtcbinReceiverCapabilities(kind);
}

std::shared_ptr<RtcAudioDeviceModule> WebrtcbinPeerConnectionFactory::audioDeviceModule() { return audioDevice_; }

}  // namespace lumorra::webrtc::rtc
