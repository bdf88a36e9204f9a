#include "rtc/WebrtcbinRemoteTrack.h"
#include "rtc/WebrtcbinElements.h"
#include "rtc/WebrtcbinCodecs.h"
#include "rtc/WebrtcbinProbeGuard.h"
#include "encoder/GstEncodedBytes.h"
#include "video/GstVideoColorSpace.h"

#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

namespace lumorra::webrtc::rtc {

using detail::capsFilter;
using detail::chain;
using detail::eachBuffer;
using detail::element;
using detail::nowUs;
using detail::probe;
using detail::retire;

namespace {

// How long a track that still cannot decode waits before it asks for a key frame again, as a WebRTC
// receiver does: the first request or its answer may be lost too.
constexpr std::int64_t kKeyFrameRequestIntervalUs = 200'000;

// How an H.264 access unit begins: whether its first slice opens the picture (a unit that lost its
// first packets begins further down), and whether a sequence and a picture parameter set come before it.
struct UnitStart {
    bool atFirstMacroblock = false;
    bool parameterSets = false;
};

UnitStart startOf(const EncodedBytes& unit) {
    UnitStart start;
    bool sps = false, pps = false;
    const std::uint8_t* b = unit.data();
    for (std::size_t i = 0; i + 4 < unit.size(); ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        const int type = b[i + 3] & 0x1f;
        if (type == 7) sps = true;
        if (type == 8) pps = true;
        if (type == 1 || type == 5) {
            // first_mb_in_slice opens the slice header, Exp-Golomb coded: a leading 1 bit is macroblock 0.
            start.atFirstMacroblock = (b[i + 4] & 0x80) != 0;
            start.parameterSets = sps && pps;
            return start;
        }
        i += 2;
    }
    return start;
}

}  // namespace

WebrtcbinRemoteTrack::~WebrtcbinRemoteTrack() {
    if (probes_) probes_->detach();
    // Ends the decoder's own thread, the only caller of deliverDecoded.
    if (decoder_) decoder_->release();
    retire(std::move(bin_));
}

void WebrtcbinRemoteTrack::setEnabled(bool enabled) {
    enabled_ = enabled;
    std::scoped_lock lock(mutex_);
    if (valve_) g_object_set(valve_, "drop", static_cast<gboolean>(!enabled), nullptr);
}

bool WebrtcbinRemoteTrack::addVideoRenderer(std::weak_ptr<RtcVideoRenderer> renderer) {
    if (kind_ != RtcMediaKind::video) return false;
    std::scoped_lock lock(mutex_);
    videoRenderers_.push_back(std::move(renderer));
    return true;
}

bool WebrtcbinRemoteTrack::addAudioRenderer(std::weak_ptr<RtcAudioRenderer> renderer) {
    if (kind_ != RtcMediaKind::audio) return false;
    std::scoped_lock lock(mutex_);
    audioRenderers_.push_back(std::move(renderer));
    return true;
}

bool WebrtcbinRemoteTrack::setVolume(double volume) {
    if (kind_ != RtcMediaKind::audio || !(volume >= 0 && volume <= 10)) return false;
    std::scoped_lock lock(mutex_);
    volume_ = volume;
    if (volumeElement_) g_object_set(volumeElement_, "volume", volume, nullptr);
    return true;
}

double WebrtcbinRemoteTrack::volume() const {
    std::scoped_lock lock(mutex_);
    return volume_;
}

std::optional<std::uint32_t> WebrtcbinRemoteTrack::ssrc() const {
    std::scoped_lock lock(mutex_);
    return ssrc_;
}

RtcVideoReceiveCounters WebrtcbinRemoteTrack::counters() const {
    RtcVideoReceiveCounters counters;
    counters.framesReceived = decoderClock_.inputs();
    counters.framesDecoded = decoderClock_.outputs();
    counters.framesDropped = decoderClock_.dropped();
    counters.totalDecodeTimeSeconds = decoderClock_.totalSeconds();
    return counters;
}

bool WebrtcbinRemoteTrack::connect(GstElement* pipeline, GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const auto codec = webrtcbinCodecFromCaps(caps);
    guint ssrc = 0;
    const bool hasSsrc = caps && gst_caps_get_size(caps) > 0 &&
                         gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &ssrc);
    if (caps) gst_caps_unref(caps);
    if (!codec) return false;
    const auto choice = webrtcbinDecoder(codec->name);
    if (!choice) return false;
    const bool external = kind_ == RtcMediaKind::video && decoders_ && codec->name == "H264";

