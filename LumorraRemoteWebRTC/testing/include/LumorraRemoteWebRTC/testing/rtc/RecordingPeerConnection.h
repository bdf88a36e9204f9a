#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcPeerConnectionFactory.h"
#include "LumorraRemoteWebRTC/testing/rtc/RecordingMedia.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumorra::webrtc::rtc::testing {

// A thread of the double's own. Everything the double reports leaves from it and is then handed to the
// connection's executor, the road webrtcbin's callbacks take.
class RecordingCallbackThread {
public:
    RecordingCallbackThread();
    ~RecordingCallbackThread();

    void post(std::function<void()> work);
    // Returns once everything posted so far has been handed over (while held: once nothing runs).
    void drain();
    // While held, what is posted waits; a test makes a report arrive late with it.
    void hold(bool held);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool held_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// A data channel that records what is sent and reports what a test fires.
class RecordingDataChannel final : public RtcDataChannel {
public:
    RecordingDataChannel(std::string label, RtcDataChannelInit init, core::asio::any_io_executor executor,
                         std::shared_ptr<RecordingCallbackThread> thread, std::weak_ptr<RtcDataChannelObserver> observer);

    std::string label() const override { return label_; }
    bool ordered() const override { return init_.ordered; }
    int maxRetransmits() const override { return init_.maxRetransmits; }
    RtcDataChannelInit options() const override { return init_; }
    RtcDataChannelState readyState() const override;
    std::uint64_t bufferedAmount() const override;
    std::uint64_t bufferedAmountLowThreshold() const override;
    void setBufferedAmountLowThreshold(std::uint64_t bytes) override;
    void setObserver(std::weak_ptr<RtcDataChannelObserver> observer) override;
    bool sendData(std::span<const std::uint8_t> data) override;
    bool sendText(const std::string& text) override;
    void close() override;

    // Recorded.
    std::vector<std::vector<std::uint8_t>> sentData() const;
    std::vector<std::string> sentText() const;
    int closeCalls() const;
    // Scripted.
    void setSendResult(bool accepted);
    void setBufferedAmount(std::uint64_t bytes);
    // Fired from the double's thread; the ready state follows fireState.
    void fireState(RtcDataChannelState state);
    void fireMessage(std::vector<std::uint8_t> data, bool isBinary);
    void fireBufferedAmountLow();

private:
    struct Shared {
        std::mutex mutex;
        std::weak_ptr<RtcDataChannelObserver> observer;
    };
    template <class Call>
    void fire(Call call);

    const std::string label_;
    const RtcDataChannelInit init_;
    core::asio::any_io_executor executor_;
    std::shared_ptr<RecordingCallbackThread> thread_;
    std::shared_ptr<Shared> shared_;
    mutable std::mutex mutex_;
    RtcDataChannelState state_ = RtcDataChannelState::connecting;
    std::uint64_t buffered_ = 0;
    std::uint64_t lowThreshold_ = 0;
    bool sendResult_ = true;
    std::vector<std::vector<std::uint8_t>> sentData_;
    std::vector<std::string> sentText_;
    int closeCalls_ = 0;
};

// A peer connection that records every call, answers with scripted results and reports, on demand, what the
// framework would. It never simulates a network.
class RecordingPeerConnection final : public RtcPeerConnection {
public:
    RecordingPeerConnection(WebRTCIceConfiguration configuration, std::weak_ptr<RtcPeerConnectionObserver> observer,
                            core::asio::any_io_executor executor);

