#include "encoder/X264VideoEncoder.h"

#include "encoder/GstEncodedBytes.h"

#include "LumorraRemoteWebRTC/encoder/VideoEncoderFactory.h"
#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/I420BufferPool.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <libyuv.h>

#include <algorithm>

namespace lumorra::webrtc {
namespace {

bool gstreamerReady() {
    static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
    return ready;
}

bool hasX264() {
    if (!gstreamerReady()) return false;
    GstElementFactory* factory = gst_element_factory_find("x264enc");
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

class X264VideoEncoderFactory final : public VideoEncoderFactory {
public:
    std::vector<VideoCodecInfo> supportedCodecs() const override {
        if (!hasX264()) return {};
        return {VideoCodecInfo{"H264",
                               {{"level-asymmetry-allowed", "1"},
                                {"packetization-mode", "1"},
                                {"profile-level-id", "42e01f"}}}};
    }
    std::unique_ptr<VideoEncoder> createEncoder(const VideoCodecInfo& codec) override {
        if (codec.name != "H264" || !hasX264()) return nullptr;
        return std::make_unique<X264VideoEncoder>();
    }
};

}  // namespace

std::unique_ptr<VideoEncoderFactory> makeDefaultVideoEncoderFactory() {
    return std::make_unique<X264VideoEncoderFactory>();
}

X264VideoEncoder::~X264VideoEncoder() { release(); }

int X264VideoEncoder::threadsFor(int numberOfCores) { return std::clamp(numberOfCores, 1, 6); }

void X264VideoEncoder::setCallback(Callback callback) {
    std::lock_guard guard(lock_);
    callback_ = std::move(callback);
}

int X264VideoEncoder::startEncode(const VideoEncoderSettings& settings, int numberOfCores) {
    if (settings.width < 2 || settings.height < 2 || settings.startBitrate < 1) return VideoEncoderStatus::invalidParameter;
    if (!hasX264()) return VideoEncoderStatus::error;
    release();

    pipeline_ = gst_pipeline_new(nullptr);
    source_ = gst_element_factory_make("appsrc", nullptr);
    encoder_ = gst_element_factory_make("x264enc", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline_ || !source_ || !encoder_ || !filter || !sink) {
        for (GstElement* element : {source_, encoder_, filter, sink})
            if (element) gst_object_unref(element);
        source_ = encoder_ = nullptr;
        release();
        return VideoEncoderStatus::error;
    }
    gst_bin_add_many(GST_BIN(pipeline_), source_, encoder_, filter, sink, nullptr);

    // The pictures come out of libyuv's conversions, BT.601 in video range. Caps that do not say so take
    // the size's default, BT.709 from 720 rows up, and the stream would tell the receiver that.
    GstCaps* raw = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                       settings.width, "height", G_TYPE_INT, settings.height, "framerate",
                                       GST_TYPE_FRACTION, std::max(settings.maxFramerate, 1), 1, "colorimetry",
                                       G_TYPE_STRING, "bt601", nullptr);
    // One frame waits at x264; a push beyond it waits on the caller, the encoding thread of a send line.
    g_object_set(source_, "caps", raw, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", FALSE,
                 "max-buffers", static_cast<guint64>(1), "block", TRUE, nullptr);
    gst_caps_unref(raw);

    gst_util_set_object_arg(G_OBJECT(encoder_), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(encoder_), "speed-preset", "ultrafast");
    // Sliced threads and no look-ahead: each frame comes out before the next goes in.
    g_object_set(encoder_, "sliced-threads", TRUE, "rc-lookahead", 0, "sync-lookahead", 0, "bframes", 0u, "threads", static_cast<guint>(threadsFor(numberOfCores)), "bitrate",
                 static_cast<guint>(settings.startBitrate), nullptr);
    if (settings.qpMax > 0) g_object_set(encoder_, "qp-max", static_cast<guint>(std::min(settings.qpMax, 51)), nullptr);

    GstCaps* coded = gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream", "alignment",
                                         G_TYPE_STRING, "au", nullptr);
    g_object_set(filter, "caps", coded, nullptr);
    gst_caps_unref(coded);

    g_object_set(sink, "emit-signals", TRUE, "sync", FALSE, "max-buffers", 0u, nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(&X264VideoEncoder::onSample), this);

    if (!gst_element_link_many(source_, encoder_, filter, sink, nullptr) ||
        gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        release();
        return VideoEncoderStatus::error;
    }
    width_ = settings.width;
    height_ = settings.height;
    return VideoEncoderStatus::ok;
}

int X264VideoEncoder::release() {
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    pipeline_ = source_ = encoder_ = nullptr;
    width_ = height_ = 0;
    firstNs_.reset();
    lastPts_ = GST_CLOCK_TIME_NONE;
    std::lock_guard guard(lock_);
    pending_.clear();
    return VideoEncoderStatus::ok;
}

