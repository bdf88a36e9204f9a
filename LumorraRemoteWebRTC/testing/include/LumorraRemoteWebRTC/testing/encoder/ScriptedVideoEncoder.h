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

// A video encoder that follows a script and records what it was asked.
class ScriptedVideoEncoder final : public webrtc::VideoEncoder {
public:
    ScriptedVideoEncoder(std::shared_ptr<VideoEncoderScript> script, std::shared_ptr<std::atomic<int>> open);
    ~ScriptedVideoEncoder() override;

    void setCallback(Callback callback) override;
    void setDropCallback(DropCallback callback) override;
    int startEncode(const webrtc::VideoEncoderSettings& settings, int numberOfCores) override;
    int release() override;
    int encode(const webrtc::VideoFrame& frame, const std::optional<std::string>& info,
               const std::vector<int>& frameTypes) override;
    int setBitrate(int kbps, int framerate) override;
    std::string implementationName() const override { return "scripted"; }

    // Hands an image to the callback now; answers the callback's answer (false without one).
    bool emit(const webrtc::EncodedImage& image);

    struct Record {
        std::vector<webrtc::VideoEncoderSettings> starts;
        std::vector<int> cores;
        std::vector<webrtc::VideoFrame> frames;
        std::vector<std::vector<int>> frameTypes;
        int releases = 0;
    };
    Record record() const;

private:
    std::shared_ptr<VideoEncoderScript> script_;
    std::shared_ptr<std::atomic<int>> open_;
    mutable std::mutex lock_;
    Callback callback_;
    DropCallback drop_;
    Record record_;
    bool counted_ = true;
};

// Makes scripted encoders for the codecs it lists and counts the ones created and not yet released.
class ScriptedVideoEncoderFactory final : public webrtc::VideoEncoderFactory {
public:
    explicit ScriptedVideoEncoderFactory(std::vector<webrtc::VideoCodecInfo> codecs = {{"H264", {}}, {"H265", {}}});

    std::vector<webrtc::VideoCodecInfo> supportedCodecs() const override { return codecs_; }
    // nullptr for a name that is not listed exactly, or while refusing.
    std::unique_ptr<webrtc::VideoEncoder> createEncoder(const webrtc::VideoCodecInfo& codec) override;

    std::shared_ptr<VideoEncoderScript> script = std::make_shared<VideoEncoderScript>();
    std::atomic<bool> refuse{false};

    int openEncoders() const { return open_->load(); }
    std::vector<std::string> requested() const;
    // The encoders made so far, in order; they stay valid while their owners keep them.
    std::vector<ScriptedVideoEncoder*> encoders() const;

private:
    std::vector<webrtc::VideoCodecInfo> codecs_;
    std::shared_ptr<std::atomic<int>> open_ = std::make_shared<std::atomic<int>>(0);
    mutable std::mutex lock_;
    std::vector<std::string> requested_;
    std::vector<ScriptedVideoEncoder*> encoders_;
};

}  // namespace lumorra::testing
