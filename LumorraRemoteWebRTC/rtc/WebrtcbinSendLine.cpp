/*
 * Carries one outgoing audio or video stream from pushed frames or samples to RTP packets on a
 * webrtcbin sink pad. An appsrc heads a GStreamer bin and a capsfilter with the RTP caps ends it.
 * In between, raw media is encoded by an element of the bin, or H.264 images arrive already
 * compressed from a paced encoder that runs beside it. The bin is built first, then linked into
 * the pipeline, and pad probes along it time, thin out and count frames and tell the observer.
 * Pushing callers, encoder handlers and probes may run on different threads, so the track, the
 * observer and the sizes they share are kept under mutex_.
 */
#include "rtc/WebrtcbinSendLine.h"
#include "rtc/WebrtcbinAudioDeviceModule.h"
#include "rtc/WebrtcbinLocalTrack.h"
#include "rtc/WebrtcbinElements.h"
#include "rtc/WebrtcbinProbeGuard.h"
#include "encoder/GstEncodedBytes.h"

#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
using detail::setCaps;

// Gives null when no encoder is known for the codec's name, when the context's factory yields no
// encoder, or when the elements cannot be chained.
std::shared_ptr<WebrtcbinSendLine> WebrtcbinSendLine::make(RtcMediaKind kind, const RtcCodecCapability& codec,
                                                           std::uint32_t ssrc, WebrtcbinMediaContext context) {
    const auto choice = webrtcbinEncoder(codec.name);
    if (!choice) return nullptr;
    std::shared_ptr<WebrtcbinSendLine> line(new WebrtcbinSendLine());
    // The probes share this guard, which carries the plain pointer to the line, so the destructor
    // can cut them off from the line before its members go.
    line->probes_ = std::make_shared<WebrtcbinProbeGuard>(line.get());
    line->kind_ = kind;
    line->codec_ = codec;
    line->choice_ = *choice;
    line->ssrc_ = ssrc;
    line->context_ = std::move(context);
    // Once this path is taken there is no way back to an encoder element: a factory that yields no
    // encoder makes the whole call return null.
    if (kind == RtcMediaKind::video && choice->codec == "H264" && line->context_.videoEncoders)
        return makeEncoderLine(std::move(line));

    GstElement* appsrc = element("appsrc");
    GstElement* encoder = element(choice->encoder.c_str());
    GstElement* payloader = element(choice->payloader.c_str());
    GstElement* rtpCaps = element("capsfilter");
    std::vector<GstElement*> elements;
    if (kind == RtcMediaKind::video) {
        GstElement* convert = element("videoconvert");
        GstElement* scale = element("videoscale");
        // No size is set yet. updateScale() writes width and height into this filter at the first
        // frame, and videoscale in front of it then does the resizing.
        GstElement* raw = capsFilter("video/x-raw,format=I420");
        GstElement* encoded = nullptr;
        if (choice->codec == "H264") {
            // The filter behind the encoder makes negotiation hold the encoder to the profile;
            // when the codec's parameters give none, constrained-baseline is asked for.
            const std::string profile = webrtcbinH264Profile(codec);
            encoded = capsFilter(("video/x-h264,profile=" + (profile.empty() ? std::string("constrained-baseline") : profile)).c_str());
        } else {
            // Other codecs need no caps here; identity passes buffers through, so the chain has
            // the same shape for all of them.
            encoded = element("identity");
        }
        elements = {appsrc, convert, scale, raw, encoder, encoded, payloader, rtpCaps};
        line->scaleCaps_ = raw;
        if (encoder && choice->encoder == "x264enc") {
            // This tuning turns off lookahead and B-frames. Frames then leave in the order they
            // went in, which onEncoderOutput() relies on when it matches outputs to inputs.
            gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
            gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
        } else if (encoder && choice->encoder == "x265enc") {
            gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
            gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
        } else if (encoder && choice->encoder == "vp8enc") {
            // g_object_set() is variadic, so the cast must give the exact 64-bit type of the
            // property.
            g_object_set(encoder, "deadline", static_cast<gint64>(1), nullptr);
            gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
        } else if (encoder && choice->encoder == "openh264enc") {
            gst_util_set_object_arg(G_OBJECT(encoder), "rate-control", "bitrate");
        }
        // With -1 the parameter sets go out again with each IDR frame, so a receiver that starts
        // or recovers at a key frame can decode it.
        if (payloader && (choice->payloader == "rtph264pay" || choice->payloader == "rtph265pay"))
            g_object_set(payloader, "config-interval", -1, nullptr);
        if (payloader && choice->payloader == "rtph264pay")
            gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
    } else {
        GstElement* convert = element("audioconvert");
        GstElement* resample = element("audioresample");
        elements = {appsrc, convert, resample, encoder, payloader, rtpCaps};
        if (appsrc) {
            // This must match what pushAudio() delivers: mono float samples at 48 kHz. Video caps
            // are set later, from the frames themselves.
            GstCaps* caps = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1");
            g_object_set(appsrc, "caps", caps, nullptr);
            gst_caps_unref(caps);
        }
    }
    if (appsrc) {
        // Video frames are stamped by the line (their capture time where they carry one), audio on arrival.
        g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp",
                     static_cast<gboolean>(kind == RtcMediaKind::audio), nullptr);
        // One frame waits; a newer one replaces it. A line that does not drain never holds up the pusher,
        // which feeds every other line too.
        if (kind == RtcMediaKind::video) {
            g_object_set(appsrc, "max-buffers", static_cast<guint64>(1), "block", FALSE, nullptr);
            gst_app_src_set_leaky_type(GST_APP_SRC(appsrc), GST_APP_LEAKY_TYPE_DOWNSTREAM);
        }
    }
    if (payloader) g_object_set(payloader, "ssrc", ssrc, "pt", static_cast<guint>(choice->payloadType), nullptr);
    if (rtpCaps) {
        // The filter states the same payload type and SSRC as the payloader, so the caps webrtcbin
        // sees agree with the headers of the packets.
        GstCaps* caps = webrtcbinRtpCaps(codec, choice->payloadType, false);
        gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, ssrc, nullptr);
        setCaps(rtpCaps, caps);
    }
    GstElement* bin = chain(elements, false, true);
    if (!bin) return nullptr;
    line->bin_.reset(bin);
    line->appsrc_ = appsrc;
    line->encoder_ = encoder;
    if (kind == RtcMediaKind::video) {
        // This probe sits behind the scaler and ahead of the encoder, so a frame dropped for the
        // frame rate costs no encoding and is not counted as encoder input.
        probe(line->scaleCaps_, "src", &WebrtcbinSendLine::onRawFrame, line->probes_);
        probe(encoder, "sink", &WebrtcbinSendLine::onEncoderInput, line->probes_);
        probe(encoder, "src", &WebrtcbinSendLine::onEncoderOutput, line->probes_);
    }
    probe(rtpCaps, "src", &WebrtcbinSendLine::onRtpOutput, line->probes_);
    // Sets the encoder's first bitrate before a frame arrives; otherwise it would start at its
    // element's default.
    line->applyTarget();
    return line;
}

