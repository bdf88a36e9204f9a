#include "LumorraRemoteWebRTC/testing/rtc/RecordingMedia.h"

namespace lumorra::webrtc::rtc::testing {

bool RecordingVideoSource::pushFrame(const RtcVideoFrame& frame) {
    // A frame without data or with an empty size is refused and leaves no trace in the count.
    if (!frame.data || frame.width <= 0 || frame.height <= 0) return false;
    std::scoped_lock lock(mutex_);
    // Only the size is kept, not the pixels, so the record does not depend on how long the frame's
    // data lives.
    sizes_.emplace_back(frame.width, frame.height);
    return true;
}

std::uint64_t RecordingVideoSource::framesPushed() const {
    std::scoped_lock lock(mutex_);
    return sizes_.size();
}

std::vector<std::pair<int, int>> RecordingVideoSource::sizes() const {
    std::scoped_lock lock(mutex_);
    return sizes_;
}

bool RecordingMediaTrack::enabled() const {
    std::scoped_lock lock(mutex_);
    return enabled_;
}

void RecordingMediaTrack::setEnabled(bool enabled) {
    std::scoped_lock lock(mutex_);
    enabled_ = enabled;
}

// Takes renderers only on a remote video track. The track holds them weakly, so adding one does
// not keep it alive, and one added twice gets each frame twice.
bool RecordingMediaTrack::addVideoRenderer(std::weak_ptr<RtcVideoRenderer> renderer) {
    if (!remote_ || kind_ != RtcMediaKind::video) return false;
    std::scoped_lock lock(mutex_);
    videoRenderers_.push_back(std::move(renderer));
    return true;
}

bool RecordingMediaTrack::addAudioRenderer(std::weak_ptr<RtcAudioRenderer> renderer) {
    if (!remote_ || kind_ != RtcMediaKind::audio) return false;
    std::scoped_lock lock(mutex_);
    audioRenderers_.push_back(std::move(renderer));
    return true;
}

bool RecordingMediaTrack::setVolume(double volume) {
    // Written as a negated range so that NaN is refused as well, since each comparison with it is
    // false. Both 0 and 10 are accepted.
    if (!remote_ || kind_ != RtcMediaKind::audio || !(volume >= 0 && volume <= 10)) return false;
    std::scoped_lock lock(mutex_);
    volume_ = volume;
    return true;
}

double RecordingMediaTrack::volume() const {
    std::scoped_lock lock(mutex_);
    return volume_;
}

// A disabled track drops the frame. Otherwise the live renderers are collected as strong pointers
// under the lock and called after it is released, so a renderer may call back into this track
// without a deadlock and cannot be destroyed during its call.
void RecordingMediaTrack::fireFrame(const RtcDecodedVideoFrame& frame) {
    std::vector<std::shared_ptr<RtcVideoRenderer>> renderers;
    {
        std::scoped_lock lock(mutex_);
        if (!enabled_) return;
        for (const auto& weak : videoRenderers_)
            if (auto r = weak.lock()) renderers.push_back(std::move(r));
    }
    for (const auto& r : renderers) r->onFrame(frame);
}

// Works as fireFrame does, with the audio renderers: collect under the lock, call outside it.
void RecordingMediaTrack::fireAudio(const RtcAudioBuffer& buffer) {
    std::vector<std::shared_ptr<RtcAudioRenderer>> renderers;
    {
        std::scoped_lock lock(mutex_);
        if (!enabled_) return;
        for (const auto& weak : audioRenderers_)
            if (auto r = weak.lock()) renderers.push_back(std::move(r));
    }
    for (const auto& r : renderers) r->onAudio(buffer);
}

RtcRtpParameters RecordingRtpSender::parameters() const {
    std::scoped_lock lock(mutex_);
    return parameters_;
}

bool RecordingRtpSender::setParameters(const RtcRtpParameters& parameters) {
    std::scoped_lock lock(mutex_);
    // Recorded before the check, so parameterChanges() also shows the attempts that were refused.
    changes_.push_back(parameters);
    // Exactly one encoding is accepted. With none or two, the call fails even when the set result
    // is true, and parameters_ keeps its former value.
    if (!result_ || parameters.encodings.size() != 1) return false;
    parameters_ = parameters;
    return true;
}

std::string RecordingRtpSender::codecName() const {
    std::scoped_lock lock(mutex_);
    return codec_;
}

std::optional<std::int64_t> RecordingRtpSender::encoderTargetBps() const {
    std::scoped_lock lock(mutex_);
    return target_;
}

void RecordingRtpSender::setEncoderObserver(std::weak_ptr<RtcVideoEncoderObserver> observer) {
    std::scoped_lock lock(mutex_);
    observer_ = std::move(observer);
}

void RecordingRtpSender::setParametersResult(bool taken) {
    std::scoped_lock lock(mutex_);
    result_ = taken;
}

// Puts the parameters in place directly: no entry in the changes, no check of the encodings and no
// regard to the set result.
void RecordingRtpSender::setCurrentParameters(RtcRtpParameters parameters) {
    std::scoped_lock lock(mutex_);
    parameters_ = std::move(parameters);
}

void RecordingRtpSender::setCodecName(std::string name) {
    std::scoped_lock lock(mutex_);
    codec_ = std::move(name);
}

void RecordingRtpSender::setEncoderTarget(std::optional<std::int64_t> bps) {
    std::scoped_lock lock(mutex_);
    target_ = bps;
}

std::vector<RtcRtpParameters> RecordingRtpSender::parameterChanges() const {
    std::scoped_lock lock(mutex_);
    return changes_;
}

// Gives null when no observer was set or when it has been destroyed, as the sender holds it only
// weakly.
std::shared_ptr<RtcVideoEncoderObserver> RecordingRtpSender::encoderObserver() const {
    std::scoped_lock lock(mutex_);
    return observer_.lock();
}

// The sender carries the track passed in, while the receiver gets a new remote track of the same
// kind. That track is marked remote, which is what lets it take renderers and a volume.
RecordingRtpTransceiver::RecordingRtpTransceiver(RtcMediaKind kind, RtcTransceiverDirection direction,
                                                 std::shared_ptr<RtcMediaTrack> track)
    : kind_(kind),
      sender_(std::make_shared<RecordingRtpSender>(std::move(track))),
      receiver_(std::make_shared<RecordingRtpReceiver>(
          std::make_shared<RecordingMediaTrack>(kind, std::string("remote-") + toText(kind), true))),
      direction_(direction) {}

std::optional<std::string> RecordingRtpTransceiver::mid() const {
    std::scoped_lock lock(mutex_);
    return mid_;
}

RtcTransceiverDirection RecordingRtpTransceiver::direction() const {
    std::scoped_lock lock(mutex_);
    return direction_;
}

bool RecordingRtpTransceiver::setDirection(RtcTransceiverDirection direction, std::string* error) {
    std::scoped_lock lock(mutex_);
    // A refusal leaves the direction as it was and copies the reason out if the caller asked for
    // one. It stays in force until setDirectionRefusal is given nullopt.
    if (directionRefusal_) {
        if (error) *error = *directionRefusal_;
        return false;
    }
    direction_ = direction;
    return true;
}

bool RecordingRtpTransceiver::setCodecPreferences(const std::vector<RtcCodecCapability>& codecs, std::string* error) {
    std::scoped_lock lock(mutex_);
    // Preferences have a refusal of their own, so a test can let the direction through and still
    // refuse the codecs.
    if (preferencesRefusal_) {
        if (error) *error = *preferencesRefusal_;
        return false;
    }
    preferences_ = codecs;
    return true;
}

std::vector<RtcCodecCapability> RecordingRtpTransceiver::codecPreferences() const {
    std::scoped_lock lock(mutex_);
    return preferences_;
}

void RecordingRtpTransceiver::setDirectionRefusal(std::optional<std::string> reason) {
    std::scoped_lock lock(mutex_);
    directionRefusal_ = std::move(reason);
}

void RecordingRtpTransceiver::setCodecPreferencesRefusal(std::optional<std::string> reason) {
    std::scoped_lock lock(mutex_);
    preferencesRefusal_ = std::move(reason);
}

void RecordingRtpTransceiver::setMid(std::optional<std::string> mid) {
    std::scoped_lock lock(mutex_);
    mid_ = std::move(mid);
}

// The call is recorded whatever its outcome, for example as "setManualRenderingMode 1". The mode
// changes only when the set result is 0, which stands for success here.
int RecordingAudioDeviceModule::setManualRenderingMode(bool enabled) {
    std::scoped_lock lock(mutex_);
    calls_.push_back(std::string("setManualRenderingMode ") + (enabled ? "1" : "0"));
    if (manualResult_ == 0) manual_ = enabled;
    return manualResult_;
}

bool RecordingAudioDeviceModule::manualRenderingMode() const {
    std::scoped_lock lock(mutex_);
    return manual_;
}

// Accepts samples only in manual mode. The total counts the elements of the span, so two calls
// with 480 values each add 960; the values themselves are not kept.
bool RecordingAudioDeviceModule::renderCapturedAudio(std::span<const float> samples) {
    std::scoped_lock lock(mutex_);
    if (!manual_) return false;
    samples_ += samples.size();
    return true;
}

int RecordingAudioDeviceModule::stopPlayout() {
    std::scoped_lock lock(mutex_);
    calls_.push_back("stopPlayout");
    // With a result other than 0 the device goes on playing, as if the stop had failed.
    if (playoutResult_ == 0) playing_ = false;
    return playoutResult_;
}

// Leaves playing_ alone; only startPlayout turns it on.
int RecordingAudioDeviceModule::initPlayout() {
    std::scoped_lock lock(mutex_);
    calls_.push_back("initPlayout");
    return playoutResult_;
}

int RecordingAudioDeviceModule::startPlayout() {
    std::scoped_lock lock(mutex_);
    calls_.push_back("startPlayout");
    if (playoutResult_ == 0) playing_ = true;
    return playoutResult_;
}

bool RecordingAudioDeviceModule::playing() const {
    std::scoped_lock lock(mutex_);
    return playing_;
}

// The entries stand in the order of the calls, so a test can check a sequence such as stopPlayout,
// initPlayout, startPlayout.
std::vector<std::string> RecordingAudioDeviceModule::calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
}

std::uint64_t RecordingAudioDeviceModule::samplesRendered() const {
    std::scoped_lock lock(mutex_);
    return samples_;
}

void RecordingAudioDeviceModule::setManualRenderingResult(int result) {
    std::scoped_lock lock(mutex_);
    manualResult_ = result;
}

// One result serves stopPlayout, initPlayout and startPlayout alike. To let one succeed and the
// next fail, change it between the calls.
void RecordingAudioDeviceModule::setPlayoutResult(int result) {
    std::scoped_lock lock(mutex_);
    playoutResult_ = result;
}

}  // namespace lumorra::webrtc::rtc::testing