GstBuffer* X264VideoEncoder::wrap(std::shared_ptr<const I420Buffer> picture) {
    const int chromaWidth = (width_ + 1) / 2;
    const int chromaHeight = (height_ + 1) / 2;
    const bool usual = picture->chromaWidth() == chromaWidth && picture->chromaHeight() == chromaHeight &&
                       picture->dataU() > picture->dataY() && picture->dataV() > picture->dataU();
    if (usual) {
        // The planes lie in one block in order: x264 reads them where they are, through the video meta.
        const auto* base = picture->dataY();
        const auto size = static_cast<gsize>(picture->dataV() - base) +
                          static_cast<gsize>(picture->strideV()) * static_cast<gsize>(chromaHeight);
        auto* owner = new std::shared_ptr<const I420Buffer>(std::move(picture));
        GstBuffer* buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(base), size, 0, size, owner,
            [](gpointer data) { delete static_cast<std::shared_ptr<const I420Buffer>*>(data); });
        const auto& held = **owner;
        gsize offsets[GST_VIDEO_MAX_PLANES] = {0, static_cast<gsize>(held.dataU() - base),
                                               static_cast<gsize>(held.dataV() - base), 0};
        gint strides[GST_VIDEO_MAX_PLANES] = {held.strideY(), held.strideU(), held.strideV(), 0};
        gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420,
                                       static_cast<guint>(width_), static_cast<guint>(height_), 3, offsets, strides);
        return buffer;
    }
    GstVideoInfo info;
    gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, static_cast<guint>(width_), static_cast<guint>(height_));
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer) gst_buffer_unref(buffer);
        return nullptr;
    }
    auto* base = map.data;
    libyuv::I420Copy(picture->dataY(), picture->strideY(), picture->dataU(), picture->strideU(), picture->dataV(),
                     picture->strideV(), base + GST_VIDEO_INFO_PLANE_OFFSET(&info, 0),
                     GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), base + GST_VIDEO_INFO_PLANE_OFFSET(&info, 1),
                     GST_VIDEO_INFO_PLANE_STRIDE(&info, 1), base + GST_VIDEO_INFO_PLANE_OFFSET(&info, 2),
                     GST_VIDEO_INFO_PLANE_STRIDE(&info, 2), width_, height_);
    gst_buffer_unmap(buffer, &map);
    return buffer;
}

bool X264VideoEncoder::pipelineFailed() {
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    if (!message) return false;
    gst_message_unref(message);
    return true;
}

int X264VideoEncoder::encode(const VideoFrame& frame, const std::optional<std::string>&,
                             const std::vector<int>& frameTypes) {
    if (!pipeline_) return VideoEncoderStatus::uninitialized;
    if (!frame.buffer) return VideoEncoderStatus::invalidParameter;
    if (pipelineFailed()) return VideoEncoderStatus::error;
    auto picture = frame.buffer->toI420();
    if (!picture) return VideoEncoderStatus::invalidParameter;
    if (picture->width() != width_ || picture->height() != height_) {
        auto scaled = I420BufferPool::shared().make(width_, height_);
        libyuv::I420Scale(picture->dataY(), picture->strideY(), picture->dataU(), picture->strideU(), picture->dataV(),
                          picture->strideV(), picture->width(), picture->height(), scaled->mutableDataY(),
                          scaled->strideY(), scaled->mutableDataU(), scaled->strideU(), scaled->mutableDataV(),
                          scaled->strideV(), width_, height_, libyuv::kFilterBox);
        picture = std::move(scaled);
    }

    GstBuffer* buffer = wrap(std::move(picture));
    if (!buffer) return VideoEncoderStatus::error;

    // Timestamps count from the first frame and must grow for the encoder.
    if (!firstNs_) firstNs_ = frame.timeStampNs;
    auto pts = static_cast<GstClockTime>(std::max<std::int64_t>(frame.timeStampNs - *firstNs_, 0));
    if (GST_CLOCK_TIME_IS_VALID(lastPts_) && pts <= lastPts_) pts = lastPts_ + 1;
    lastPts_ = pts;
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    {
        std::lock_guard guard(lock_);
        // 90 kHz from nanoseconds, wrapping as RTP timestamps do.
        pending_.push_back(Pending{static_cast<std::uint32_t>(static_cast<std::uint64_t>(frame.timeStampNs) * 9 / 100000),
                                frame.timeStampNs / 1'000'000});
    }

    if (std::find(frameTypes.begin(), frameTypes.end(), VideoFrameType::key) != frameTypes.end()) {
        GstPad* pad = gst_element_get_static_pad(encoder_, "src");
        // For the next frame the encoder takes: x264enc shifts its input times, so a running time would
        // not match this frame's. Frames are paced, so the next one taken is this one.
        gst_pad_send_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(pad);
    }
    if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK) return VideoEncoderStatus::error;
    return VideoEncoderStatus::ok;
}

int X264VideoEncoder::setBitrate(int kbps, int) {
    if (!pipeline_) return VideoEncoderStatus::uninitialized;
    if (kbps < 1) return VideoEncoderStatus::invalidParameter;
    g_object_set(encoder_, "bitrate", static_cast<guint>(kbps), nullptr);
    return VideoEncoderStatus::ok;
}

GstFlowReturn X264VideoEncoder::onSample(GstElement* sink, gpointer self) {
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample) return GST_FLOW_OK;
    static_cast<X264VideoEncoder*>(self)->deliver(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void X264VideoEncoder::deliver(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer) return;
    EncodedImage image;
    image.frameType = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? VideoFrameType::delta
                                                                                 : VideoFrameType::key;
    // The output buffer itself travels on, held by the image.
    image.bytes = encodedBytesOf(buffer);
    if (image.bytes.empty()) return;

    Callback callback;
    {
        std::lock_guard guard(lock_);
        // Without B-frames, outputs come in input order (x264enc shifts their timestamps).
        if (!pending_.empty()) {
            image.rtpTimestamp = pending_.front().rtpTimestamp;
            image.captureTimeMs = pending_.front().captureTimeMs;
            pending_.pop_front();
        }
        callback = callback_;
    }
    if (callback) callback(image);
}

}  // namespace lumorra::webrtc