// Builds the short bin for images that are already encoded, and wires the paced encoder's handlers
// to the same clock, counters and observer that the probes serve on the other path.
std::shared_ptr<WebrtcbinSendLine> WebrtcbinSendLine::makeEncoderLine(std::shared_ptr<WebrtcbinSendLine> line) {
    auto encoder = line->context_.videoEncoders->createEncoder(VideoCodecInfo{"H264", line->codec_.parameters});
    if (!encoder) return nullptr;
    GstElement* appsrc = element("appsrc");
    GstElement* payloader = element(line->choice_.payloader.c_str());
    GstElement* rtpCaps = element("capsfilter");
    if (appsrc) {
        // One buffer must hold one whole access unit. The payloader can then set the marker on a
        // frame's last packet, which onRtpOutput() counts by.
        GstCaps* caps = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
        // The buffers carry their capture times; arrival times would pass encode jitter to the receiver.
        g_object_set(appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, nullptr);
        gst_caps_unref(caps);
    }
    if (payloader) {
        g_object_set(payloader, "config-interval", -1, "ssrc", line->ssrc_, "pt",
                     static_cast<guint>(line->choice_.payloadType), nullptr);
        gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
    }
    if (rtpCaps) {
        GstCaps* caps = webrtcbinRtpCaps(line->codec_, line->choice_.payloadType, false);
        gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, line->ssrc_, nullptr);
        setCaps(rtpCaps, caps);
    }
    GstElement* bin = chain({appsrc, payloader, rtpCaps}, false, true);
    if (!bin) return nullptr;
    line->bin_.reset(bin);
    line->appsrc_ = appsrc;
    // The handlers get a plain pointer, since a shared one would make the line own itself through
    // pacedEncoder_. It stays valid because the destructor stops the encoder first.
    WebrtcbinSendLine* raw = line.get();
    PacedVideoEncoder::Handlers handlers;
    handlers.output = [raw](const EncodedImage& image) { return raw->sendEncoded(image); };
    handlers.input = [raw](std::uint64_t pts, int width, int height) {
        raw->encoderClock_.input(pts, nowUs());
        // The observer is told microseconds: a pts of 33366700 ns becomes 33366.
        if (auto observer = raw->observer()) observer->onEncoderInput(static_cast<std::int64_t>(pts / 1000), width, height);
    };
    // Outputs reach the clock without a pts and are matched by order alone, so an input that will
    // give no output has to be taken back, or later encode times would be measured from the wrong
    // input.
    handlers.abandoned = [raw] { raw->encoderClock_.abandonLast(); };
    // There is no scaler on this path, so the size that counters() reports comes from the encoder
    // when it starts.
    handlers.started = [raw](int width, int height) {
        std::scoped_lock lock(raw->mutex_);
        raw->scaledWidth_ = width;
        raw->scaledHeight_ = height;
    };
    handlers.failed = [raw](int status, bool starting) {
        if (auto observer = raw->observer()) observer->onEncoderFailure(status, starting);
    };
    line->pacedEncoder_ = std::make_unique<PacedVideoEncoder>(std::move(encoder), line->context_.clock, std::move(handlers));
    probe(rtpCaps, "src", &WebrtcbinSendLine::onRtpOutput, line->probes_);
    // A receiver's key-frame request (PLI, FIR) travels upstream as a force-key-unit event.
    probe(appsrc, "src", &WebrtcbinSendLine::onUpstreamEvent, line->probes_, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM);
    line->applyTarget();
    return line;
}

