#pragma once

#include "LumorraRemoteWebRTC/decoder/VideoDecoderFactory.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumorra::testing {

// What one scripted decoder was asked and what it answers; outlives the decoder.
struct ScriptedVideoDecoderState {
    std::mutex lock;
    webrtc::VideoDecoder::Callback callback;
    int startResult = 0;
    // Answers of the coming decode calls, in order; 0 once they run out.
    std::deque<int> decodeResults;
    std::vector<int> starts;
    std::vector<webrtc::EncodedImage> images;
    std::vector<bool> missingFrames;
    int releases = 0;
    // Runs inside release(), before it returns.
    std::function<void()> onRelease;

    // Hands `frame` to the callback set, on the calling thread, as a decoder's output.
    void emit(const webrtc::VideoFrame& frame);
};

class ScriptedVideoDecoder final : public webrtc::VideoDecoder {
public:
    explicit ScriptedVideoDecoder(std::shared_ptr<ScriptedVideoDecoderState> state) : state_(std::move(state)) {}

    void setCallback(Callback callback) override;
    int startDecode(int numberOfCores) override;
    int release() override;
    int decode(const webrtc::EncodedImage& image, bool missingFrames, const std::optional<std::string>& info,
               std::int64_t renderTimeMs) override;
    std::string implementationName() const override { return "scripted"; }

private:
    std::shared_ptr<ScriptedVideoDecoderState> state_;
};

// Makes scripted decoders for the codecs it lists; keeps the state of each decoder it made.
class ScriptedVideoDecoderFactory final : public webrtc::VideoDecoderFactory {
public:
    std::vector<webrtc::VideoCodecInfo> codecs{{"H264", {}}, {"H265", {}}};

    std::vector<webrtc::VideoCodecInfo> supportedCodecs() const override { return codecs; }
    // nullptr for a codec not in `codecs`.
    std::unique_ptr<webrtc::VideoDecoder> createDecoder(const webrtc::VideoCodecInfo& codec) override;

    std::vector<std::shared_ptr<ScriptedVideoDecoderState>> made() const;

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<ScriptedVideoDecoderState>> made_;
};

}  // namespace lumorra::testing
