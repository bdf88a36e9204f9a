/*
 * Runs one avdec_h264 pipeline per decoder and offers it through a factory that lists no codec
 * when a required GStreamer element is absent. startDecode() builds the pipeline, decode() pushes
 * input on the caller's thread, and pictures come back on the streaming thread through onSample()
 * and deliver(). The two sides meet in pending_, where decode() files the times of an input under
 * a made-up time stamp and deliver() finds them by the stamp on the output. decode() refuses input
 * until startDecode() has succeeded, and release() returns to that unstarted state but keeps the
 * callback.
 */
#include "decoder/AvdecH264VideoDecoder.h"
#include "encoder/GstEncodedBytes.h"
#include "video/GstVideoColorSpace.h"

#include "LumorraRemoteWebRTC/decoder/VideoDecoderFactory.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <libyuv.h>

namespace lumorra::webrtc {
namespace {

bool hasElement(const char* name) {
    // The lookup hands back a reference of its own, so a factory that is found must be
    // unreferenced.
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

class AvdecVideoDecoderFactory final : public VideoDecoderFactory {
public:
    std::vector<VideoCodecInfo> supportedCodecs() const override {
        if (!AvdecH264VideoDecoder::available()) return {};
        return {VideoCodecInfo{"H264", {{"level-asymmetry-allowed", "1"}, {"packetization-mode", "1"}}}};
    }
    std::unique_ptr<VideoDecoder> createDecoder(const VideoCodecInfo& codec) override {
        if (codec.name != "H264" || !AvdecH264VideoDecoder::available()) return nullptr;
        return std::make_unique<AvdecH264VideoDecoder>();
    }
};

}  // namespace

std::unique_ptr<VideoDecoderFactory> makeDefaultVideoDecoderFactory() {
    return std::make_unique<AvdecVideoDecoderFactory>();
}

bool AvdecH264VideoDecoder::available() {
    // gst_init_check must come first, because the registry cannot be searched before it. The
    // answer is computed once per process, so a plugin installed later is not noticed.
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr) && hasElement("appsrc") &&
                              hasElement("avdec_h264") && hasElement("appsink");
    return ready;
}

AvdecH264VideoDecoder::~AvdecH264VideoDecoder() { release(); }

void AvdecH264VideoDecoder::setCallback(Callback callback) {
    std::lock_guard guard(lock_);
    callback_ = std::move(callback);
}

int AvdecH264VideoDecoder::startDecode(int numberOfCores) {
    if (!available()) return VideoDecoderStatus::error;
    release();
    GError* error = nullptr;
    // No parser: h264parse splits an access unit again at every SPS and PPS in it, which a sender that
    // repeats them before each IDR slice puts between the slices of one picture, and a slice-threaded
    // avdec_h264 then makes a picture of each part. avdec_h264 takes whole access units as they come.
    pipeline_ = gst_parse_launch(
        "appsrc name=src is-live=true format=time "
        "caps=video/x-h264,stream-format=byte-stream,alignment=au ! avdec_h264 name=decoder ! "
        "videoconvert ! video/x-raw,format=I420 ! appsink name=sink sync=false emit-signals=true",
        &error);
    if (error) g_error_free(error);
    if (!pipeline_) return VideoDecoderStatus::error;
    // gst_parse_launch returns a floating reference; sinking it makes this object the owner that
    // release() later balances.
    gst_object_ref_sink(pipeline_);
    source_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
    GstElement* decoder = gst_bin_get_by_name(GST_BIN(pipeline_), "decoder");
    if (decoder) {
        // A core count of 0 or less becomes one thread, while 4 stays 4.
        g_object_set(decoder, "max-threads", std::max(1, numberOfCores), nullptr);
        gst_object_unref(decoder);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    if (sink) {
        // Connected before the pipeline plays, so the first sample is not missed. The raw this
        // stays valid because the destructor stops the pipeline through release().
        g_signal_connect(sink, "new-sample", G_CALLBACK(&AvdecH264VideoDecoder::onSample), this);
        gst_object_unref(sink);
    }
    // Only an outright failure counts: a pipeline still waiting for its first buffer reports
    // another state result here. sink is merely tested for null, its reference being gone already.
    if (!source_ || !sink || gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        release();
        return VideoDecoderStatus::error;
    }
    return VideoDecoderStatus::ok;
}

int AvdecH264VideoDecoder::release() {
    // lock_ is not held during the state change, which waits for the streaming thread; deliver()
    // may itself be waiting for lock_, and the two would deadlock. A second call finds no pipeline
    // and skips this block.
    if (pipeline_) {
        // Ends the streaming thread, the only caller of deliver().
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        if (source_) gst_object_unref(source_);
        gst_object_unref(pipeline_);
    }
    pipeline_ = source_ = nullptr;
    nextPts_ = 0;
    std::lock_guard guard(lock_);
    pending_.clear();
    return VideoDecoderStatus::ok;
}

int AvdecH264VideoDecoder::decode(const EncodedImage& image, bool, const std::optional<std::string>&,
                                  std::int64_t renderTimeMs) {
    if (!pipeline_) return VideoDecoderStatus::uninitialized;
    if (image.bytes.empty()) return VideoDecoderStatus::invalidParameter;
    GstBuffer* buffer = gstBufferOf(image.bytes);
    // Stamps run 0, 1 ms, 2 ms and serve as unique keys, not as real times. The sink has
    // sync=false, so they do not pace the output.
    GST_BUFFER_PTS(buffer) = nextPts_;
    nextPts_ += GST_MSECOND;
    if (image.frameType != VideoFrameType::key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    {
        std::lock_guard guard(lock_);
        // Filed before the push, since the picture may reach deliver() before the push returns.
        pending_[GST_BUFFER_PTS(buffer)] = {image.rtpTimestamp, renderTimeMs};
        // Inputs the decoder swallows (no key frame yet) must not grow this without bound.
        while (pending_.size() > 64) pending_.erase(pending_.begin());
    }
    // The push takes over the buffer even when it fails, so it is not unreferenced here.
    if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK) return VideoDecoderStatus::error;
    return VideoDecoderStatus::ok;
}

GstFlowReturn AvdecH264VideoDecoder::onSample(GstElement* sink, gpointer self) {
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample) return GST_FLOW_OK;
    // An exception must not unwind through GStreamer's C frames; a picture that throws is dropped
    // and the stream goes on.
    try {
        static_cast<AvdecH264VideoDecoder*>(self)->deliver(sample);
    } catch (...) {
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void AvdecH264VideoDecoder::deliver(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) return;
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) return;
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    auto picture = std::make_shared<MutableI420Buffer>(width, height);
    // Planes are copied with their own strides, as GStreamer may pad rows, and the copy outlives
    // the mapped buffer.
    libyuv::I420Copy(static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0)),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0),
                     static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 1)),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 1),
                     static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 2)),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 2), picture->mutableDataY(), picture->strideY(),
                     picture->mutableDataU(), picture->strideU(), picture->mutableDataV(), picture->strideV(), width,
                     height);
    gst_video_frame_unmap(&mapped);
    VideoFrame frame;
    frame.buffer = std::move(picture);
    frame.colorSpace = videoColorSpaceOf(info);
    Callback callback;
    {
        std::lock_guard guard(lock_);
        const auto match = pending_.find(GST_BUFFER_PTS(buffer));
        if (match != pending_.end()) {
            frame.timeStamp = match->second.rtpTimestamp;
            // Milliseconds to nanoseconds: 20 becomes 20,000,000.
            frame.timeStampNs = match->second.renderTimeMs * 1'000'000;
            // Also drops older entries: with 0, 1 and 2 ms pending, an output stamped 1 ms leaves
            // only 2 ms.
            pending_.erase(pending_.begin(), std::next(match));
        }
        // Copied so that it runs without lock_, which lets the callback call setCallback().
        callback = callback_;
    }
    if (callback) callback(frame);
}

}  // namespace lumorra::webrtc