// The order matters: probes and encoder handlers both use the line through a plain pointer, so
// they are cut off and stopped before the bin is taken down.
WebrtcbinSendLine::~WebrtcbinSendLine() {
    if (probes_) probes_->detach();
    if (pacedEncoder_) pacedEncoder_->stop();
    unlink();
}

// Takes frames just for a line with a paced encoder, while pushVideo() refuses those, so a given
// line accepts frames through one of the two. A disabled track stops the frame; a track that is
// unset or gone does not.
bool WebrtcbinSendLine::encodeVideo(const VideoFrame& frame) {
    if (!enabled_ || !pacedEncoder_) return false;
    {
        std::scoped_lock lock(mutex_);
        if (auto track = track_.lock(); track && !track->enabled()) return false;
    }
    // Called with mutex_ released, because the encoder's handlers lock it themselves.
    if (!pacedEncoder_->offer(frame)) return false;
    flowed_ = true;
    return true;
}

// Adds the frames displaced in the appsrc queue to those the paced encoder dropped; the first part
// stays 0 on a paced line, as pushVideo() returns before counting there.
std::uint64_t WebrtcbinSendLine::framesDropped() const {
    return framesDropped_ + (pacedEncoder_ ? pacedEncoder_->framesDropped() : 0);
}

// Returns a strong reference, so the caller can notify the observer after the lock is released and
// without it being destroyed during the call.
std::shared_ptr<RtcVideoEncoderObserver> WebrtcbinSendLine::observer() const {
    std::scoped_lock lock(mutex_);
    return observer_.lock();
}

std::int64_t WebrtcbinSendLine::lineNowNs() const {
    const core::Clock& clock = context_.clock ? *context_.clock : core::defaultClock();
    return clock.uptime().time_since_epoch().count();
}

// Running time is the pipeline clock minus the base time: a clock at 5000000000 and a base of
// 4200000000 give 800000000 ns. The comparison keeps the unsigned subtraction from wrapping, and
// without a clock the result is 0.
std::uint64_t WebrtcbinSendLine::runningTime() const {
    gst::ObjectPtr<GstClock> clock{gst_element_get_clock(appsrc_)};
    if (!clock) return 0;
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(appsrc_);
    return now > base ? now - base : 0;
}

