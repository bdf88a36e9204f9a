#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteWebRTC/peer/WebRTCIceConfiguration.h"
#include "LumorraRemoteWebRTC/rtc/RtcAudioDeviceModule.h"
#include "LumorraRemoteWebRTC/rtc/RtcCertificateVerifier.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"
#include "LumorraRemoteWebRTC/rtc/RtcVideoSource.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {
class VideoEncoderFactory;
class VideoDecoderFactory;
}

namespace lumorra::webrtc::rtc {

// How a factory gathers local candidates.
struct RtcPeerConnectionFactoryOptions {
    // Leaves tunnel, WireGuard and point-to-point interfaces out of the addresses ICE gathers on.
    bool ignoreVpnAdapters = false;
    // The exact addresses to gather on (tests: 127.0.0.1); none means the interfaces' own.
    std::optional<std::vector<std::string>> localAddresses;
    // ICE over TCP, as the configuration's TCP candidate policy asks by default.
    bool iceTcp = true;
    // How long the receive side's jitter buffer holds media (webrtcbin's own default is 200 ms).
    unsigned receiveLatencyMs = 40;
    // The session's video encoders (the marking wrapper's factory). When set, H.264 lines encode the frames
    // a source captures (`RtcVideoSource::captureFrame`) with them, one encoder thread per line, in place
    // of the x264enc element.
    std::shared_ptr<VideoEncoderFactory> videoEncoders;
    // The session's video decoders (the diagnostic wrapper's factory). When set, H.264 receive lines
    // depayload into one of them, in place of the avdec_h264 element, and their renderers get its frames
    // (`RtcVideoRenderer::onVideoFrame`) on the decoder's thread.
    std::shared_ptr<VideoDecoderFactory> videoDecoders;
    // Where the connections' event logs write their files (the blocking pool); without it no event log
    // starts.
    core::asio::any_io_executor eventLogPool;
    // The clock of the connections' own deadlines (a close's wait for its channels, a line's start
    // back-off); null: the default clock.
    core::Clock* clock = nullptr;

    bool operator==(const RtcPeerConnectionFactoryOptions&) const = default;
};

class RtcPeerConnectionFactory {
public:
    virtual ~RtcPeerConnectionFactory() = default;

    // A connection made from `WebRTCIceConfiguration::make`'s value. Observer calls and completions run on
    // `executor` (give a strand when the context has several threads); the observer is held weakly. Null when
    // the framework could not build it.
    virtual std::shared_ptr<RtcPeerConnection> create(const WebRTCIceConfiguration& configuration,
                                                      std::weak_ptr<RtcPeerConnectionObserver> observer,
                                                      core::asio::any_io_executor executor) = 0;
    // The same, with the other side's certificate checked by `verifier` before the connection is trusted.
    // Null where the framework cannot hand the certificate over (webrtcbin has no hook for it): a caller
    // that asked for verification never gets an unverified connection.
    virtual std::shared_ptr<RtcPeerConnection> createVerified(const WebRTCIceConfiguration& configuration,
                                                              std::shared_ptr<RtcCertificateVerifier> verifier,
                                                              std::weak_ptr<RtcPeerConnectionObserver> observer,
                                                              core::asio::any_io_executor executor) {
        return nullptr;
    }

    // Media of this factory's connections. A screen-cast source and the tracks over it and over the audio
    // device module's system audio; null where the framework has none.
    virtual std::shared_ptr<RtcVideoSource> createVideoSource() { return nullptr; }
    virtual std::shared_ptr<RtcMediaTrack> createVideoTrack(std::shared_ptr<RtcVideoSource> source, std::string id) {
        return nullptr;
    }
    virtual std::shared_ptr<RtcMediaTrack> createAudioTrack(std::string id) { return nullptr; }
    // What this machine's framework can send and receive, in its order of preference.
    virtual std::vector<RtcCodecCapability> senderCapabilities(RtcMediaKind kind) const { return {}; }
    virtual std::vector<RtcCodecCapability> receiverCapabilities(RtcMediaKind kind) const { return {}; }
    // Shared by every connection of the factory; null where there is none.
    virtual std::shared_ptr<RtcAudioDeviceModule> audioDeviceModule() { return nullptr; }
};

}  // namespace lumorra::webrtc::rtc
