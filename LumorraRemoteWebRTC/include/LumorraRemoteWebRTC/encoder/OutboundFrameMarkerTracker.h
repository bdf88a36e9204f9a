#pragma once

#include "LumorraPlatform/media/PixelBuffer.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTraceSlot.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {

// A marked frame waiting for an encoder. The pixel buffer is matched by identity, never by contents.
struct OutboundFrameMarkerRegistration {
    std::shared_ptr<platform::PixelBuffer> pixelBuffer;
    std::uint32_t token = 0;
    std::function<void(std::uint32_t)> onEncoded;
};

// State shared by the video source and every marking encoder of one engine: marked frames waiting for
// an encoder, the encoders' counters, the rate ceilings and the refresh (key frame) requests. Every
// operation takes the one lock itself, and no callback ever runs while it is held. Times are seconds
// of monotonic uptime.
class OutboundFrameMarkerTracker {
public:
    struct Totals {
        std::int64_t inputs = 0;
        std::int64_t outputs = 0;
        std::optional<std::int64_t> drops;
    };
    struct Rate {
        std::optional<std::uint32_t> kbps;
        std::optional<std::uint32_t> fps;
    };

    OutboundFrameMarkerTracker(int maximumPendingFrames, std::shared_ptr<RemotePathTraceSlot> pathTraceSlot);

    const std::shared_ptr<RemotePathTraceSlot>& pathTraceSlot() const noexcept { return pathTraceSlot_; }
    int maximumPendingFrames() const noexcept { return maximumPendingFrames_; }

    // Replaces any registration of the same pixel buffer, then trims the oldest beyond the maximum;
    // replaced and trimmed callbacks are dropped uncalled.
    void registerFrame(std::shared_ptr<platform::PixelBuffer> pixelBuffer, std::uint32_t token,
                       std::function<void(std::uint32_t)> onEncoded);
    void requestRefresh(double now);
    // Whether the coming encode must give a key frame.
    bool takeRefresh(double now);
    void recordEncoderWork(double preparationMs, double callMs);
    void setMaximumRate(std::optional<std::uint32_t> kbps, std::optional<std::uint32_t> fps);
    void setRelayRecoveryEnabled(bool enabled);
    void resetRefresh();
    void cancelRefresh();
    // Receiver feedback with decoded frames: under relay recovery the pending refresh is cancelled;
    // otherwise `refreshRequested` asks for one. True when relay recovery did not apply.
    bool applyReceiverRefresh(bool refreshRequested, double now);

    std::map<std::string, std::string> diagnosticFields(double now) const;
    std::map<std::string, std::string> refreshDiagnosticFields() const;

    // For the encoders.
    std::optional<OutboundFrameMarkerRegistration> takeRegistration(const platform::PixelBuffer* pixelBuffer);
    void recordInput(double now);
    void recordOutput(double now, bool key);
    void recordError();
    void startDropCounting();
    void recordDrop();
    Totals totals() const;
    Rate maximumRate() const;
    void setTargetRate(std::uint32_t kbps, std::uint32_t fps);
    std::size_t pendingCount() const;

private:
    std::shared_ptr<RemotePathTraceSlot> pathTraceSlot_;
    int maximumPendingFrames_;
    mutable std::mutex lock_;
    std::vector<OutboundFrameMarkerRegistration> pending_;
    std::int64_t encoderInputTotal_ = 0;
    std::int64_t encoderOutputTotal_ = 0;
    std::optional<std::int64_t> encoderDroppedTotal_;
    std::int64_t encoderErrorTotal_ = 0;
    std::int64_t encoderCallSamples_ = 0;
    double encoderPrepareTotalMs_ = 0;
    double encoderCallTotalMs_ = 0;
    double encoderCallMaxMs_ = 0;
    std::int64_t keyframeOutputTotal_ = 0;
    std::int64_t refreshRequestTotal_ = 0;
    std::optional<std::uint32_t> encoderTargetKbps_;
    std::optional<std::uint32_t> encoderTargetFps_;
    std::optional<std::uint32_t> maximumKbps_;
    std::optional<std::uint32_t> maximumFps_;
    std::optional<double> lastEncoderInput_;
    std::optional<double> lastEncoderOutput_;
    bool relayRecoveryEnabled_ = false;
    std::optional<std::int64_t> refreshOutputCheckpoint_;
    std::int64_t refreshAppliedTotal_ = 0;
    std::int64_t refreshSuppressedTotal_ = 0;
    std::int64_t refreshExpiredTotal_ = 0;
    std::int64_t refreshCancelledTotal_ = 0;
    bool refreshPending_ = false;
    std::optional<double> lastRefreshRequest_;
};

}  // namespace lumorra::webrtc