// An empty image is still recorded as an output and told to the observer, which keeps the clock's
// inputs and outputs paired, but nothing is pushed for it and the result is false.
bool WebrtcbinSendLine::sendEncoded(const EncodedImage& image) {
    encoderClock_.outputInOrder(nowUs());
    const bool key = image.frameType == VideoFrameType::key;
    if (auto watching = observer()) watching->onEncoderOutput(image.captureTimeMs * 1000, image.bytes.size(), key);
    if (image.bytes.empty()) return false;
    // The encoder's own storage, not a copy: the payloader holds it until the packets are out.
    GstBuffer* buffer = gstBufferOf(image.bytes);
    // GStreamer knows a key frame by the absence of this flag, so the other frames must carry it.
    if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // This appsrc does not stamp buffers, so the capture time recovered from the RTP timestamp is
    // placed on the pipeline's running time here.
    GST_BUFFER_PTS(buffer) = captureTimes_.place(captureTimes_.fromRtp(image.rtpTimestamp), lineNowNs(), runningTime());
    // The push takes over the buffer even when it fails, so it must not be released or used
    // afterwards.
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK;
}

// The probe sees all upstream events on the pad, picks out key-frame requests and lets each event
// continue.
GstPadProbeReturn WebrtcbinSendLine::onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    auto* line = static_cast<WebrtcbinSendLine*>(data);
    if (event && gst_video_event_is_force_key_unit(event) && line->pacedEncoder_) line->pacedEncoder_->requestKeyFrame();
    return GST_PAD_PROBE_OK;
}

bool WebrtcbinSendLine::link(GstPad* webrtcbinSink) {
    if (!bin_ || !context_.pipeline) return false;
    // The pipeline takes a reference of its own.
    gst_bin_add(GST_BIN(context_.pipeline), bin_.get());
    gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(bin_.get(), "src"));
    if (gst_pad_link(src.get(), webrtcbinSink) != GST_PAD_LINK_OK) {
        // A failed link takes the bin out again, so the pipeline is left without a part that leads
        // nowhere.
        gst_bin_remove(GST_BIN(context_.pipeline), bin_.get());
        return false;
    }
    // unlink() works from these two references, and a set linkedTo_ is also its sign that there is
    // something to undo.
    linkedTo_.reset(GST_PAD(gst_object_ref(webrtcbinSink)));
    pipeline_.reset(GST_ELEMENT(gst_object_ref(context_.pipeline)));
    // An element added to a running pipeline does not take up its state by itself; without this
    // the bin would stay stopped and nothing would flow.
    gst_element_sync_state_with_parent(bin_.get());
    return true;
}

// Does nothing on a line that is not linked, so the destructor may call it after an earlier
// unlink.
void WebrtcbinSendLine::unlink() {
    if (!linkedTo_ || !bin_) return;
    gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(bin_.get(), "src"));
    gst_pad_unlink(src.get(), linkedTo_.get());
    // GStreamer wants an element in the null state before its last reference goes, and this also
    // ends the bin's streaming threads before it leaves the pipeline.
    gst_element_set_state(bin_.get(), GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_.get()), bin_.get());
    linkedTo_.reset();
    pipeline_.reset();
}

void WebrtcbinSendLine::updateScale(int width, int height) {
    // Called under mutex_.
    int w = width;
    int h = height;
    if (scale_ > 1.0) {
        // Rounds, then clears the lowest bit to get an even size, never below 2. At a scale of
        // 1.5, 1280x720 gives 853 and 480, and the width becomes 852.
        w = std::max(2, static_cast<int>(std::lround(width / scale_)) & ~1);
        h = std::max(2, static_cast<int>(std::lround(height / scale_)) & ~1);
    } else {
        // I420 wants even sizes.
        w = std::max(2, w & ~1);
        h = std::max(2, h & ~1);
    }
    // New caps make the encoder renegotiate, so an unchanged size must not set them again.
    if (w == scaledWidth_ && h == scaledHeight_) return;
    scaledWidth_ = w;
    scaledHeight_ = h;
    setCaps(scaleCaps_, gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, w,
                                            "height", G_TYPE_INT, h, nullptr));
}

void WebrtcbinSendLine::setTrack(std::weak_ptr<WebrtcbinLocalTrack> track) {
    std::scoped_lock lock(mutex_);
    track_ = std::move(track);
}

