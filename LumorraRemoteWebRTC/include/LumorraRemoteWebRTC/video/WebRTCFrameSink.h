#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteWebRTC/pathtrace/RemotePathTrace.h"
#include "LumorraRemoteWebRTC/rtc/RtcMediaTrack.h"
#include "LumorraRemoteWebRTC/video/DecodedFrameConverter.h"
#include "LumorraRemoteWebRTC/video/LatestFramePump.h"
#include "LumorraRemoteWebRTC/video/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace lumorra::webrtc {

// The renderer of the remote video track. On the rendering thread it reads each frame's marker, numbers
// the frame and leaves it in a latest-wins pump (marked frames with priority); on the pump's queue the
// newest frame is converted to a bi-planar pixel buffer and handed to the handler.
class WebRTCFrameSink final : public rtc::RtcVideoRenderer {
public:
    using Handler = DecodedFrameConverter::Handler;
    // Nanoseconds of monotonic uptime.
    using Clock = std::function<std::int64_t()>;
    using Log = std::function<void(std::string_view)>;

    static constexpr const char* queueLabel = "com.lumorra.remote.webrtc.decoded-frames";

    // The pump is a strand of `executor`. The clock defaults to the system's uptime, the log to
    // WebRTCDiag, the pool's buffers to new pixel buffers.
    WebRTCFrameSink(std::shared_ptr<RemotePathTrace> trace, Handler handler, core::asio::any_io_executor executor,
                    Clock clock = {}, Log log = {}, NV12PixelBufferPool::Allocate allocate = {});

    void setSize(double width, double height);
    // A frame without a picture counts as none and is ignored.
    void renderFrame(const VideoFrame& frame);

    // The seam's renderer calls.
    void onVideoFrame(const VideoFrame& frame) override { renderFrame(frame); }
    void onFrame(const rtc::RtcDecodedVideoFrame& frame) override;

    std::int64_t droppedFrames() const { return framePump_.dropped(); }
    void setNextFrameIdForTesting(std::uint64_t id);

private:
    bool takeFirstLine();

    const std::shared_ptr<RemotePathTrace> trace_;
    const Clock clock_;
    const Log log_;
    std::mutex lock_;
    std::uint64_t nextFrameId_ = 1;
    bool loggedBufferType_ = false;
    LatestFramePump<PendingDecodedFrame> framePump_;
};

}  // namespace lumorra::webrtc
