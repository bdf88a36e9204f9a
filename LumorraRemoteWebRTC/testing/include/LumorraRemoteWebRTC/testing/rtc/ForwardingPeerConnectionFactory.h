#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::webrtc::rtc::testing {

// Hands every call to `inner`; a test's wrapper overrides only what it watches or changes.
class ForwardingPeerConnectionFactory : public RtcPeerConnectionFactory {
public:
    explicit ForwardingPeerConnectionFactory(std::shared_ptr<RtcPeerConnectionFactory> inner) : inner_(std::move(inner)) {}

    std::shared_ptr<RtcPeerConnection> create(const WebRTCIceConfiguration& configuration,
                                              std::weak_ptr<RtcPeerConnectionObserver> observer,
                                              core::asio::any_io_executor executor) override {
        return inner_->create(configuration, std::move(observer), std::move(executor));
    }
    std::shared_ptr<RtcPeerConnection> createVerified(const WebRTCIceConfiguration& configuration,
                                                      std::shared_ptr<RtcCertificateVerifier> verifier,
                                                      std::weak_ptr<RtcPeerConnectionObserver> observer,
                                                      core::asio::any_io_executor executor) override {
        return inner_->createVerified(configuration, std::move(verifier), std::move(observer), std::move(executor));
    }
    std::shared_ptr<RtcVideoSource> createVideoSource() override { return inner_->createVideoSource(); }
    std::shared_ptr<RtcMediaTrack> createVideoTrack(std::shared_ptr<RtcVideoSource> source, std::string id) override {
        return inner_->createVideoTrack(std::move(source), std::move(id));
    }
    std::shared_ptr<RtcMediaTrack> createAudioTrack(std::string id) override {
        return inner_->createAudioTrack(std::move(id));
    }
    std::vector<RtcCodecCapability> senderCapabilities(RtcMediaKind kind) const override {
        return inner_->senderCapabilities(kind);
    }
    std::vector<RtcCodecCapability> receiverCapabilities(RtcMediaKind kind) const override {
        return inner_->receiverCapabilities(kind);
    }
    std::shared_ptr<RtcAudioDeviceModule> audioDeviceModule() override { return inner_->audioDeviceModule(); }

protected:
    const std::shared_ptr<RtcPeerConnectionFactory>& inner() const { return inner_; }

private:
    std::shared_ptr<RtcPeerConnectionFactory> inner_;
};

}  // namespace lumorra::webrtc::rtc::testing