// Wraps the frame's memory in a buffer without copying it, describes its layout and stamps it.
// Caps are touched only when the size or format differs from the last frame's.
bool WebrtcbinSendLine::pushVideo(const RtcVideoFrame& frame) {
    if (!enabled_ || !appsrc_ || pacedEncoder_ || kind_ != RtcMediaKind::video) return false;
    const GstVideoFormat format = frame.format == RtcPixelFormat::bgra ? GST_VIDEO_FORMAT_BGRA : GST_VIDEO_FORMAT_I420;
    {
        std::scoped_lock lock(mutex_);
        if (auto track = track_.lock(); track && !track->enabled()) return false;
        if (frame.width != width_ || frame.height != height_ || frame.format != format_) {
            width_ = frame.width;
            height_ = frame.height;
            format_ = frame.format;
            // x265 cannot open without a frame rate; the frames' own times still pace it.
            const double limit = maxFramerate_;
            // A rate of 0/1 tells the other encoders that the frame rate varies. For x265enc a
            // limit of 24.6 becomes 25, and no limit becomes 30.
            const int rate = choice_.encoder == "x265enc" ? (limit >= 1 ? static_cast<int>(std::lround(limit)) : 30) : 0;
            GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                                gst_video_format_to_string(format), "width", G_TYPE_INT, frame.width,
                                                "height", G_TYPE_INT, frame.height, "framerate", GST_TYPE_FRACTION, rate,
                                                1, nullptr);
            gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
            gst_caps_unref(caps);
            updateScale(frame.width, frame.height);
        }
    }
    // The heap copy of the owner pointer keeps the pixels alive until GStreamer frees the buffer's
    // memory, when the callback deletes it. The read-only flag makes an element that wants to
    // write take a copy.
    auto* owner = new std::shared_ptr<const void>(frame.owner);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(frame.data), frame.size, 0, frame.size, owner,
        [](gpointer data) { delete static_cast<std::shared_ptr<const void>*>(data); });
    gsize offsets[GST_VIDEO_MAX_PLANES] = {frame.offsets[0], frame.offsets[1], frame.offsets[2], 0};
    gint strides[GST_VIDEO_MAX_PLANES] = {frame.strides[0], frame.strides[1], frame.strides[2], 0};
    // Rows and planes may be padded, so the real offsets and strides go with the buffer; without
    // them elements would assume the default layout for the caps. BGRA has one plane, I420 three.
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, format, static_cast<guint>(frame.width),
                                   static_cast<guint>(frame.height), frame.format == RtcPixelFormat::bgra ? 1 : 3,
                                   offsets, strides);
    const std::uint64_t running = runningTime();
    const std::int64_t now = lineNowNs();
    {
        std::scoped_lock lock(mutex_);
        // A frame without a capture time gets its arrival time, but at least 1 ns after the last
        // stamp: with a last stamp of 500 and a running time of 480 it gets 501, so times keep
        // rising.
        GST_BUFFER_PTS(buffer) = frame.captureTimeNs ? captureTimes_.place(*frame.captureTimeNs, now, running)
                                                     : std::max<std::uint64_t>(running, lastArrivalPts_ + 1);
        lastArrivalPts_ = GST_BUFFER_PTS(buffer);
    }
    flowed_ = true;
    // The queue holds one buffer, so one still waiting here is about to be displaced by this push
    // and is counted as dropped.
    if (gst_app_src_get_current_level_buffers(GST_APP_SRC(appsrc_)) > 0) ++framesDropped_;
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK;
}

bool WebrtcbinSendLine::isPlaying() const {
    // After unlink the bin is back in the null state.
    if (!bin_) return false;
    GstState state = GST_STATE_NULL;
    // A timeout of 0 asks without waiting, so a state change under way does not block the caller.
    gst_element_get_state(bin_.get(), &state, nullptr, 0);
    return state == GST_STATE_PLAYING;
}

bool WebrtcbinSendLine::pushAudio(std::span<const float> samples) {
    if (!enabled_ || !appsrc_ || kind_ != RtcMediaKind::audio || samples.empty()) return false;
    const gsize bytes = samples.size_bytes();
    {
        std::scoped_lock lock(mutex_);
        if (auto track = track_.lock(); track && !track->enabled()) return false;
    }
    // The samples are copied, so the caller may reuse its memory as soon as this returns. No time
    // is set, because appsrc stamps audio on arrival.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, samples.data(), bytes);
    {
        std::scoped_lock lock(mutex_);
        // One channel means one sample per frame: 480 samples at 48 kHz last 10000000 ns.
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples.size(), GST_SECOND, 48000);
        audioSamples_ += samples.size();
    }
    flowed_ = true;
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK;
}

