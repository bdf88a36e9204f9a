#include "LumorraRemoteWebRTC/testing/encoder/ScriptedVideoEncoder.h"

#include <algorithm>

namespace lumorra::testing {

using webrtc::VideoEncoderStatus::ok;

ScriptedVideoEncoder::ScriptedVideoEncoder(std::shared_ptr<VideoEncoderScript> script,
                                           std::shared_ptr<std::atomic<int>> open)
    : script_(std::move(script)), open_(std::move(open)) {
    ++*open_;
}

// An encoder destroyed without release() stays counted as open: that is the leak the count shows.
ScriptedVideoEncoder::~ScriptedVideoEncoder() = default;

void ScriptedVideoEncoder::setCallback(Callback callback) {
    std::lock_guard guard(lock_);
    callback_ = std::move(callback);
}

void ScriptedVideoEncoder::setDropCallback(DropCallback callback) {
    std::lock_guard guard(lock_);
    drop_ = std::move(callback);
}

int ScriptedVideoEncoder::startEncode(const webrtc::VideoEncoderSettings& settings, int numberOfCores) {
    std::lock_guard guard(lock_);
    record_.starts.push_back(settings);
    record_.cores.push_back(numberOfCores);
    return script_->startResult.load();
}

int ScriptedVideoEncoder::release() {
    std::lock_guard guard(lock_);
    ++record_.releases;
    if (counted_) --*open_;
    counted_ = false;
    return ok;
}

int ScriptedVideoEncoder::encode(const webrtc::VideoFrame& frame, const std::optional<std::string>&,
                                 const std::vector<int>& frameTypes) {
    Callback callback;
    DropCallback drop;
    {
        std::lock_guard guard(lock_);
        record_.frames.push_back(frame);
        record_.frameTypes.push_back(frameTypes);
        callback = callback_;
        drop = drop_;
    }
    const int result = script_->encodeResult.load();
    if (result != ok) return result;
    const auto rtp = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frame.timeStampNs) * 9 / 100000);
    if (script_->dropOnEncode.load()) {
        if (drop) drop(rtp);
    } else if (script_->outputOnEncode.load() && callback) {
        webrtc::EncodedImage image;
        image.bytes.assign(static_cast<std::size_t>(std::max(0, script_->outputBytes.load())), 0);
        const bool key = std::find(frameTypes.begin(), frameTypes.end(), webrtc::VideoFrameType::key) != frameTypes.end();
        image.frameType = key ? webrtc::VideoFrameType::key : webrtc::VideoFrameType::delta;
        image.rtpTimestamp = rtp;
        image.captureTimeMs = frame.timeStampNs / 1'000'000;
        callback(image);
    }
    return ok;
}

int ScriptedVideoEncoder::setBitrate(int, int) { return ok; }

bool ScriptedVideoEncoder::emit(const webrtc::EncodedImage& image) {
    Callback callback;
    {
        std::lock_guard guard(lock_);
        callback = callback_;
    }
    return callback ? callback(image) : false;
}

ScriptedVideoEncoder::Record ScriptedVideoEncoder::record() const {
    std::lock_guard guard(lock_);
    return record_;
}

ScriptedVideoEncoderFactory::ScriptedVideoEncoderFactory(std::vector<webrtc::VideoCodecInfo> codecs)
    : codecs_(std::move(codecs)) {}

std::unique_ptr<webrtc::VideoEncoder> ScriptedVideoEncoderFactory::createEncoder(const webrtc::VideoCodecInfo& codec) {
    std::lock_guard guard(lock_);
    requested_.push_back(codec.name);
    const bool listed = std::any_of(codecs_.begin(), codecs_.end(), [&](const auto& c) { return c.name == codec.name; });
    if (!listed || refuse.load()) return nullptr;
    auto encoder = std::make_unique<ScriptedVideoEncoder>(script, open_);
    encoders_.push_back(encoder.get());
    return encoder;
}

std::vector<std::string> ScriptedVideoEncoderFactory::requested() const {
    std::lock_guard guard(lock_);
    return requested_;
}

std::vector<ScriptedVideoEncoder*> ScriptedVideoEncoderFactory::encoders() const {
    std::lock_guard guard(lock_);
    return encoders_;
}

}  // namespace lumorra::testing