    bool start() override;
    void createOffer(RtcDescriptionCompletion completion) override;
    void createAnswer(RtcDescriptionCompletion completion) override;
    void setLocalDescription(const RtcSessionDescription& description, RtcCompletion completion) override;
    void setRemoteDescription(const RtcSessionDescription& description, RtcCompletion completion) override;
    void addIceCandidate(const RtcIceCandidate& candidate) override;
    void addIceCandidateCompleting(const RtcIceCandidate& candidate, RtcCompletion completion) override;
    bool setConfiguration(const WebRTCIceConfiguration& configuration) override;
    std::shared_ptr<RtcDataChannel> createDataChannel(const std::string& label, const RtcDataChannelInit& init,
                                                      std::weak_ptr<RtcDataChannelObserver> observer) override;
    void statistics(RtcStatsCompletion completion) override;
    std::shared_ptr<RtcRtpTransceiver> addTransceiver(std::shared_ptr<RtcMediaTrack> track,
                                                      RtcTransceiverDirection direction) override;
    std::shared_ptr<RtcRtpTransceiver> addTransceiver(RtcMediaKind kind, RtcTransceiverDirection direction) override;
    std::vector<std::shared_ptr<RtcRtpTransceiver>> transceivers() const override;
    void setBitrateBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps,
                          std::int64_t maximumBps) override;
    std::optional<std::int64_t> rateEstimateBps() const override;
    bool startRtcEventLog(const std::filesystem::path& path, std::int64_t maxBytes) override;
    void stopRtcEventLog() override;
    // Recorded as "restartIce"; answers setRestartIceResult (default: restarted).
    bool restartIce() override;
    RtcSignalingState signalingState() const override;
    RtcIceConnectionState iceConnectionState() const override;
    RtcIceGatheringState iceGatheringState() const override;
    RtcPeerConnectionState connectionState() const override;
    void close() override;

    // Recorded: one line per call ("createOffer", "setRemoteDescription answer", "addIceCandidate 0 candidate:..",
    // "createDataChannel control ordered=1 maxRetransmits=-1", ...), and the values passed.
    std::vector<std::string> calls() const;
    WebRTCIceConfiguration configuration() const;
    std::vector<RtcSessionDescription> localDescriptions() const;
    std::vector<RtcSessionDescription> remoteDescriptions() const;
    std::vector<RtcIceCandidate> remoteCandidates() const;
    std::vector<std::shared_ptr<RecordingDataChannel>> createdChannels() const;
    // "addTransceiver video sendOnly track=screen", "addTransceiver audio recvOnly",
    // "setBitrateBounds 300000 - 16000000" ("-": no current value) are recorded too.
    std::vector<std::shared_ptr<RecordingRtpTransceiver>> addedTransceivers() const;

    // Scripted results (defaults: a started connection, an offer and an answer of one data line, every
    // description and configuration taken, an empty report, every channel made).
    void setStartResult(bool started);
    void setOfferResult(std::optional<RtcSessionDescription> offer, std::optional<std::string> error = std::nullopt);
    void setAnswerResult(std::optional<RtcSessionDescription> answer, std::optional<std::string> error = std::nullopt);
    void setLocalDescriptionError(std::optional<std::string> error);
    void setRemoteDescriptionError(std::optional<std::string> error);
    // The verdict addIceCandidateCompleting reports (default: taken).
    void setAddCandidateError(std::optional<std::string> error);
    void setConfigurationResult(bool taken);
    void setRestartIceResult(bool restarted);
    void setStatistics(std::vector<RtcStatsEntry> entries);
    void setCreateDataChannelFails(bool fails);
    void setAddTransceiverFails(bool fails);
    void setRateEstimate(std::optional<std::int64_t> bps);
    // "startRtcEventLog <path> <maxBytes>" answers this (default: not started).
    void setRtcEventLogStarts(bool starts);
    // Candidates (by their text) that addIceCandidateCompleting refuses, before the error set above.
    void setRejectedCandidates(std::vector<std::string> candidates);

    // Fired from the double's thread; the state getters follow what was fired.
    void fireNegotiationNeeded();
    void fireSignalingState(RtcSignalingState state);
    void fireIceConnectionState(RtcIceConnectionState state);
    void fireIceGatheringState(RtcIceGatheringState state);
    void fireConnectionState(RtcPeerConnectionState state);
    void fireIceCandidate(RtcIceCandidate candidate);
    void fireSelectedCandidatePair(RtcCandidatePair pair);
    std::shared_ptr<RecordingDataChannel> fireDataChannel(const std::string& label, RtcDataChannelInit init);
    void fireError(std::string message);
    // The other side's media on a transceiver this connection has.
    void fireTrack(std::shared_ptr<RecordingRtpTransceiver> transceiver);

    // Returns once everything fired or completed so far has been handed to the executor.
    void drain();
    // Holds (true) or lets go (false) every report of the double until then.
    void holdReports(bool held);

private:
    template <class Call>
    void fire(Call call);
    void record(std::string line);