void WebrtcbinSendLine::applyParameters(const RtcRtpParameters& parameters) {
    // An empty list changes nothing, and of several encodings the first alone is used.
    if (parameters.encodings.empty()) return;
    const RtcEncodingParameters& encoding = parameters.encodings.front();
    {
        std::scoped_lock lock(mutex_);
        maxBitrateBps_ = encoding.maxBitrateBps;
        scale_ = encoding.scaleResolutionDownBy.value_or(1.0);
        // width_ comes from pushVideo(), so before the first frame, and on a paced line, there is
        // no size to redo here; a first frame picks up scale_ by itself.
        if (kind_ == RtcMediaKind::video && width_ > 0) updateScale(width_, height_);
    }
    // 0 stands for no limit, which onRawFrame() tests for.
    maxFramerate_ = encoding.maxFramerate.value_or(0.0);
    enabled_ = encoding.active;
    // Runs after the lock is released, since it takes mutex_ itself.
    applyTarget();
}

void WebrtcbinSendLine::applyTarget() {
    // The rate estimate steers video only; Opus keeps its own rate.
    if ((!encoder_ && !pacedEncoder_) || kind_ != RtcMediaKind::video) return;
    std::int64_t target = context_.estimator ? context_.estimator->estimateBps() : RtcRateEstimator::kStartBps;
    {
        std::scoped_lock lock(mutex_);
        // An estimate of 2500000 with a maximum of 1200000 gives 1200000. The floor of 1000 keeps
        // the value at 1 or more once it is divided down to kbit/s.
        if (maxBitrateBps_) target = std::min(target, *maxBitrateBps_);
        target = std::max<std::int64_t>(target, 1000);
        // Repeated estimates that end at the same target stop here, so the encoder is not
        // reconfigured for nothing.
        if (appliedTarget_ == target) return;
        appliedTarget_ = target;
    }
    if (pacedEncoder_) {
        // The encoder thread applies it before its next frame.
        pacedEncoder_->setTargetKbps(std::max<std::int64_t>(1, target / 1000));
        return;
    }
    const std::string& name = choice_.encoder;
    // The units differ by encoder: x264enc and x265enc take kbit/s, so 1200000 becomes 1200, while
    // the other two take bit/s, capped at what the property's type can hold.
    if (name == "x264enc" || name == "x265enc")
        g_object_set(encoder_, "bitrate", static_cast<guint>(std::max<std::int64_t>(1, target / 1000)), nullptr);
    else if (name == "openh264enc")
        g_object_set(encoder_, "bitrate", static_cast<guint>(std::min<std::int64_t>(target, G_MAXUINT)), nullptr);
    else if (name == "vp8enc")
        g_object_set(encoder_, "target-bitrate", static_cast<gint>(std::min<std::int64_t>(target, G_MAXINT)), nullptr);
}

// Stays empty on an audio line, because applyTarget() returns before it stores a value.
std::optional<std::int64_t> WebrtcbinSendLine::targetBps() const {
    std::scoped_lock lock(mutex_);
    return appliedTarget_;
}

void WebrtcbinSendLine::setObserver(std::weak_ptr<RtcVideoEncoderObserver> observer) {
    std::scoped_lock lock(mutex_);
    observer_ = std::move(observer);
}

RtcVideoSendCounters WebrtcbinSendLine::counters() const {
    RtcVideoSendCounters counters;
    counters.framesEncoded = encoderClock_.outputs();
    counters.framesSent = framesSent_;
    counters.totalEncodeTimeSeconds = encoderClock_.totalSeconds();
    counters.framesPerSecond = encoderClock_.framesPerSecond(nowUs());
    // The lock covers the frame size; the counts before it are read one by one, so they may be a
    // frame apart from each other.
    std::scoped_lock lock(mutex_);
    counters.frameWidth = scaledWidth_;
    counters.frameHeight = scaledHeight_;
    return counters;
}

