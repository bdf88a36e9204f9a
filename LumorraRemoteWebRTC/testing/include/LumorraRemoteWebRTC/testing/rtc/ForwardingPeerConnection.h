#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcDataChannel.h"
#include "LumorraRemoteWebRTC/rtc/RtcPeerConnection.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumorra::webrtc::rtc::testing {

// Hands every call to `inner`; a test's wrapper overrides only what it watches or changes.
class ForwardingPeerConnection : public RtcPeerConnection {
public:
    explicit ForwardingPeerConnection(std::shared_ptr<RtcPeerConnection> inner) : inner_(std::move(inner)) {}

    bool start() override { return inner_->start(); }
    void createOffer(RtcDescriptionCompletion completion) override { inner_->createOffer(std::move(completion)); }
    void createAnswer(RtcDescriptionCompletion completion) override { inner_->createAnswer(std::move(completion)); }
    void setLocalDescription(const RtcSessionDescription& description, RtcCompletion completion) override {
        inner_->setLocalDescription(description, std::move(completion));
    }
    void setRemoteDescription(const RtcSessionDescription& description, RtcCompletion completion) override {
        inner_->setRemoteDescription(description, std::move(completion));
    }
    void addIceCandidate(const RtcIceCandidate& candidate) override { inner_->addIceCandidate(candidate); }
    void addIceCandidateCompleting(const RtcIceCandidate& candidate, RtcCompletion completion) override {
        inner_->addIceCandidateCompleting(candidate, std::move(completion));
    }
    bool setConfiguration(const WebRTCIceConfiguration& configuration) override {
        return inner_->setConfiguration(configuration);
    }
    std::shared_ptr<RtcDataChannel> createDataChannel(const std::string& label, const RtcDataChannelInit& init,
                                                      std::weak_ptr<RtcDataChannelObserver> observer) override {
        return inner_->createDataChannel(label, init, std::move(observer));
    }
    void statistics(RtcStatsCompletion completion) override { inner_->statistics(std::move(completion)); }
    std::shared_ptr<RtcRtpTransceiver> addTransceiver(std::shared_ptr<RtcMediaTrack> track,
                                                      RtcTransceiverDirection direction) override {
        return inner_->addTransceiver(std::move(track), direction);
    }
    std::shared_ptr<RtcRtpTransceiver> addTransceiver(RtcMediaKind kind, RtcTransceiverDirection direction) override {
        return inner_->addTransceiver(kind, direction);
    }
    std::vector<std::shared_ptr<RtcRtpTransceiver>> transceivers() const override { return inner_->transceivers(); }
    void setBitrateBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps,
                          std::int64_t maximumBps) override {
        inner_->setBitrateBounds(minimumBps, currentBps, maximumBps);
    }
    std::optional<std::int64_t> rateEstimateBps() const override { return inner_->rateEstimateBps(); }
    bool startRtcEventLog(const std::filesystem::path& path, std::int64_t maxBytes) override {
        return inner_->startRtcEventLog(path, maxBytes);
    }
    void stopRtcEventLog() override { inner_->stopRtcEventLog(); }
    bool restartIce() override { return inner_->restartIce(); }
    RtcSignalingState signalingState() const override { return inner_->signalingState(); }
    RtcIceConnectionState iceConnectionState() const override { return inner_->iceConnectionState(); }
    RtcIceGatheringState iceGatheringState() const override { return inner_->iceGatheringState(); }
    RtcPeerConnectionState connectionState() const override { return inner_->connectionState(); }
    std::optional<std::vector<std::uint8_t>> remoteCertificate() const override { return inner_->remoteCertificate(); }
    void close() override { inner_->close(); }
    void closeAndReport(RtcCloseCompletion completion) override { inner_->closeAndReport(std::move(completion)); }

protected:
    const std::shared_ptr<RtcPeerConnection>& inner() const { return inner_; }

private:
    std::shared_ptr<RtcPeerConnection> inner_;
};

// The same for one data channel.
class ForwardingDataChannel : public RtcDataChannel {
public:
    explicit ForwardingDataChannel(std::shared_ptr<RtcDataChannel> inner) : inner_(std::move(inner)) {}

    std::string label() const override { return inner_->label(); }
    bool ordered() const override { return inner_->ordered(); }
    int maxRetransmits() const override { return inner_->maxRetransmits(); }
    RtcDataChannelInit options() const override { return inner_->options(); }
    RtcDataChannelState readyState() const override { return inner_->readyState(); }
    std::uint64_t bufferedAmount() const override { return inner_->bufferedAmount(); }
    std::uint64_t bufferedAmountLowThreshold() const override { return inner_->bufferedAmountLowThreshold(); }
    void setBufferedAmountLowThreshold(std::uint64_t bytes) override { inner_->setBufferedAmountLowThreshold(bytes); }
    void setObserver(std::weak_ptr<RtcDataChannelObserver> observer) override { inner_->setObserver(std::move(observer)); }
    bool sendData(std::span<const std::uint8_t> data) override { return inner_->sendData(data); }
    bool sendText(const std::string& text) override { return inner_->sendText(text); }
    void close() override { inner_->close(); }

protected:
    const std::shared_ptr<RtcDataChannel>& inner() const { return inner_; }

private:
    std::shared_ptr<RtcDataChannel> inner_;
};

}  // namespace lumorra::webrtc::rtc::testing
