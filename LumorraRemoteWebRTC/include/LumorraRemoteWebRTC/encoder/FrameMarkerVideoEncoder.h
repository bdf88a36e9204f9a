#pragma once

#include "LumorraRemoteWebRTC/codec/WebRTCVideoCodecCounters.h"
#include "LumorraRemoteWebRTC/encoder/OutboundFrameMarkerTracker.h"
#include "LumorraRemoteWebRTC/encoder/VideoEncoder.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumorra::webrtc {

// Wraps one platform encoder: paints the marker token of a registered frame into the copy it encodes,
// caps rates at the tracker's ceilings, turns a pending refresh into a key frame and restarts an H.264
// screen-sharing encoder that keeps dropping nearly every input once its budget has grown back.
// Called on the encoder thread; the inner encoder's statuses pass through unchanged.
class FrameMarkerVideoEncoder final : public VideoEncoder {
public:
    // Seconds of monotonic uptime.
    using Clock = std::function<double()>;
    using Log = std::function<void(std::string_view)>;

    FrameMarkerVideoEncoder(std::unique_ptr<VideoEncoder> inner, std::shared_ptr<OutboundFrameMarkerTracker> tracker,
                            std::string codecName, std::shared_ptr<WebRTCVideoCodecCounters> codecCounters,
                            Clock clock, Log log = {});

    void setCallback(Callback callback) override;
    void setDropCallback(DropCallback callback) override;
    int startEncode(const VideoEncoderSettings& settings, int numberOfCores) override;
    int release() override;
    int encode(const VideoFrame& frame, const std::optional<std::string>& info,
               const std::vector<int>& frameTypes) override;
    int setBitrate(int kbps, int framerate) override;
    std::string implementationName() const override { return inner_->implementationName(); }

    const std::optional<std::pair<int, int>>& encoderDimensions() const noexcept { return encoderDimensions_; }

private:
    bool recoverPartialStarvation(double now);
    int submit(const VideoFrame& frame, const std::optional<std::string>& info, const std::vector<int>& frameTypes,
               double entered);

    struct HealthWindow {
        double time;
        std::int64_t inputs;
        std::int64_t outputs;
        std::int64_t drops;
    };

    std::unique_ptr<VideoEncoder> inner_;
    std::shared_ptr<OutboundFrameMarkerTracker> tracker_;
    std::shared_ptr<RemotePathTrace> trace_;
    std::optional<std::pair<int, int>> encoderDimensions_;
    Clock clock_;
    Log log_;
    std::string codecName_;
    std::shared_ptr<WebRTCVideoCodecCounters> codecCounters_;
    std::optional<VideoEncoderSettings> recoverySettings_;
    int recoveryCores_ = 1;
    std::pair<std::uint32_t, std::uint32_t> recoveryRate_{0, 0};
    std::optional<HealthWindow> healthWindow_;
    std::uint32_t windowMinimumKbps_ = std::numeric_limits<std::uint32_t>::max();
    std::optional<std::uint32_t> starvedMinimumKbps_;
    bool partialStarvation_ = false;
    double lastCodecRecovery_ = -std::numeric_limits<double>::infinity();
};

}  // namespace lumorra::webrtc