    core::asio::any_io_executor executor_;
    std::weak_ptr<RtcPeerConnectionObserver> observer_;
    std::shared_ptr<RecordingCallbackThread> thread_;
    std::shared_ptr<std::atomic<bool>> closed_;

    mutable std::mutex mutex_;
    WebRTCIceConfiguration configuration_;
    std::vector<std::string> calls_;
    std::vector<RtcSessionDescription> localDescriptions_;
    std::vector<RtcSessionDescription> remoteDescriptions_;
    std::vector<RtcIceCandidate> remoteCandidates_;
    std::vector<std::shared_ptr<RecordingDataChannel>> createdChannels_;
    bool startResult_ = true;
    std::optional<RtcSessionDescription> offer_;
    std::optional<std::string> offerError_;
    std::optional<RtcSessionDescription> answer_;
    std::optional<std::string> answerError_;
    std::optional<std::string> localError_;
    std::optional<std::string> remoteError_;
    std::optional<std::string> candidateError_;
    bool configurationResult_ = true;
    bool restartIceResult_ = true;
    std::vector<RtcStatsEntry> statistics_;
    bool createChannelFails_ = false;
    std::vector<std::shared_ptr<RecordingRtpTransceiver>> transceivers_;
    bool addTransceiverFails_ = false;
    std::optional<std::int64_t> rateEstimate_;
    bool rtcEventLogStarts_ = false;
    RtcSignalingState signaling_ = RtcSignalingState::stable;
    RtcIceConnectionState iceConnection_ = RtcIceConnectionState::newState;
    RtcIceGatheringState iceGathering_ = RtcIceGatheringState::newState;
    RtcPeerConnectionState connection_ = RtcPeerConnectionState::newState;
    std::vector<std::string> rejectedCandidates_;
};

// Hands out recording connections and keeps them for the test.
class RecordingPeerConnectionFactory final : public RtcPeerConnectionFactory {
public:
    std::shared_ptr<RtcPeerConnection> create(const WebRTCIceConfiguration& configuration,
                                              std::weak_ptr<RtcPeerConnectionObserver> observer,
                                              core::asio::any_io_executor executor) override;

    std::shared_ptr<RtcVideoSource> createVideoSource() override;
    std::shared_ptr<RtcMediaTrack> createVideoTrack(std::shared_ptr<RtcVideoSource> source, std::string id) override;
    std::shared_ptr<RtcMediaTrack> createAudioTrack(std::string id) override;
    std::vector<RtcCodecCapability> senderCapabilities(RtcMediaKind kind) const override;
    std::vector<RtcCodecCapability> receiverCapabilities(RtcMediaKind kind) const override;
    std::shared_ptr<RtcAudioDeviceModule> audioDeviceModule() override { return audioDevice_; }

    void setCreateFails(bool fails);
    // Connections made from now on answer start() with this (default: started).
    void setConnectionsStart(bool start);
    // Connections made from now on start their RTC event log (default: they do not).
    void setRtcEventLogStarts(bool starts);
    std::vector<std::shared_ptr<RecordingPeerConnection>> connections() const;
    // Waits until every connection made so far has handed its queued callbacks to their executors.
    void drain() const;
    const std::shared_ptr<RecordingAudioDeviceModule>& recordingAudioDevice() const { return audioDevice_; }
    // Scripted (default: H.264 and VP8 for video, Opus for audio, both ways).
    void setCapabilities(RtcMediaKind kind, std::vector<RtcCodecCapability> codecs);

private:
    mutable std::mutex mutex_;
    bool createFails_ = false;
    bool connectionsStart_ = true;
    bool rtcEventLogStarts_ = false;
    std::shared_ptr<RecordingAudioDeviceModule> audioDevice_ = std::make_shared<RecordingAudioDeviceModule>();
    std::map<RtcMediaKind, std::vector<RtcCodecCapability>> capabilities_{
        {RtcMediaKind::video,
         {{RtcMediaKind::video, "H264", 90000, std::nullopt, {{"packetization-mode", "1"}}},
          {RtcMediaKind::video, "VP8", 90000, std::nullopt, {}}}},
        {RtcMediaKind::audio, {{RtcMediaKind::audio, "opus", 48000, 2, {}}}}};
    std::vector<std::shared_ptr<RecordingPeerConnection>> connections_;
};

}  // namespace lumorra::webrtc::rtc::testing
