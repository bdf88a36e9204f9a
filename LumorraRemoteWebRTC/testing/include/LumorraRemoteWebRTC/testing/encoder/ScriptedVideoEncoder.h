#pragma once

#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace lumorra::testing {

// What scripted encoders of a factory do; shared by the factory and its encoders, safe to change
// from any thread.
struct VideoEncoderScript {
    std::atomic<int> startResult{0};
    std::atomic<int> encodeResult{0};
    // Each accepted encode emits one image of `outputBytes` bytes at once (the key type when asked for).
    // Off: an encoder that stalls, whose images come only through emit().
    std::atomic<bool> outputOnEncode{true};
    std::atomic<int> outputBytes{16};
    // Each accepted encode reports a drop instead of an image.
    std::atomic<bool> dropOnEncode{false};
};

// What one scripted encoder was asked; outlives the encoder.
struct ScriptedVideoEncoderRecord {
    std::vector<webrtc::VideoEncoderSettings> starts;
    std::vector<int> cores;
    std::vector<webrtc::VideoFrame> frames;
    std::vector<std::vector<int>> frameTypes;
    std::vector<std::pair<int, int>> bitrates;
    int releases = 0;
    // Made and not released; an encoder destroyed without release() stays open, which is the leak shown.
    bool open = true;
};

// A video encoder that follows a script and records what it was asked.
class ScriptedVideoEncoder final : public webrtc::VideoEncoder {
public:
    struct State {
        std::mutex lock;
        Callback callback;
        DropCallback drop;
        ScriptedVideoEncoderRecord record;
    };

    ScriptedVideoEncoder(std::shared_ptr<VideoEncoderScript> script, std::shared_ptr<State> state);

    void setCallback(Callback callback) override;
    void setDropCallback(DropCallback callback) override;
    int startEncode(const webrtc::VideoEncoderSettings& settings, int numberOfCores) override;
    int release() override;
    int encode(const webrtc::VideoFrame& frame, const std::optional<std::string>& info,
               const std::vector<int>& frameTypes) override;
    int setBitrate(int kbps, int framerate) override;
    std::string implementationName() const override { return "scripted"; }

private:
    std::shared_ptr<VideoEncoderScript> script_;
    std::shared_ptr<State> state_;
};

// Makes scripted encoders for the codecs it lists exactly and keeps what each was asked.
class ScriptedVideoEncoderFactory final : public webrtc::VideoEncoderFactory {
public:
    explicit ScriptedVideoEncoderFactory(std::vector<webrtc::VideoCodecInfo> codecs = {{"H264", {}}, {"H265", {}}});

    std::vector<webrtc::VideoCodecInfo> supportedCodecs() const override { return codecs_; }
    // nullptr for a name that is not listed exactly, or while refusing.
    std::unique_ptr<webrtc::VideoEncoder> createEncoder(const webrtc::VideoCodecInfo& codec) override;

    std::shared_ptr<VideoEncoderScript> script = std::make_shared<VideoEncoderScript>();
    std::atomic<bool> refuse{false};

    // Encoders made and not released.
    int openEncoders() const;
    // The names asked for, in order.
    std::vector<std::string> requested() const;
    // What each encoder made so far was asked, in order of making.
    std::vector<ScriptedVideoEncoderRecord> records() const;
    // Hands `image` to the callback of the encoder made `index`-th, now; the callback's answer (false
    // without one). The output on command of a stalled encoder.
    bool emit(std::size_t index, const webrtc::EncodedImage& image);

private:
    std::vector<webrtc::VideoCodecInfo> codecs_;
    mutable std::mutex lock_;
    std::vector<std::string> requested_;
    std::vector<std::shared_ptr<ScriptedVideoEncoder::State>> states_;
};

}  // namespace lumorra::testing