    GstElement* sink = element("appsink");
    std::vector<GstElement*> elements{element("queue"), element(choice->depayloader.c_str())};
    GstElement* decoder = nullptr;
    if (external) {
        elements.push_back(capsFilter("video/x-h264,stream-format=byte-stream,alignment=au"));
    } else {
        if (!choice->parser.empty()) elements.push_back(element(choice->parser.c_str()));
        decoder = element(choice->decoder.c_str());
        elements.push_back(decoder);
    }
    GstElement* volume = nullptr;
    GstElement* valve = nullptr;
    if (external) {
    } else if (kind_ == RtcMediaKind::video) {
        elements.push_back(element("videoconvert"));
        elements.push_back(capsFilter("video/x-raw,format=I420"));
    } else {
        volume = element("volume");
        valve = element("valve");
        elements.push_back(element("audioconvert"));
        elements.push_back(capsFilter("audio/x-raw,format=F32LE,layout=interleaved"));
        elements.push_back(volume);
        elements.push_back(valve);
    }
    elements.push_back(sink);
    if (sink) g_object_set(sink, "sync", FALSE, "emit-signals", TRUE, nullptr);
    GstElement* bin = chain(elements, true, false);
    if (!bin) return false;
    {
        std::scoped_lock lock(mutex_);
        if (bin_) {
            gst_object_unref(bin);
            return false;
        }
        bin_.reset(bin);
        volumeElement_ = volume;
        valve_ = valve;
        if (hasSsrc) ssrc_ = ssrc;
        decodesThroughFactory_ = external;
        if (external) keyFrameRequests_.reset(gst_element_get_static_pad(sink, "sink"));
        if (volume) g_object_set(volume, "volume", volume_, nullptr);
        if (valve) g_object_set(valve, "drop", static_cast<gboolean>(!enabled_), nullptr);
    }
    if (kind_ == RtcMediaKind::video && decoder) {
        probes_ = std::make_shared<WebrtcbinProbeGuard>(this);
        probe(decoder, "sink", &WebrtcbinRemoteTrack::onDecoderInput, probes_);
        probe(decoder, "src", &WebrtcbinRemoteTrack::onDecoderOutput, probes_);
    }
    // The handler holds the track weakly: a sample after the track is gone finds nothing.
    handlers_.push_back(gst::connect(sink, "new-sample", G_CALLBACK(&WebrtcbinRemoteTrack::onSample),
                                     std::weak_ptr<WebrtcbinRemoteTrack>(shared_from_this())));
    gst_bin_add(GST_BIN(pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    gst::ObjectPtr<GstPad> binSink(gst_element_get_static_pad(bin, "sink"));
    return gst_pad_link(pad, binSink.get()) == GST_PAD_LINK_OK;
}

GstFlowReturn WebrtcbinRemoteTrack::onSample(GstElement* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample) return GST_FLOW_OK;
    try {
        if (auto track = static_cast<std::weak_ptr<WebrtcbinRemoteTrack>*>(data)->lock()) track->deliver(sample);
    } catch (...) {
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void WebrtcbinRemoteTrack::decodeEncoded(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || decoderFailed_) return;
    if (!decoder_) {
        auto made = decoders_->createDecoder(VideoCodecInfo{"H264", {}});
        if (!made) {
            decoderFailed_ = true;
            return;
        }
        // Raw: the decoder is released before this track goes, which ends its thread.
        made->setCallback([this](const VideoFrame& frame) { deliverDecoded(frame); });
        if (made->startDecode(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) != 0) {
            decoderFailed_ = true;
            return;
        }
        std::scoped_lock lock(mutex_);
        decoder_ = std::move(made);
    }
    // rtph264depay begins an access unit at every SPS and PPS, so a sender that repeats them before each
    // IDR slice (as rtph264pay's config-interval -1 does) has a key frame of several slices come out as
    // several buffers, and a slice-threaded decoder takes each for a picture of its own, blank but for
    // its slice. The parts of one frame are joined up to the one that ends it: the one with the RTP
    // marker, or the last before the timestamp moves on. The depayloader marks the first buffer after lost
    // packets: a unit still waiting for its end then lost some inside or at its end, and one that begins
    // with that buffer follows a gap.
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const bool discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    if (discont && pendingUnit_) pendingIncomplete_ = true;
    if (pendingUnit_ && GST_BUFFER_PTS(pendingUnit_.get()) != pts) decodePendingUnit();
    if (!pendingUnit_) pendingAfterLoss_ = discont;
    pendingKey_ = pendingKey_ || !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    if (pendingUnit_) {
        // The parts' memories are chained, not copied; the first part's times stay.
        pendingUnit_.reset(gst_buffer_append(pendingUnit_.release(), gst_buffer_ref(buffer)));
    } else {
        pendingUnit_.reset(gst_buffer_ref(buffer));
    }
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_MARKER)) decodePendingUnit();
}

