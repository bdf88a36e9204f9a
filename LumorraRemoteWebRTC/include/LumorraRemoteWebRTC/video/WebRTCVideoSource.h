#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteProtocol/quality/RemoteVideoAdaptGate.h"
#include "LumorraRemoteWebRTC/encoder/OutboundFrameMarkerTracker.h"
#include "LumorraRemoteWebRTC/rtc/RtcVideoSource.h"
#include "LumorraRemoteWebRTC/video/LatestFramePump.h"
#include "LumorraRemoteWebRTC/video/RemoteSourceProgress.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoRotation.h"
#include "LumorraRemoteWebRTC/video/WebRTCVideoSourceDemandCounter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumorra::webrtc {

// Where captured screen frames enter WebRTC. Each push works out the output size and frame rate the
// platform source must produce and asks for it only when it changes, counts new content per
// configuration revision, and hands the frame to a latest-wins pump whose consumer registers a marked
// frame with the tracker and delivers it to the platform source. It never scales, copies or reads
// pixels. Every operation may be called from any thread.
class WebRTCVideoSource {
public:
    // Seconds of monotonic uptime.
    using Clock = std::function<double()>;
    using Log = std::function<void(std::string_view)>;
    using SizeChangeHandler = std::function<void(std::int64_t width, std::int64_t height, std::int64_t fps)>;

    // The configuration queue and the pump are strands of `executor`, which must have threads running
    // it: a push that asks for a new format waits for the configuration queue. The clock defaults to
    // the system's uptime, the log to WebRTCDiag.
    WebRTCVideoSource(std::shared_ptr<rtc::RtcVideoSource> source, std::shared_ptr<OutboundFrameMarkerTracker> tracker,
                      core::asio::any_io_executor executor, Clock clock = {}, Log log = {});
    ~WebRTCVideoSource();

    WebRTCVideoSource(const WebRTCVideoSource&) = delete;
    WebRTCVideoSource& operator=(const WebRTCVideoSource&) = delete;

    // A null pixel buffer is ignored. The pump gets the frame with priority exactly when a token is
    // present; a frame the pump discards is never registered and its callback never runs.
    void push(std::shared_ptr<platform::PixelBuffer> pixelBuffer, WebRTCVideoRotation rotation,
              std::int64_t timestampNs, bool hasNewContent, bool isReplay,
              std::optional<std::uint32_t> frameMarkerToken = std::nullopt,
              std::function<void(std::uint32_t)> onFrameMarkerEncoded = {});

    // Stored within 1...60.
    void setFrameRateLimit(std::int64_t fps);
    void setMaximumDimension(std::optional<std::int64_t> dimension);
    void setResolutionScale(double scale);
    // Stored as max(value, 0); never raises the revision.
    void setMinimumDimension(std::int64_t dimension);
    // When set, adaptation requests go to the handler, on the pushing thread, instead of the platform.
    void setSizeChangeHandler(SizeChangeHandler handler);

    std::int64_t frameRateLimit() const;
    std::int64_t minimumDimension() const;
    std::optional<std::int64_t> maximumDimension() const;
    double resolutionScale() const;
    // Width and height of the last pushed frame; 0 by 0 before the first.
    std::pair<std::int64_t, std::int64_t> inputDimensions() const;
    RemoteSourceProgress progress() const;

    // The input's longest edge over the output's for the last pushed size; the scale itself when the
    // output's longest edge is not positive.
    double cappedResolutionScale() const;
    WebRTCVideoSourceDemandSnapshot demandSnapshot() const;
    // Frames handed to the pump so far.
    std::int64_t submittedFrames() const { return framePump_.submitted(); }

    // Asks the platform for this format on the configuration queue, without waiting. Requests outside
    // 7680 x 4320 x 120 are ignored.
    void adapt(std::int64_t width, std::int64_t height, std::int64_t framesPerSecond);

    // The progress fields, "sourceDroppedTotal" and the tracker's fields (which win a clash).
    std::map<std::string, std::string> diagnosticFields() const;

    static constexpr const char* configurationQueueLabel = "com.lumorra.remote.webrtc.video-source";
    static constexpr const char* framePumpLabel = "com.lumorra.remote.webrtc.video-source.frames";

private:
    struct NativeVideoObjects {
        std::mutex lock;
        std::shared_ptr<rtc::RtcVideoSource> source;
    };
    struct PendingVideoFrame {
        std::shared_ptr<platform::PixelBuffer> pixelBuffer;
        WebRTCVideoRotation rotation = WebRTCVideoRotation::degrees0;
        std::int64_t timestampNs = 0;
        std::optional<std::uint32_t> frameMarkerToken;
        std::function<void(std::uint32_t)> onFrameMarkerEncoded;
    };
    // What the pump's consumer needs; shared with it so a delivery in flight never reaches a gone source.
    struct Delivery {
        std::shared_ptr<NativeVideoObjects> native;
        std::shared_ptr<OutboundFrameMarkerTracker> tracker;
        Clock clock;
        void operator()(PendingVideoFrame frame) const;
    };

    void applyAdapt(std::int64_t width, std::int64_t height, std::int64_t fps, bool synchronously);
    void raiseRevisionLocked() { contentDemand_.raiseRevision(); }
    std::shared_ptr<RemotePathTrace> trace() const;

    const std::shared_ptr<NativeVideoObjects> native_;
    const std::shared_ptr<OutboundFrameMarkerTracker> encoderTracker_;
    const core::asio::strand<core::asio::any_io_executor> configurationQueue_;
    const Clock clock_;
    const Log log_;

    mutable std::mutex adaptLock_;
    protocol::RemoteVideoAdaptGate adaptGate_;
    std::int64_t frameRateLimit_ = 60;
    std::int64_t minimumDimension_ = 0;
    std::optional<std::int64_t> maximumDimension_;
    double resolutionScale_ = 1.0;
    std::pair<std::int64_t, std::int64_t> inputDimensions_{0, 0};
    WebRTCVideoSourceDemandCounter contentDemand_;
    RemoteSourceProgress progress_;
    SizeChangeHandler sizeChangeHandler_;

    // Last: destroyed first, so no drain starts once the rest is going.
    LatestFramePump<PendingVideoFrame> framePump_;
};

}  // namespace lumorra::webrtc
