#pragma once

#include "LumorraRemoteWebRTC/decoder/VideoDecoder.h"

#include <gst/gst.h>

#include <map>
#include <mutex>

namespace lumorra::webrtc {

// H.264 through GStreamer: appsrc (byte-stream access units, one picture each) → avdec_h264 → I420 →
// appsink. Decoded frames are copied into I420 buffers and handed to the callback on the appsink's
// streaming thread, with the RTP timestamp and render time of their input, matched by its time stamp,
// and the colour space the decoder's caps state.
class AvdecH264VideoDecoder final : public VideoDecoder {
public:
    AvdecH264VideoDecoder() = default;
    ~AvdecH264VideoDecoder() override;

    void setCallback(Callback callback) override;
    int startDecode(int numberOfCores) override;
    int release() override;
    int decode(const EncodedImage& image, bool missingFrames, const std::optional<std::string>& info,
               std::int64_t renderTimeMs) override;
    std::string implementationName() const override { return "avdec_h264"; }

    static bool available();

private:
    struct Pending {
        std::uint32_t rtpTimestamp = 0;
        std::int64_t renderTimeMs = 0;
    };

    static GstFlowReturn onSample(GstElement* sink, gpointer self);
    void deliver(GstSample* sample);

    std::mutex lock_;  // guards callback_ and pending_ against the streaming thread
    Callback callback_;
    std::map<GstClockTime, Pending> pending_;  // by the input's own time stamp
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    GstClockTime nextPts_ = 0;
};

}  // namespace lumorra::webrtc