void WebrtcbinRemoteTrack::decodePendingUnit() {
    const gst::BufferPtr unit = std::move(pendingUnit_);
    const bool key = std::exchange(pendingKey_, false);
    const bool incomplete = std::exchange(pendingIncomplete_, false);
    const bool afterLoss = std::exchange(pendingAfterLoss_, false);
    EncodedImage image;
    image.bytes = encodedBytesOf(unit.get());
    if (image.bytes.empty()) return;
    image.frameType = key ? VideoFrameType::key : VideoFrameType::delta;
    const std::uint64_t pts = GST_BUFFER_PTS_IS_VALID(unit.get()) ? GST_BUFFER_PTS(unit.get()) : 0;
    // The running time on the 90 kHz clock: the depayloader keeps no RTP timestamp on its output.
    image.rtpTimestamp = static_cast<std::uint32_t>(gst_util_uint64_scale(pts, 90000, GST_SECOND));
    image.captureTimeMs = static_cast<std::int64_t>(pts / GST_MSECOND);
    const std::int64_t now = nowUs();
    decoderClock_.input(pts, now);
    // A picture with parts missing, or one whose references are, would show as a band of nothing, and
    // on a still screen for good: from the start and after a loss the decoder gets nothing until a whole
    // key frame, which the sender is asked for. Packets lost before the very first one show no gap, only
    // a unit that does not begin at the picture's top.
    const UnitStart start = startOf(image.bytes);
    bool decodable = !incomplete && start.atFirstMacroblock;
    if (decodable && (awaitingKeyFrame_ || afterLoss))
        decodable = key && (start.parameterSets || parameterSetsGiven_);
    if (!decodable) {
        decoderClock_.abandonLast();
        awaitingKeyFrame_ = true;
        requestKeyFrame(now);
        return;
    }
    if (key) awaitingKeyFrame_ = false;
    if (start.parameterSets) parameterSetsGiven_ = true;
    decoder_->decode(image, false, std::nullopt, image.captureTimeMs);
}

void WebrtcbinRemoteTrack::requestKeyFrame(std::int64_t nowUs) {
    if (!keyFrameRequests_) return;
    if (lastKeyFrameRequestUs_ && nowUs - *lastKeyFrameRequestUs_ < kKeyFrameRequestIntervalUs) return;
    lastKeyFrameRequestUs_ = nowUs;
    // Upstream through the depayloader to the RTP session, which sends the sender a picture loss
    // indication; the sender answers with a key frame.
    gst_pad_push_event(keyFrameRequests_.get(),
                       gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0));
}

