/*
 * Test doubles for the media side of the RTC interfaces; they carry no real media. Code under test
 * drives them through the overrides, while a test uses the extra methods to script answers, read
 * back what was recorded, and fire frames or audio at the renderers a track was given. A
 * transceiver keeps one sender and one receiver for its whole life, so a test can hold on to
 * either and script it at any time. Identity fields are const and read without a lock; each double
 * whose state changes has a mutex of its own.
 */
#pragma once

#include "LumorraRemoteWebRTC/rtc/RtcAudioDeviceModule.h"
#include "LumorraRemoteWebRTC/rtc/RtcRtpTransceiver.h"
#include "LumorraRemoteWebRTC/rtc/RtcVideoSource.h"

#include <mutex>
#include <vector>

// The media parts of the seam's recording double: they keep what they are given and answer what the test
// scripts.
namespace lumorra::webrtc::rtc::testing {

class RecordingVideoSource final : public RtcVideoSource {
public:
    bool pushFrame(const RtcVideoFrame& frame) override;
    std::uint64_t framesPushed() const override;
    // The sizes of the frames pushed, in order.
    std::vector<std::pair<int, int>> sizes() const;

private:
    mutable std::mutex mutex_;
    // The only record of pushes: there is no separate counter, so framesPushed() has nothing else
    // to draw on. Pixels are not kept, just one pair per frame.
    std::vector<std::pair<int, int>> sizes_;
};

// A local or remote track; renderers are kept and fired by the test.
class RecordingMediaTrack final : public RtcMediaTrack {
public:
    RecordingMediaTrack(RtcMediaKind kind, std::string id, bool remote = false)
        : kind_(kind), id_(std::move(id)), remote_(remote) {}

    RtcMediaKind kind() const override { return kind_; }
    std::string id() const override { return id_; }
    bool enabled() const override;
    void setEnabled(bool enabled) override;
    bool addVideoRenderer(std::weak_ptr<RtcVideoRenderer> renderer) override;
    bool addAudioRenderer(std::weak_ptr<RtcAudioRenderer> renderer) override;
    bool setVolume(double volume) override;
    double volume() const override;

    void fireFrame(const RtcDecodedVideoFrame& frame);
    void fireAudio(const RtcAudioBuffer& buffer);

private:
    const RtcMediaKind kind_;
    const std::string id_;
    const bool remote_;
    mutable std::mutex mutex_;
    bool enabled_ = true;
    double volume_ = 1.0;
    // Weak, so registering a renderer does not keep it alive. An entry must be locked before use
    // and gives null once its owner has let go.
    std::vector<std::weak_ptr<RtcVideoRenderer>> videoRenderers_;
    std::vector<std::weak_ptr<RtcAudioRenderer>> audioRenderers_;
};

class RecordingRtpSender final : public RtcRtpSender {
public:
    explicit RecordingRtpSender(std::shared_ptr<RtcMediaTrack> track) : track_(std::move(track)) {}

    std::shared_ptr<RtcMediaTrack> track() const override { return track_; }
    RtcRtpParameters parameters() const override;
    bool setParameters(const RtcRtpParameters& parameters) override;
    std::string codecName() const override;
    std::optional<std::int64_t> encoderTargetBps() const override;
    void setEncoderObserver(std::weak_ptr<RtcVideoEncoderObserver> observer) override;

