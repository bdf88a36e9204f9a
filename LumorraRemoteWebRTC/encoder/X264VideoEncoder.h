#pragma once

#include "LumorraRemoteWebRTC/encoder/VideoEncoder.h"

#include <gst/gst.h>

#include <deque>
#include <memory>
#include <mutex>

namespace lumorra::webrtc {

class I420Buffer;

// H.264 on x264enc: appsrc (I420 at the started size) → x264enc → byte-stream access units → appsink.
// Frames of another size are scaled to the started size; a key-frame request becomes a force-key-unit
// event for that frame; the frame type comes from the output's delta-unit flag.
class X264VideoEncoder final : public VideoEncoder {
public:
    X264VideoEncoder() = default;
    ~X264VideoEncoder() override;

    void setCallback(Callback callback) override;
    int startEncode(const VideoEncoderSettings& settings, int numberOfCores) override;
    int release() override;
    int encode(const VideoFrame& frame, const std::optional<std::string>& info,
               const std::vector<int>& frameTypes) override;
    int setBitrate(int kbps, int framerate) override;
    std::string implementationName() const override { return "x264enc"; }

    // x264 slices a frame among at most six threads: a 1080p screen takes a millisecond less to come out
    // than with four; beyond six it stopped falling.
    static int threadsFor(int numberOfCores);

private:
    struct Pending {
        std::uint32_t rtpTimestamp = 0;
        std::int64_t captureTimeMs = 0;
    };

    static GstFlowReturn onSample(GstElement* sink, gpointer self);
    void deliver(GstSample* sample);
    bool pipelineFailed();
    // The picture (at the started size) as an input buffer: its own planes where their layout allows.
    GstBuffer* wrap(std::shared_ptr<const I420Buffer> picture);

    std::mutex lock_;  // guards callback_ and pending_ against the streaming thread
    Callback callback_;
    std::deque<Pending> pending_;

    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstElement* encoder_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::optional<std::int64_t> firstNs_;
    GstClockTime lastPts_ = GST_CLOCK_TIME_NONE;
};

}  // namespace lumorra::webrtc
