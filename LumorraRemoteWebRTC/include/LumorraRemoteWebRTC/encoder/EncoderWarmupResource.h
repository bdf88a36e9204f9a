#pragma once

#include "LumorraRemoteProtocol/quality/RemoteVideoCodec.h"
#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecHealth.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace lumorra::webrtc {

// What a warm-up built; close() releases it.
class EncoderWarmupResource {
public:
    virtual ~EncoderWarmupResource() = default;
    virtual void close() = 0;
};

// What a warm-up depends on besides the factory: defaults are this process's.
struct EncoderWarmupEnvironment {
    // The wait for the synthetic frame's output.
    std::chrono::milliseconds outputWait{5000};
    // The processors online.
    int cores = 0;
    // Whether H.265 is warmed; the process's codec support when empty.
    std::function<bool()> hostEncodesHEVC;
    // Where a failed H.265 start is recorded; WebRTCVideoCodecHealth::shared() when null.
    WebRTCVideoCodecHealth* health = nullptr;
    // The diagnostic log; WebRTCDiag::log when empty.
    std::function<void(std::string_view)> log;

    static int processorsOnline();
};

// One started encoder kept warm: started, with its callback, until closed.
class NativeEncoderWarmupResource final : public EncoderWarmupResource {
public:
    NativeEncoderWarmupResource(std::unique_ptr<VideoEncoder> encoder, protocol::RemoteVideoCodec codec);
    ~NativeEncoderWarmupResource() override;

    void close() override;
    protocol::RemoteVideoCodec codec() const { return codec_; }

    // H.264, then H.265 when the host encodes it, on one new default factory; nullptr when none warmed.
    static std::unique_ptr<EncoderWarmupResource> prepareSessionCodecs();
    static std::unique_ptr<EncoderWarmupResource> prepareSessionCodecs(VideoEncoderFactory& factory,
                                                                       const EncoderWarmupEnvironment& environment);
    // Starts one encoder with the screen-sharing warm-up settings, feeds it one black 1280×720 key frame and
    // keeps it when output comes within the wait; nullptr otherwise.
    static std::unique_ptr<NativeEncoderWarmupResource> prepare(protocol::RemoteVideoCodec codec,
                                                                VideoEncoderFactory& factory,
                                                                const EncoderWarmupEnvironment& environment = {});

    // The fixed settings for a codec named `name`.
    static VideoEncoderSettings warmupSettings(std::string name);

private:
    std::unique_ptr<VideoEncoder> encoder_;
    protocol::RemoteVideoCodec codec_;
};

// The warm encoders of one run, in the order H.264, H.265.
class NativeEncoderWarmupSet final : public EncoderWarmupResource {
public:
    explicit NativeEncoderWarmupSet(std::vector<std::unique_ptr<NativeEncoderWarmupResource>> resources)
        : resources_(std::move(resources)) {}

    void close() override;
    const std::vector<std::unique_ptr<NativeEncoderWarmupResource>>& resources() const { return resources_; }

private:
    std::vector<std::unique_ptr<NativeEncoderWarmupResource>> resources_;
};

}  // namespace lumorra::webrtc