// Drops a frame that comes sooner after the last one kept than the maximum frame rate allows (with a
// tenth of slack for jitter in the capture times).
GstPadProbeReturn WebrtcbinSendLine::onRawFrame(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* line = static_cast<WebrtcbinSendLine*>(data);
    const double maximum = line->maxFramerate_;
    // Written as a negation so that a NaN limit also counts as no limit.
    if (!(maximum > 0) || !(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
    const std::uint64_t pts = GST_BUFFER_PTS(buffer);
    // At a maximum of 30 the interval is 30000000 ns. From a 60 fps source, the frame 16.7 ms
    // after a kept one is dropped and the next, at 33.3 ms, is kept.
    const auto interval = static_cast<std::uint64_t>(0.9 * 1e9 / maximum);
    const std::uint64_t last = line->lastKeptPts_;
    // Times are unsigned, so a pts behind the last one must not be subtracted; such a frame is
    // kept and becomes the new reference. GST_CLOCK_TIME_NONE means no frame has been kept yet.
    if (last != GST_CLOCK_TIME_NONE && pts >= last && pts - last < interval) return GST_PAD_PROBE_DROP;
    line->lastKeptPts_ = pts;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WebrtcbinSendLine::onEncoderInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // GStreamer calls this from C code, which an exception must not cross, so whatever an observer
    // throws ends in the probe.
    try {
        auto* line = static_cast<WebrtcbinSendLine*>(data);
        eachBuffer(info, [&](GstBuffer* buffer) {
            const std::uint64_t pts = GST_BUFFER_PTS(buffer);
            line->encoderClock_.input(pts, nowUs());
            std::shared_ptr<RtcVideoEncoderObserver> observer;
            int width = 0, height = 0;
            {
                std::scoped_lock lock(line->mutex_);
                // The observer and the size are taken together under the lock, and the observer is
                // called after it is released, so it may call back into the line.
                observer = line->observer_.lock();
                width = line->scaledWidth_;
                height = line->scaledHeight_;
            }
            if (observer) observer->onEncoderInput(static_cast<std::int64_t>(pts / 1000), width, height);
        });
    } catch (...) {
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WebrtcbinSendLine::onEncoderOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    try {
        auto* line = static_cast<WebrtcbinSendLine*>(data);
        eachBuffer(info, [&](GstBuffer* buffer) {
            const std::uint64_t pts = GST_BUFFER_PTS(buffer);
            // Counts one output per buffer and matches it to the oldest open input by order, not
            // by pts.
            line->encoderClock_.outputInOrder(nowUs());
            std::shared_ptr<RtcVideoEncoderObserver> observer;
            {
                std::scoped_lock lock(line->mutex_);
                observer = line->observer_.lock();
            }
            if (observer)
                observer->onEncoderOutput(static_cast<std::int64_t>(pts / 1000), gst_buffer_get_size(buffer),
                                          !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT));
        });
    } catch (...) {
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WebrtcbinSendLine::onRtpOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* line = static_cast<WebrtcbinSendLine*>(data);
    // Audio lines carry this probe too, but the marker bit does not mean the end of a frame there.
    if (line->kind_ != RtcMediaKind::video) return GST_PAD_PROBE_OK;
    eachBuffer(info, [&](GstBuffer* buffer) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
        // The marker is set on the last packet of a video frame, so a frame split into five
        // packets counts once, at the fifth.
        const bool last = gst_rtp_buffer_get_marker(&rtp);
        gst_rtp_buffer_unmap(&rtp);
        if (!last) return;
        ++line->framesSent_;
        try {
            std::shared_ptr<RtcVideoEncoderObserver> observer;
            {
                std::scoped_lock lock(line->mutex_);
                observer = line->observer_.lock();
            }
            if (observer) observer->onFrameSent();
        } catch (...) {
        }
    });
    return GST_PAD_PROBE_OK;
}

// Also tidies the caller's list, removing entries whose line is gone. The strong references
// returned keep the live lines in being while the caller works through them.
std::vector<std::shared_ptr<WebrtcbinSendLine>> liveSendLines(std::vector<std::weak_ptr<WebrtcbinSendLine>>& lines) {
    std::erase_if(lines, [](const auto& line) { return line.expired(); });
    std::vector<std::shared_ptr<WebrtcbinSendLine>> live;
    // A line can still go away after the cleanup above, so each one is locked and checked again.
    for (const auto& weak : lines)
        if (auto line = weak.lock()) live.push_back(std::move(line));
    return live;
}

}  // namespace lumorra::webrtc::rtc