void WebrtcbinRemoteTrack::deliverDecoded(const VideoFrame& frame) {
    decoderClock_.outputInOrder(nowUs());
    if (!enabled_) return;
    std::vector<std::shared_ptr<RtcVideoRenderer>> renderers;
    {
        std::scoped_lock lock(mutex_);
        for (const auto& weak : videoRenderers_)
            if (auto r = weak.lock()) renderers.push_back(std::move(r));
    }
    for (const auto& r : renderers) r->onVideoFrame(frame);
}

void WebrtcbinRemoteTrack::deliver(GstSample* sample) {
    if (decodesThroughFactory_) {
        decodeEncoded(sample);
        return;
    }
    if (!enabled_ || !playing_) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!buffer || !caps) return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const std::span<const std::uint8_t> bytes(map.data, map.size);
    if (kind_ == RtcMediaKind::video) {
        GstVideoInfo info;
        if (gst_video_info_from_caps(&info, caps)) {
            RtcDecodedVideoFrame frame;
            frame.width = GST_VIDEO_INFO_WIDTH(&info);
            frame.height = GST_VIDEO_INFO_HEIGHT(&info);
            frame.timestampUs = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<std::int64_t>(GST_BUFFER_PTS(buffer) / 1000) : 0;
            frame.data = bytes;
            for (int i = 0; i < 3; ++i) {
                frame.strides[i] = GST_VIDEO_INFO_PLANE_STRIDE(&info, i);
                frame.offsets[i] = GST_VIDEO_INFO_PLANE_OFFSET(&info, i);
            }
            frame.colorSpace = videoColorSpaceOf(info);
            std::vector<std::shared_ptr<RtcVideoRenderer>> renderers;
            {
                std::scoped_lock lock(mutex_);
                for (const auto& weak : videoRenderers_)
                    if (auto r = weak.lock()) renderers.push_back(std::move(r));
            }
            for (const auto& r : renderers) r->onFrame(frame);
        }
    } else {
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        RtcAudioBuffer audio;
        gst_structure_get_int(structure, "rate", &audio.sampleRate);
        gst_structure_get_int(structure, "channels", &audio.channels);
        const gchar* format = gst_structure_get_string(structure, "format");
        audio.format = format && g_str_equal(format, "S16LE") ? RtcAudioSampleFormat::int16 : RtcAudioSampleFormat::float32;
        const std::size_t sampleBytes = audio.format == RtcAudioSampleFormat::int16 ? 2 : 4;
        audio.frames = audio.channels > 0 ? map.size / (sampleBytes * static_cast<std::size_t>(audio.channels)) : 0;
        audio.data = bytes;
        std::vector<std::shared_ptr<RtcAudioRenderer>> renderers;
        {
            std::scoped_lock lock(mutex_);
            for (const auto& weak : audioRenderers_)
                if (auto r = weak.lock()) renderers.push_back(std::move(r));
        }
        for (const auto& r : renderers) r->onAudio(audio);
    }
    gst_buffer_unmap(buffer, &map);
}

GstPadProbeReturn WebrtcbinRemoteTrack::onDecoderInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* track = static_cast<WebrtcbinRemoteTrack*>(data);
    eachBuffer(info, [&](GstBuffer* buffer) { track->decoderClock_.input(GST_BUFFER_PTS(buffer), nowUs()); });
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WebrtcbinRemoteTrack::onDecoderOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* track = static_cast<WebrtcbinRemoteTrack*>(data);
    eachBuffer(info, [&](GstBuffer* buffer) { track->decoderClock_.output(GST_BUFFER_PTS(buffer), nowUs()); });
    return GST_PAD_PROBE_OK;
}

}  // namespace lumorra::webrtc::rtc
