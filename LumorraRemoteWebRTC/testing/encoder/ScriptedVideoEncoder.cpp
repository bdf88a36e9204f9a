/*
 * Simulates video encoders that follow a shared script and record every call. The factory hands
 * one script to all its encoders but gives each its own state, which it also keeps, so records
 * remain readable after an encoder is gone. encode turns a frame into a drop notice, an image or
 * nothing; the factory's emit can also deliver an image directly. Where both locks are needed, the
 * factory's is taken before the state's.
 */
#include "LumorraRemoteWebRTC/testing/encoder/ScriptedVideoEncoder.h"

#include <algorithm>

namespace lumorra::testing {

using webrtc::VideoEncoderStatus::ok;

ScriptedVideoEncoder::ScriptedVideoEncoder(std::shared_ptr<VideoEncoderScript> script, std::shared_ptr<State> state)
    : script_(std::move(script)), state_(std::move(state)) {}

void ScriptedVideoEncoder::setCallback(Callback callback) {
    std::lock_guard guard(state_->lock);
    state_->callback = std::move(callback);
}

void ScriptedVideoEncoder::setDropCallback(DropCallback callback) {
    std::lock_guard guard(state_->lock);
    state_->drop = std::move(callback);
}

int ScriptedVideoEncoder::startEncode(const webrtc::VideoEncoderSettings& settings, int numberOfCores) {
    std::lock_guard guard(state_->lock);
    state_->record.starts.push_back(settings);
    state_->record.cores.push_back(numberOfCores);
    return script_->startResult.load();
}

int ScriptedVideoEncoder::release() {
    std::lock_guard guard(state_->lock);
    ++state_->record.releases;
    // The callback stays stored, so the factory's emit can still reach it after a release.
    state_->record.open = false;
    return ok;
}

int ScriptedVideoEncoder::encode(const webrtc::VideoFrame& frame, const std::optional<std::string>&,
                                 const std::vector<int>& frameTypes) {
    // The script is read before the frame is recorded: a test that sees the frame taken and then changes the
    // script must not change what this call does.
    const int result = script_->encodeResult.load();
    const bool dropsInstead = script_->dropOnEncode.load();
    const bool outputs = script_->outputOnEncode.load();
    const int outputBytes = script_->outputBytes.load();
    Callback callback;
    DropCallback drop;
    {
        std::lock_guard guard(state_->lock);
        state_->record.frames.push_back(frame);
        state_->record.frameTypes.push_back(frameTypes);
        callback = state_->callback;
        drop = state_->drop;
    }
    // The frame is already recorded at this point, so a failing encode still shows up in the
    // record.
    if (result != ok) return result;
    // Converts nanoseconds to the 90 kHz RTP clock: 1,000,000,000 ns * 9 / 100000 = 90000 ticks.
    // Multiplying first keeps the fraction, and the cast to 32 bits wraps as RTP timestamps do.
    const auto rtp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frame.timeStampNs) * 9 / 100000);
    // A drop takes precedence over output, so with both scripted no image is sent.
    if (dropsInstead) {
        if (drop) drop(rtp);
    } else if (outputs && callback) {
        webrtc::EncodedImage image;
        // A negative size counts as 0; the payload is all zero bytes.
        image.bytes.assign(static_cast<std::size_t>(std::max(0, outputBytes)), 0);
        // One key entry among the frame types is enough; an empty list gives a delta frame.
        const bool key =
            std::find(frameTypes.begin(), frameTypes.end(), webrtc::VideoFrameType::key) != frameTypes.end();
        image.frameType = key ? webrtc::VideoFrameType::key : webrtc::VideoFrameType::delta;
        image.rtpTimestamp = rtp;
        image.captureTimeMs = frame.timeStampNs / 1'000'000;
        callback(image);
    }
    return ok;
}

int ScriptedVideoEncoder::setBitrate(int kbps, int framerate) {
    std::lock_guard guard(state_->lock);
    state_->record.bitrates.emplace_back(kbps, framerate);
    return ok;
}

ScriptedVideoEncoderFactory::ScriptedVideoEncoderFactory(std::vector<webrtc::VideoCodecInfo> codecs)
    : codecs_(std::move(codecs)) {}

std::unique_ptr<webrtc::VideoEncoder> ScriptedVideoEncoderFactory::createEncoder(const webrtc::VideoCodecInfo& codec) {
    std::lock_guard guard(lock_);
    // Recorded before the checks, so refused requests are listed too.
    requested_.push_back(codec.name);
    const bool listed =
        std::any_of(codecs_.begin(), codecs_.end(), [&](const auto& entry) { return entry.name == codec.name; });
    if (!listed || refuse.load()) return nullptr;
    auto state = std::make_shared<ScriptedVideoEncoder::State>();
    // Only encoders really made get a state. If the first request is refused and the second
    // succeeds, requested_ has two entries and the encoder has index 0.
    states_.push_back(state);
    return std::make_unique<ScriptedVideoEncoder>(script, std::move(state));
}

int ScriptedVideoEncoderFactory::openEncoders() const {
    std::lock_guard guard(lock_);
    int open = 0;
    for (const auto& state : states_) {
        std::lock_guard inner(state->lock);
        open += state->record.open ? 1 : 0;
    }
    return open;
}

std::vector<std::string> ScriptedVideoEncoderFactory::requested() const {
    std::lock_guard guard(lock_);
    return requested_;
}

std::vector<ScriptedVideoEncoderRecord> ScriptedVideoEncoderFactory::records() const {
    std::lock_guard guard(lock_);
    std::vector<ScriptedVideoEncoderRecord> records;
    for (const auto& state : states_) {
        std::lock_guard inner(state->lock);
        records.push_back(state->record);
    }
    return records;
}

// The index counts created encoders in order. The result is false for an index out of range or
// without a callback, otherwise it is the callback's own answer.
bool ScriptedVideoEncoderFactory::emit(std::size_t index, const webrtc::EncodedImage& image) {
    webrtc::VideoEncoder::Callback callback;
    {
        std::lock_guard guard(lock_);
        if (index >= states_.size()) return false;
        std::lock_guard inner(states_[index]->lock);
        callback = states_[index]->callback;
    }
    // Called with both locks released, so the callback may call back into the encoder or the
    // factory.
    return callback ? callback(image) : false;
}

}  // namespace lumorra::testing