    // Scripted (defaults: every parameter change taken, codec "H264", no target).
    void setParametersResult(bool taken);
    // What parameters() answers from now on, whatever setParameters would take.
    void setCurrentParameters(RtcRtpParameters parameters);
    void setCodecName(std::string name);
    void setEncoderTarget(std::optional<std::int64_t> bps);
    std::vector<RtcRtpParameters> parameterChanges() const;
    std::shared_ptr<RtcVideoEncoderObserver> encoderObserver() const;

private:
    const std::shared_ptr<RtcMediaTrack> track_;
    mutable std::mutex mutex_;
    // Starts with one default encoding instead of an empty list, so code that reads the
    // parameters, edits the first encoding and sets them again has an entry to work on.
    RtcRtpParameters parameters_{{RtcEncodingParameters{}}, std::nullopt};
    std::vector<RtcRtpParameters> changes_;
    bool result_ = true;
    std::string codec_ = "H264";
    std::optional<std::int64_t> target_;
    // Weak: the sender does not extend the observer's life, so encoderObserver() can give null
    // after one was set.
    std::weak_ptr<RtcVideoEncoderObserver> observer_;
};

class RecordingRtpReceiver final : public RtcRtpReceiver {
public:
    explicit RecordingRtpReceiver(std::shared_ptr<RecordingMediaTrack> track) : track_(std::move(track)) {}
    std::shared_ptr<RtcMediaTrack> track() const override { return track_; }
    // The same object as track(), in its concrete type, so a test can call fireFrame() or
    // fireAudio() on it without a cast.
    const std::shared_ptr<RecordingMediaTrack>& recordingTrack() const { return track_; }

private:
    const std::shared_ptr<RecordingMediaTrack> track_;
};

class RecordingRtpTransceiver final : public RtcRtpTransceiver {
public:
    // The track is taken as a plain RtcMediaTrack, which a RecordingRtpSender accepts as it is; a
    // RecordingRtpReceiver needs a RecordingMediaTrack.
    RecordingRtpTransceiver(RtcMediaKind kind, RtcTransceiverDirection direction, std::shared_ptr<RtcMediaTrack> track);

    RtcMediaKind mediaKind() const override { return kind_; }
    std::optional<std::string> mid() const override;
    RtcTransceiverDirection direction() const override;
    bool setDirection(RtcTransceiverDirection direction, std::string* error) override;
    bool setCodecPreferences(const std::vector<RtcCodecCapability>& codecs, std::string* error) override;
    std::vector<RtcCodecCapability> codecPreferences() const override;
    std::shared_ptr<RtcRtpSender> sender() const override { return sender_; }
    std::shared_ptr<RtcRtpReceiver> receiver() const override { return receiver_; }

    const std::shared_ptr<RecordingRtpSender>& recordingSender() const { return sender_; }
    const std::shared_ptr<RecordingRtpReceiver>& recordingReceiver() const { return receiver_; }
    // Scripted: a refusal reason for the next changes (none: taken), the mid.
    void setDirectionRefusal(std::optional<std::string> reason);
    void setCodecPreferencesRefusal(std::optional<std::string> reason);
    void setMid(std::optional<std::string> mid);

private:
    const RtcMediaKind kind_;
    const std::shared_ptr<RecordingRtpSender> sender_;
    const std::shared_ptr<RecordingRtpReceiver> receiver_;
    mutable std::mutex mutex_;
    RtcTransceiverDirection direction_;
    std::vector<RtcCodecCapability> preferences_;
    // Starts empty, as on a real transceiver that has not been negotiated yet.
    std::optional<std::string> mid_;
    std::optional<std::string> directionRefusal_;
    std::optional<std::string> preferencesRefusal_;
};

class RecordingAudioDeviceModule final : public RtcAudioDeviceModule {
public:
    int setManualRenderingMode(bool enabled) override;
    bool manualRenderingMode() const override;
    bool renderCapturedAudio(std::span<const float> samples) override;
    int stopPlayout() override;
    int initPlayout() override;
    int startPlayout() override;
    bool playing() const override;

    // Recorded calls ("setManualRenderingMode 1", "stopPlayout", ...) and the samples rendered.
    std::vector<std::string> calls() const;
    std::uint64_t samplesRendered() const;
    // Scripted results (default 0).
    void setManualRenderingResult(int result);
    void setPlayoutResult(int result);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    bool manual_ = false;
    // A new module counts as playing before anyone calls startPlayout(), so a test that needs it
    // idle has to stop it first.
    bool playing_ = true;
    std::uint64_t samples_ = 0;
    int manualResult_ = 0;
    // One value for playout as a whole, so the stop, init and start calls cannot be scripted apart
    // from each other.
    int playoutResult_ = 0;
};

}  // namespace lumorra::webrtc::rtc::testing
