/*
 * Carries media between the application and webrtcbin, GStreamer's WebRTC element. Outgoing frames
 * and samples enter a source or the audio device, which hands them to its live send lines; a line
 * encodes, packs into RTP and feeds a webrtcbin sink pad. Incoming pads are connected to a remote
 * track, which decodes and calls its renderers. A transceiver ties one sender and one receiver to
 * webrtcbin's own transceiver and swaps the send line when the codec changes. Lists hold weak
 * pointers, and strong copies are taken under a lock and used after it is released.
 */
#include "rtc/WebrtcbinMedia.h"
#include "encoder/GstEncodedBytes.h"

#include "LumorraRemoteWebRTC/video/I420Buffer.h"
#include "LumorraRemoteWebRTC/video/PixelBufferVideoBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <shared_mutex>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

namespace lumorra::webrtc::rtc {

namespace {

// Monotonic microseconds, so a change of the wall clock cannot disturb the encode and decode
// times.
std::int64_t nowUs() { return static_cast<std::int64_t>(g_get_monotonic_time()); }

GstElement* element(const char* factory) { return gst_element_factory_make(factory, nullptr); }

// A bin of `elements` linked in order, with ghost pads named "sink" (unless the first is a source) and "src"
// (unless the last is a sink). Null, releasing everything, when an element is missing or will not link.
GstElement* chain(const std::vector<GstElement*>& elements, bool ghostSink, bool ghostSrc) {
    // Callers pass the results of element straight in, so a plugin that is not installed shows up
    // here as a null entry.
    const bool complete = std::none_of(elements.begin(), elements.end(), [](GstElement* e) { return e == nullptr; });
    if (!complete) {
        // The elements still have only their floating reference. Sinking it and then dropping it
        // frees each one that was made.
        for (GstElement* e : elements)
            if (e) gst_object_unref(gst_object_ref_sink(e));
        return nullptr;
    }
    GstElement* bin = gst_bin_new(nullptr);
    // The bin sinks the floating references, so from here on releasing the bin is enough to
    // release every element.
    for (GstElement* e : elements) gst_bin_add(GST_BIN(bin), e);
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
        if (!gst_element_link(elements[i], elements[i + 1])) {
            gst_object_unref(gst_object_ref_sink(bin));
            return nullptr;
        }
    }
    if (ghostSink) {
        // The ghost pad keeps what it needs of the target, so the reference taken here can go at
        // the end of the block.
        gst::ObjectPtr<GstPad> pad(gst_element_get_static_pad(elements.front(), "sink"));
        gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad.get()));
    }
    if (ghostSrc) {
        gst::ObjectPtr<GstPad> pad(gst_element_get_static_pad(elements.back(), "src"));
        gst_element_add_pad(bin, gst_ghost_pad_new("src", pad.get()));
    }
    // The caller receives a full reference, not a floating one. A pipeline that adds the bin takes
    // its own, and the bin outlives its removal for as long as the caller holds on.
    return GST_ELEMENT(gst_object_ref_sink(bin));
}

GstElement* capsFilter(const char* text) {
    GstElement* filter = element("capsfilter");
    if (!filter) return nullptr;
    GstCaps* caps = gst_caps_from_string(text);
    g_object_set(filter, "caps", caps, nullptr);
    // The property took a reference of its own, so the one from parsing is given back.
    gst_caps_unref(caps);
    return filter;
}

// Takes over the caller's reference to the caps, so freshly made caps can be passed in directly
// and must not be released again.
void setCaps(GstElement* filter, GstCaps* caps) {
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

// Lets one callback serve pads that push single buffers and pads that push lists. For other probe
// types, or a null buffer or list, the visitor is not called.
template <class Visit>
void eachBuffer(GstPadProbeInfo* info, Visit visit) {
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) visit(buffer);
    } else if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        const guint count = list ? gst_buffer_list_length(list) : 0;
        for (guint i = 0; i < count; ++i) visit(gst_buffer_list_get(list, i));
    }
}

}  // namespace

// How the pad probes of a line or a track reach their owner, which detaches the guard before anything
// else on teardown. Detaching waits out callbacks in progress; a buffer on a streaming thread after that
// finds no owner. Each probe holds the guard until the pad frees the probe.
class WebrtcbinProbeGuard {
public:
    explicit WebrtcbinProbeGuard(void* owner) : owner_(owner) {}

    // The shared lock is held for the whole callback, so several streaming threads may run at once
    // while detach waits for them. A callback must not detach its own guard: the exclusive lock
    // would wait for the shared one its thread holds.
    GstPadProbeReturn run(GstPadProbeCallback callback, GstPad* pad, GstPadProbeInfo* info) {
        std::shared_lock hold(lock_);
        return owner_ ? callback(pad, info, owner_) : GST_PAD_PROBE_OK;
    }
    void detach() {
        std::unique_lock hold(lock_);
        owner_ = nullptr;
    }

private:
    std::shared_mutex lock_;
    void* owner_;
};

namespace {

// The user data of one probe. It is allocated with the probe and deleted by the pad's destroy
// callback, and its share of the guard keeps the lock valid even after the owner has gone.
struct GuardedProbe {
    std::shared_ptr<WebrtcbinProbeGuard> guard;
    GstPadProbeCallback callback;
};

// Returns 0 without adding a probe when the element is null or has no static pad of that name. The
// default type covers buffers and buffer lists, which eachBuffer then takes apart.
gulong probe(GstElement* element, const char* pad, GstPadProbeCallback callback,
             const std::shared_ptr<WebrtcbinProbeGuard>& guard,
             GstPadProbeType type = GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST)) {
    if (!element) return 0;
    gst::ObjectPtr<GstPad> target(gst_element_get_static_pad(element, pad));
    if (!target) return 0;
    return gst_pad_add_probe(
        target.get(), type,
        [](GstPad* on, GstPadProbeInfo* info, gpointer data) {
            auto* probe = static_cast<GuardedProbe*>(data);
            return probe->guard->run(probe->callback, on, info);
        },
        new GuardedProbe{guard, callback}, [](gpointer data) { delete static_cast<GuardedProbe*>(data); });
}

// Takes a bin out of its pipeline from any thread, its own streaming threads included: the pad that fed
// it drops what still comes (its element never sees not-linked), and the state change and the removal run
// on GStreamer's own thread pool.
void retire(gst::ObjectPtr<GstElement> bin) {
    if (!bin) return;
    // A bin without a ghost sink yields null here, and then there is no feeder to silence.
    gst::ObjectPtr<GstPad> sink(gst_element_get_static_pad(bin.get(), "sink"));
    if (gst::ObjectPtr<GstPad> feeder{sink ? gst_pad_get_peer(sink.get()) : nullptr}) {
        // The dropping probe goes on before the unlink. In the other order a buffer could meet an
        // unlinked pad and return not-linked to the element upstream, which can stop its stream.
        gst_pad_add_probe(
            feeder.get(), GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr, nullptr);
        gst_pad_unlink(feeder.get(), sink.get());
    }
    // The async call holds its own reference to the bin, so the handle may go when this function
    // returns. Setting the null state joins the bin's streaming threads and would deadlock if it
    // ran on one of them.
    gst_element_call_async(
        bin.get(),
        [](GstElement* element, gpointer) {
            // The null state comes before the removal, because the removal may drop the last
            // reference and an element must not be freed while it is running.
            gst_element_set_state(element, GST_STATE_NULL);
            if (gst::ObjectPtr<GstObject> parent{gst_object_get_parent(GST_OBJECT(element))})
                gst_bin_remove(GST_BIN(parent.get()), element);
        },
        nullptr, nullptr);
}

}  // namespace

GstWebRTCRTPTransceiverDirection toGst(RtcTransceiverDirection direction) {
    switch (direction) {
        case RtcTransceiverDirection::sendRecv: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
        case RtcTransceiverDirection::sendOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
        case RtcTransceiverDirection::recvOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
        case RtcTransceiverDirection::inactive: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    }
    // Reached only by a value outside the enumeration; it then neither sends nor receives.
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
}

std::optional<RtcTransceiverDirection> fromGst(GstWebRTCRTPTransceiverDirection direction) {
    switch (direction) {
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV: return RtcTransceiverDirection::sendRecv;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY: return RtcTransceiverDirection::sendOnly;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY: return RtcTransceiverDirection::recvOnly;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE: return RtcTransceiverDirection::inactive;
        // GStreamer's NONE has no counterpart here, so the caller decides what it means;
        // direction() reads it as inactive.
        default: return std::nullopt;
    }
}

// ---- WebrtcbinFrameClock

void WebrtcbinFrameClock::input(std::uint64_t pts, std::int64_t now) {
    std::scoped_lock lock(mutex_);
    ++inputs_;
    pending_.emplace_back(pts, now);
    // A codec that holds frames back never matches them all; keep the queue short.
    if (pending_.size() > 64) {
        // The 65th waiting input pushes out the oldest, which counts as dropped. If that frame
        // does come out later, output finds no match for it: it counts as an output but adds no
        // time.
        pending_.pop_front();
        ++dropped_;
    }
}

void WebrtcbinFrameClock::output(std::uint64_t pts, std::int64_t now) {
    std::scoped_lock lock(mutex_);
    ++outputs_;
    // Relies on timestamps that rise in the order of input. With 1000, 2000 and 3000 waiting, an
    // output of 2000 drops 1000, is timed against 2000 and leaves 3000 in the queue.
    while (!pending_.empty() && pending_.front().first < pts) {
        pending_.pop_front();
        ++dropped_;
    }
    if (!pending_.empty() && pending_.front().first == pts) {
        // Both times are in microseconds and the total is in seconds: an input at 5,000,000 and an
        // output at 5,008,000 add 0.008.
        totalSeconds_ += static_cast<double>(now - pending_.front().second) / 1e6;
        pending_.pop_front();
    }
    recent_.push_back(now);
    while (!recent_.empty() && recent_.front() <= now - 1'000'000) recent_.pop_front();
}

void WebrtcbinFrameClock::outputInOrder(std::int64_t now) {
    std::scoped_lock lock(mutex_);
    ++outputs_;
    // Timestamps are not compared, so this holds only for a codec that gives one output per input
    // in the same order. An input that never comes out has to be removed by abandonLast, or each
    // later match is off by one.
    if (!pending_.empty()) {
        totalSeconds_ += static_cast<double>(now - pending_.front().second) / 1e6;
        pending_.pop_front();
    }
    recent_.push_back(now);
    while (!recent_.empty() && recent_.front() <= now - 1'000'000) recent_.pop_front();
}

void WebrtcbinFrameClock::abandonLast() {
    std::scoped_lock lock(mutex_);
    if (pending_.empty()) return;
    // Removes from the back, where the newest input is; the older ones may still be inside the
    // codec.
    pending_.pop_back();
    ++dropped_;
}

std::uint64_t WebrtcbinFrameClock::inputs() const {
    std::scoped_lock lock(mutex_);
    return inputs_;
}

std::uint64_t WebrtcbinFrameClock::outputs() const {
    std::scoped_lock lock(mutex_);
    return outputs_;
}

std::uint64_t WebrtcbinFrameClock::dropped() const {
    std::scoped_lock lock(mutex_);
    return dropped_;
}

double WebrtcbinFrameClock::totalSeconds() const {
    std::scoped_lock lock(mutex_);
    return totalSeconds_;
}

double WebrtcbinFrameClock::framesPerSecond(std::int64_t now) const {
    std::scoped_lock lock(mutex_);
    // Entries leave recent_ only when an output arrives, so the window is checked again here. With
    // outputs at 0.2, 0.7 and 1.3 seconds, a call at 1.5 seconds counts the last two.
    return static_cast<double>(std::count_if(recent_.begin(), recent_.end(),
                                             [now](std::int64_t t) { return t > now - 1'000'000; }));
}

// ---- WebrtcbinVideoSource

bool WebrtcbinVideoSource::pushFrame(const RtcVideoFrame& frame) {
    // Checks the layout before any line sees the frame, since the lines wrap the memory without
    // looking at its bounds. A false result means the frame was malformed, not that no line took
    // it.
    const std::size_t needed = RtcVideoFrame::packedSize(frame.format, frame.width, frame.height);
    if (needed == 0 || !frame.data || frame.strides[0] <= 0) return false;
    if (frame.format == RtcPixelFormat::bgra &&
        frame.size < static_cast<std::size_t>(frame.strides[0]) * static_cast<std::size_t>(frame.height))
        return false;
    if (frame.format == RtcPixelFormat::i420) {
        const auto h = static_cast<std::size_t>(frame.height);
        // Chroma has half the rows, rounded up: 3 for a height of 5. For 1280x720 with strides
        // 1280, 640 and 640 and offsets 0, 921600 and 1152000, the planes end at 921600, 1152000
        // and 1382400, and none may pass the frame's size.
        const std::size_t ch = (h + 1) / 2;
        if (frame.strides[1] <= 0 || frame.strides[2] <= 0 ||
            frame.offsets[0] + static_cast<std::size_t>(frame.strides[0]) * h > frame.size ||
            frame.offsets[1] + static_cast<std::size_t>(frame.strides[1]) * ch > frame.size ||
            frame.offsets[2] + static_cast<std::size_t>(frame.strides[2]) * ch > frame.size)
            return false;
    }
    // Counts frames that passed the checks, even when no line is attached.
    ++pushed_;
    std::vector<std::shared_ptr<WebrtcbinSendLine>> lines;
    {
        std::scoped_lock lock(mutex_);
        // Lines are not detached explicitly; those that have died are swept out on the next push.
        std::erase_if(lines_, [](const auto& line) { return line.expired(); });
        for (const auto& weak : lines_)
            if (auto line = weak.lock()) lines.push_back(std::move(line));
    }
    // Runs without the list's lock, so a slow line does not block attach, and the strong copies
    // keep each line alive until its push returns.
    for (const auto& line : lines) line->pushVideo(frame);
    return true;
}

void WebrtcbinVideoSource::attach(std::weak_ptr<WebrtcbinSendLine> line) {
    std::scoped_lock lock(mutex_);
    lines_.push_back(std::move(line));
}

// Returns strong pointers, so the caller can use the lines after the lock is gone. It takes mutex_
// itself and must not be called with that lock held.
std::vector<std::shared_ptr<WebrtcbinSendLine>> WebrtcbinVideoSource::liveLines() {
    std::vector<std::shared_ptr<WebrtcbinSendLine>> lines;
    std::scoped_lock lock(mutex_);
    std::erase_if(lines_, [](const auto& line) { return line.expired(); });
    for (const auto& weak : lines_)
        if (auto line = weak.lock()) lines.push_back(std::move(line));
    return lines;
}

void WebrtcbinVideoSource::adaptOutputFormat(int width, int height, int fps) {
    std::scoped_lock lock(mutex_);
    // Negative values become 0, which captureFrame and adaptedSize read as no limit.
    adaptedWidth_ = std::max(width, 0);
    adaptedHeight_ = std::max(height, 0);
    adaptedFps_ = std::max(fps, 0);
}

std::pair<int, int> WebrtcbinVideoSource::adaptedSize(int width, int height, int requestedWidth, int requestedHeight) {
    int w = width;
    int h = height;
    if (requestedWidth > 0 && requestedHeight > 0 && (requestedWidth < width || requestedHeight < height)) {
        // The request keeps the input's shape; a frame of another shape is fitted inside it.
        const double factor = std::min(static_cast<double>(requestedWidth) / width,
                                       static_cast<double>(requestedHeight) / height);
        // The tiny addition keeps a product such as 1279.9999999999 from being cut to 1279, which
        // the rounding below would turn into 1278.
        w = std::min(requestedWidth, static_cast<int>(width * factor + 1e-9));
        h = std::min(requestedHeight, static_cast<int>(height * factor + 1e-9));
    }
    // I420 halves both directions for chroma, so sizes are made even, and at least 2: 853 becomes
    // 852.
    return {std::max(2, w & ~1), std::max(2, h & ~1)};
}

bool WebrtcbinVideoSource::captureFrame(const VideoFrame& frame) {
    if (!frame.buffer || frame.width() < 2 || frame.height() < 2) return false;
    int requestedWidth = 0, requestedHeight = 0;
    {
        std::scoped_lock lock(mutex_);
        requestedWidth = adaptedWidth_;
        requestedHeight = adaptedHeight_;
        // A tenth of slack for jitter in the capture times, as the encoder lines' own rate limit has.
        if (adaptedFps_ > 0 && lastCapturedNs_ && frame.timeStampNs >= *lastCapturedNs_ &&
            frame.timeStampNs - *lastCapturedNs_ < static_cast<std::int64_t>(0.9 * 1e9 / adaptedFps_))
            return false;
        // Only a kept frame moves the reference, so the spacing is measured from the last one let
        // through. At 30 fps the limit is 30 ms: a frame 20 ms later is refused, one 33 ms later
        // passes. A timestamp that goes backwards passes too and starts afresh from there.
        lastCapturedNs_ = frame.timeStampNs;
    }
    VideoFrame adapted = frame;
    const auto [width, height] = adaptedSize(frame.width(), frame.height(), requestedWidth, requestedHeight);
    if (width != frame.width() || height != frame.height()) {
        // Only a pixel-buffer picture can be given a new size here; another kind is refused if its
        // size has to change and passes untouched if it does not.
        const auto* picture = dynamic_cast<const PixelBufferVideoBuffer*>(frame.buffer.get());
        if (!picture) return false;
        // The crop is handed on as it is; only the output size differs.
        adapted.buffer = PixelBufferVideoBuffer::create(picture->pixelBuffer(), width, height, picture->cropWidth(),
                                                        picture->cropHeight(), picture->cropX(), picture->cropY());
        if (!adapted.buffer) return false;
    }
    ++pushed_;
    bool taken = false;
    // Lines with an encoder element of their own (H.265, VP8) take the picture as planar memory.
    std::shared_ptr<const I420Buffer> planar;
    for (const auto& line : liveLines()) {
        if (line->encodesThroughFactory()) {
            // The call stands before the accumulated flag on purpose: the other way round, the
            // first success would keep later lines from getting the frame.
            taken = line->encodeVideo(adapted) || taken;
            continue;
        }
        // Converted at most once per frame when it succeeds, and only if some line needs planar
        // memory; the lines then share the result.
        if (!planar) planar = adapted.buffer->toI420();
        if (!planar) continue;
        RtcVideoFrame raw;
        raw.format = RtcPixelFormat::i420;
        raw.width = planar->width();
        raw.height = planar->height();
        raw.data = planar->dataY();
        // Describes the three planes as one block starting at the luma plane, so they must share
        // one allocation with V last. The size runs from the start of Y to the end of V.
        raw.size = static_cast<std::size_t>(planar->dataV() - planar->dataY()) +
                   static_cast<std::size_t>(planar->strideV()) * static_cast<std::size_t>(planar->chromaHeight());
        raw.strides = {planar->strideY(), planar->strideU(), planar->strideV()};
        raw.offsets = {0, static_cast<std::size_t>(planar->dataU() - planar->dataY()),
                       static_cast<std::size_t>(planar->dataV() - planar->dataY())};
        // Keeps the planar copy alive until GStreamer lets go of the wrapped memory, which can be
        // well after this call.
        raw.owner = planar;
        raw.captureTimeNs = adapted.timeStampNs;
        taken = line->pushVideo(raw) || taken;
    }
    // True when at least one line accepted the picture.
    return taken;
}

// ---- WebrtcbinAudioDeviceModule

WebrtcbinAudioDeviceModule::WebrtcbinAudioDeviceModule()
    : engine_([this] { return liveLines(); }, [this] { return manual_.load(); }) {}

void WebrtcbinAudioDeviceModule::setObserver(std::weak_ptr<RtcAudioDeviceObserver> observer) {
    engine_.setObserver(std::move(observer));
}

// The constructor gives this to engine_ as a callback, so it takes mutex_ itself and hands out
// strong pointers that stay valid for as long as the engine uses them.
std::vector<std::shared_ptr<WebrtcbinSendLine>> WebrtcbinAudioDeviceModule::liveLines() {
    std::vector<std::shared_ptr<WebrtcbinSendLine>> lines;
    std::scoped_lock lock(mutex_);
    std::erase_if(lines_, [](const auto& line) { return line.expired(); });
    for (const auto& weak : lines_)
        if (auto line = weak.lock()) lines.push_back(std::move(line));
    return lines;
}

int WebrtcbinAudioDeviceModule::setManualRenderingMode(bool enabled) {
    // Manual rendering needs the Opus encoder and the elements of the audio send line, so their
    // absence is reported now and not at the first samples. Turning the mode off succeeds
    // regardless.
    if (enabled && !webrtcbinEncoder("opus")) return -1;
    if (enabled && !(hasElement("appsrc") && hasElement("audioconvert") && hasElement("audioresample"))) return -1;
    manual_ = enabled;
    return 0;
}

// Returns false only when manual rendering is off. With no lines attached the samples are
// discarded and the call still succeeds.
bool WebrtcbinAudioDeviceModule::renderCapturedAudio(std::span<const float> samples) {
    if (!manual_) return false;
    std::vector<std::shared_ptr<WebrtcbinSendLine>> lines;
    {
        std::scoped_lock lock(mutex_);
        std::erase_if(lines_, [](const auto& line) { return line.expired(); });
        for (const auto& weak : lines_)
            if (auto line = weak.lock()) lines.push_back(std::move(line));
    }
    for (const auto& line : lines) line->pushAudio(samples);
    return true;
}

int WebrtcbinAudioDeviceModule::stopPlayout() {
    // The flag changes before the lock is taken. A track attached earlier is reached by the loop,
    // and one attached afterwards reads the new flag in attach, so none keeps the old state.
    playing_ = false;
    std::scoped_lock lock(mutex_);
    for (const auto& weak : tracks_)
        if (auto track = weak.lock()) track->setPlaying(false);
    return 0;
}

int WebrtcbinAudioDeviceModule::initPlayout() { return 0; }

int WebrtcbinAudioDeviceModule::startPlayout() {
    // Set ahead of the lock for the same reason as in stopPlayout.
    playing_ = true;
    std::scoped_lock lock(mutex_);
    for (const auto& weak : tracks_)
        if (auto track = weak.lock()) track->setPlaying(true);
    return 0;
}

void WebrtcbinAudioDeviceModule::attach(std::weak_ptr<WebrtcbinSendLine> line) {
    std::scoped_lock lock(mutex_);
    lines_.push_back(std::move(line));
}

void WebrtcbinAudioDeviceModule::attach(std::weak_ptr<WebrtcbinRemoteTrack> track) {
    std::scoped_lock lock(mutex_);
    // A new track starts in the current playout state, because startPlayout reaches only tracks
    // already in the list.
    if (auto held = track.lock()) held->setPlaying(playing_);
    tracks_.push_back(std::move(track));
}

// ---- WebrtcbinSendLine

std::shared_ptr<WebrtcbinSendLine> WebrtcbinSendLine::make(RtcMediaKind kind, const RtcCodecCapability& codec,
                                                           std::uint32_t ssrc, WebrtcbinMediaContext context) {
    const auto choice = webrtcbinEncoder(codec.name);
    if (!choice) return nullptr;
    std::shared_ptr<WebrtcbinSendLine> line(new WebrtcbinSendLine());
    // The guard points back at the line without owning it, and has to exist before the first probe
    // is added. The destructor clears that pointer.
    line->probes_ = std::make_shared<WebrtcbinProbeGuard>(line.get());
    line->kind_ = kind;
    line->codec_ = codec;
    line->choice_ = *choice;
    line->ssrc_ = ssrc;
    line->context_ = std::move(context);
    // H.264 with an encoder factory in the context gets a line whose encoder sits outside the
    // pipeline. Everything else continues below with an encoder element.
    if (kind == RtcMediaKind::video && choice->codec == "H264" && line->context_.videoEncoders)
        return makeEncoderLine(std::move(line));

    // Any of these may be null. Each setting below checks its own element, and chain refuses an
    // incomplete list and frees the rest, so there is no need to return early.
    GstElement* appsrc = element("appsrc");
    GstElement* encoder = element(choice->encoder.c_str());
    GstElement* payloader = element(choice->payloader.c_str());
    GstElement* rtpCaps = element("capsfilter");
    std::vector<GstElement*> elements;
    if (kind == RtcMediaKind::video) {
        GstElement* convert = element("videoconvert");
        GstElement* scale = element("videoscale");
        // Fixes only the format for now. The size is added by updateScale when the first frame
        // shows what the input is.
        GstElement* raw = capsFilter("video/x-raw,format=I420");
        GstElement* encoded = nullptr;
        if (choice->codec == "H264") {
            // Without a usable profile in the codec's parameters the filter asks for
            // constrained-baseline, as in video/x-h264,profile=constrained-baseline.
            const std::string profile = webrtcbinH264Profile(codec);
            encoded = capsFilter(("video/x-h264,profile=" + (profile.empty() ? std::string("constrained-baseline") : profile)).c_str());
        } else {
            // A pass-through in the place of the profile filter, so the list has the same shape
            // for each video codec.
            encoded = element("identity");
        }
        elements = {appsrc, convert, scale, raw, encoder, encoded, payloader, rtpCaps};
        line->scaleCaps_ = raw;
        // The zerolatency tuning turns off lookahead and B-frames. Frames therefore leave in the
        // order they came, which outputInOrder depends on.
        if (encoder && choice->encoder == "x264enc") {
            gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
            gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
        } else if (encoder && choice->encoder == "x265enc") {
            gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
            gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
        } else if (encoder && choice->encoder == "vp8enc") {
            // The shortest deadline selects libvpx's realtime mode, trading quality for speed.
            g_object_set(encoder, "deadline", static_cast<gint64>(1), nullptr);
            gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
        } else if (encoder && choice->encoder == "openh264enc") {
            gst_util_set_object_arg(G_OBJECT(encoder), "rate-control", "bitrate");
        }
        // With -1 the parameter sets go out again before each key frame, so a receiver that joins
        // late or lost them can start at any key frame.
        if (payloader && (choice->payloader == "rtph264pay" || choice->payloader == "rtph265pay"))
            g_object_set(payloader, "config-interval", -1, nullptr);
        if (payloader && choice->payloader == "rtph264pay")
            gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
    } else {
        GstElement* convert = element("audioconvert");
        GstElement* resample = element("audioresample");
        elements = {appsrc, convert, resample, encoder, payloader, rtpCaps};
        if (appsrc) {
            // Has to agree with pushAudio, which delivers mono floats and computes durations at
            // 48000 samples a second.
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
    // The payloader and the caps filter behind it must name the same SSRC and payload type, or the
    // two will not negotiate.
    if (payloader) g_object_set(payloader, "ssrc", ssrc, "pt", static_cast<guint>(choice->payloadType), nullptr);
    if (rtpCaps) {
        GstCaps* caps = webrtcbinRtpCaps(codec, choice->payloadType, false);
        gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, ssrc, nullptr);
        setCaps(rtpCaps, caps);
    }
    // No ghost sink, because appsrc produces the data; the ghost src is what link connects to
    // webrtcbin.
    GstElement* bin = chain(elements, false, true);
    if (!bin) return nullptr;
    // The line takes over the reference that chain returned. The element pointers kept beside it
    // are borrowed and live as long as the bin does.
    line->bin_.reset(bin);
    line->appsrc_ = appsrc;
    line->encoder_ = encoder;
    if (kind == RtcMediaKind::video) {
        // The rate limit sits in front of the encoder's sink probe, so a frame it drops is not
        // entered in the encoder clock and cannot upset the matching of inputs and outputs.
        probe(line->scaleCaps_, "src", &WebrtcbinSendLine::onRawFrame, line->probes_);
        probe(encoder, "sink", &WebrtcbinSendLine::onEncoderInput, line->probes_);
        probe(encoder, "src", &WebrtcbinSendLine::onEncoderOutput, line->probes_);
    }
    probe(rtpCaps, "src", &WebrtcbinSendLine::onRtpOutput, line->probes_);
    // Gives the encoder its bitrate before the first frame arrives.
    line->applyTarget();
    return line;
}

// Builds the line for an encoder that runs outside the pipeline: the encoder's output enters at
// appsrc already compressed, so the bin holds only appsrc, payloader and caps filter. Returns null
// when the factory has no encoder or the bin does not build.
std::shared_ptr<WebrtcbinSendLine> WebrtcbinSendLine::makeEncoderLine(std::shared_ptr<WebrtcbinSendLine> line) {
    auto encoder = line->context_.videoEncoders->createEncoder(VideoCodecInfo{"H264", line->codec_.parameters});
    if (!encoder) return nullptr;
    GstElement* appsrc = element("appsrc");
    GstElement* payloader = element(line->choice_.payloader.c_str());
    GstElement* rtpCaps = element("capsfilter");
    if (appsrc) {
        // Each buffer holds one whole access unit in byte-stream form, as sendEncoded pushes one
        // image at a time.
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
    // The handlers capture a plain pointer. A shared one would make the line own itself through
    // its encoder, and it would never be destroyed; instead the destructor stops the encoder
    // before the members go.
    WebrtcbinSendLine* raw = line.get();
    PacedVideoEncoder::Handlers handlers;
    handlers.output = [raw](const EncodedImage& image) { return raw->sendEncoded(image); };
    handlers.input = [raw](std::uint64_t pts, int width, int height) {
        raw->encoderClock_.input(pts, nowUs());
        if (auto observer = raw->observer()) observer->onEncoderInput(static_cast<std::int64_t>(pts / 1000), width, height);
    };
    // Takes back the input that was just recorded, so that the next output is not timed against a
    // frame that will not appear.
    handlers.abandoned = [raw] { raw->encoderClock_.abandonLast(); };
    // Records the size the encoder really started with, which counters() then reports.
    handlers.started = [raw](int width, int height) {
        std::scoped_lock lock(raw->mutex_);
        raw->scaledWidth_ = width;
        raw->scaledHeight_ = height;
    };
    handlers.failed = [raw](int status, bool starting) {
        if (auto observer = raw->observer()) observer->onEncoderFailure(status, starting);
    };
    // Created only after appsrc_ is set, because its output handler pushes into that element.
    line->pacedEncoder_ = std::make_unique<PacedVideoEncoder>(std::move(encoder), line->context_.clock, std::move(handlers));
    probe(rtpCaps, "src", &WebrtcbinSendLine::onRtpOutput, line->probes_);
    // A receiver's key-frame request (PLI, FIR) travels upstream as a force-key-unit event.
    probe(appsrc, "src", &WebrtcbinSendLine::onUpstreamEvent, line->probes_, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM);
    line->applyTarget();
    return line;
}

WebrtcbinSendLine::~WebrtcbinSendLine() {
    // The order matters. Detaching first waits for running probes, which use this line and its
    // encoder; stopping the encoder then ends the handlers that hold a plain pointer to it; only
    // after that is the bin taken out of the pipeline.
    if (probes_) probes_->detach();
    if (pacedEncoder_) pacedEncoder_->stop();
    unlink();
}

// Feeds only lines that have a paced encoder; other lines get their frames through pushVideo.
// False means the frame was not taken: the line is inactive, its track is disabled or the encoder
// declined it.
bool WebrtcbinSendLine::encodeVideo(const VideoFrame& frame) {
    if (!enabled_ || !pacedEncoder_) return false;
    {
        std::scoped_lock lock(mutex_);
        // A missing or expired track does not stop the line; only a live track that is disabled
        // does.
        if (auto track = track_.lock(); track && !track->enabled()) return false;
    }
    if (!pacedEncoder_->offer(frame)) return false;
    // Once set, setCodecPreferences refuses to replace this line by one with another codec.
    flowed_ = true;
    return true;
}

std::uint64_t WebrtcbinSendLine::framesDropped() const {
    // Adds the frames replaced while waiting in appsrc to those the paced encoder gave up; a line
    // uses one path or the other.
    return framesDropped_ + (pacedEncoder_ ? pacedEncoder_->framesDropped() : 0);
}

// Hands out a strong copy, so callers can notify the observer without holding mutex_, and an
// observer may call back into the line.
std::shared_ptr<RtcVideoEncoderObserver> WebrtcbinSendLine::observer() const {
    std::scoped_lock lock(mutex_);
    return observer_.lock();
}

std::int64_t WebrtcbinSendLine::lineNowNs() const {
    // Uses the clock from the context if there is one, so that now and the capture times can come
    // from the same source.
    const core::Clock& clock = context_.clock ? *context_.clock : core::defaultClock();
    return clock.uptime().time_since_epoch().count();
}

// Time since the pipeline began, the scale buffer timestamps are on: a clock at 12 s with a base
// time of 10 s gives 2 s. It is 0 while the element has no clock, and also if the clock is behind
// the base time.
std::uint64_t WebrtcbinSendLine::runningTime() const {
    gst::ObjectPtr<GstClock> clock{gst_element_get_clock(appsrc_)};
    if (!clock) return 0;
    const GstClockTime now = gst_clock_get_time(clock.get());
    const GstClockTime base = gst_element_get_base_time(appsrc_);
    return now > base ? now - base : 0;
}

// Called by the paced encoder's output handler. The clock and the observer are served before the
// empty check, so an image without bytes still uses up its input and the matching stays in step.
bool WebrtcbinSendLine::sendEncoded(const EncodedImage& image) {
    encoderClock_.outputInOrder(nowUs());
    const bool key = image.frameType == VideoFrameType::key;
    if (auto watching = observer()) watching->onEncoderOutput(image.captureTimeMs * 1000, image.bytes.size(), key);
    if (image.bytes.empty()) return false;
    // The encoder's own storage, not a copy: the payloader holds it until the packets are out.
    GstBuffer* buffer = gstBufferOf(image.bytes);
    // GStreamer treats a buffer without this flag as a key frame.
    if (!key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    // The timestamp comes from the image's capture time, not from the moment encoding ended. It is
    // placed on the pipeline's running time with the help of the line's clock.
    GST_BUFFER_PTS(buffer) = captureTimes_.place(captureTimes_.fromRtp(image.rtpTimestamp), lineNowNs(), runningTime());
    // The push takes ownership of the buffer even when it fails, so nothing is released here.
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK;
}

GstPadProbeReturn WebrtcbinSendLine::onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    auto* line = static_cast<WebrtcbinSendLine*>(data);
    if (event && gst_video_event_is_force_key_unit(event) && line->pacedEncoder_) line->pacedEncoder_->requestKeyFrame();
    // The event is only observed and continues on its way upstream.
    return GST_PAD_PROBE_OK;
}

bool WebrtcbinSendLine::link(GstPad* webrtcbinSink) {
    if (!bin_ || !context_.pipeline) return false;
    // The pipeline takes a reference of its own.
    gst_bin_add(GST_BIN(context_.pipeline), bin_.get());
    gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(bin_.get(), "src"));
    // On failure the bin is removed again but stays alive through bin_, so the line is left as it
    // was and can be linked another time.
    if (gst_pad_link(src.get(), webrtcbinSink) != GST_PAD_LINK_OK) {
        gst_bin_remove(GST_BIN(context_.pipeline), bin_.get());
        return false;
    }
    // Own references to the pad and the pipeline, so unlink can undo exactly this link later,
    // whatever the others have released by then.
    linkedTo_.reset(GST_PAD(gst_object_ref(webrtcbinSink)));
    pipeline_.reset(GST_ELEMENT(gst_object_ref(context_.pipeline)));
    // Started only after linking. A running appsrc with an unlinked pad downstream would get
    // not-linked and stop with an error.
    gst_element_sync_state_with_parent(bin_.get());
    return true;
}

// Does nothing on a line that is not linked, so the destructor can call it after
// setCodecPreferences already has. The bin itself is kept, which lets link put the line back.
void WebrtcbinSendLine::unlink() {
    if (!linkedTo_ || !bin_) return;
    gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(bin_.get(), "src"));
    gst_pad_unlink(src.get(), linkedTo_.get());
    // The null state stops the streaming thread before the bin leaves the pipeline.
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
        // The rounding keeps both sizes even and at least 2. Scaling 1280x720 down by 1.5 gives
        // 853 and 480, which becomes 852x480.
        w = std::max(2, static_cast<int>(std::lround(width / scale_)) & ~1);
        h = std::max(2, static_cast<int>(std::lround(height / scale_)) & ~1);
    } else {
        // I420 wants even sizes.
        w = std::max(2, w & ~1);
        h = std::max(2, h & ~1);
    }
    // Setting the same caps again would only cause a needless negotiation.
    if (w == scaledWidth_ && h == scaledHeight_) return;
    scaledWidth_ = w;
    scaledHeight_ = h;
    // setCaps consumes the reference to the new caps.
    setCaps(scaleCaps_, gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, w,
                                            "height", G_TYPE_INT, h, nullptr));
}

void WebrtcbinSendLine::setTrack(std::weak_ptr<WebrtcbinLocalTrack> track) {
    std::scoped_lock lock(mutex_);
    track_ = std::move(track);
}

bool WebrtcbinSendLine::pushVideo(const RtcVideoFrame& frame) {
    // Lines with a paced encoder are refused, since their appsrc expects compressed data.
    if (!enabled_ || !appsrc_ || pacedEncoder_ || kind_ != RtcMediaKind::video) return false;
    const GstVideoFormat format = frame.format == RtcPixelFormat::bgra ? GST_VIDEO_FORMAT_BGRA : GST_VIDEO_FORMAT_I420;
    {
        std::scoped_lock lock(mutex_);
        if (auto track = track_.lock(); track && !track->enabled()) return false;
        // Caps are set only when the size or the format changes, and before the buffer is pushed,
        // so the frame is described by its own caps.
        if (frame.width != width_ || frame.height != height_ || frame.format != format_) {
            width_ = frame.width;
            height_ = frame.height;
            format_ = frame.format;
            // x265 cannot open without a frame rate; the frames' own times still pace it.
            const double limit = maxFramerate_;
            // A rate of 0/1 means a variable frame rate in GStreamer. For x265enc a limit of 29.97
            // becomes 30, and no limit, or one below 1, also gives 30.
            const int rate = choice_.encoder == "x265enc" ? (limit >= 1 ? static_cast<int>(std::lround(limit)) : 30) : 0;
            GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING,
                                                gst_video_format_to_string(format), "width", G_TYPE_INT, frame.width,
                                                "height", G_TYPE_INT, frame.height, "framerate", GST_TYPE_FRACTION, rate,
                                                1, nullptr);
            gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
            gst_caps_unref(caps);
            // The output size depends on the input size, so it is worked out again here while
            // mutex_ is held.
            updateScale(frame.width, frame.height);
        }
    }
    // The pixels are wrapped, not copied. This heap-held share of the owner is deleted when
    // GStreamer frees the memory, so an owner must keep the pixels valid and unchanged until then.
    auto* owner = new std::shared_ptr<const void>(frame.owner);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(frame.data), frame.size, 0, frame.size, owner,
        [](gpointer data) { delete static_cast<std::shared_ptr<const void>*>(data); });
    // Passes the real strides and offsets along with the buffer, so rows with padding are read
    // correctly; without it, downstream would assume the default layout. BGRA uses one plane, I420
    // three.
    gsize offsets[GST_VIDEO_MAX_PLANES] = {frame.offsets[0], frame.offsets[1], frame.offsets[2], 0};
    gint strides[GST_VIDEO_MAX_PLANES] = {frame.strides[0], frame.strides[1], frame.strides[2], 0};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, format, static_cast<guint>(frame.width),
                                   static_cast<guint>(frame.height), frame.format == RtcPixelFormat::bgra ? 1 : 3,
                                   offsets, strides);
    const std::uint64_t running = runningTime();
    const std::int64_t now = lineNowNs();
    {
        std::scoped_lock lock(mutex_);
        // A frame without a capture time gets the running time, but at least one nanosecond more
        // than the last timestamp. If both are 5,000,000 the frame gets 5,000,001, so two frames
        // pushed at the same instant, or before there is a clock, still differ.
        GST_BUFFER_PTS(buffer) = frame.captureTimeNs ? captureTimes_.place(*frame.captureTimeNs, now, running)
                                                     : std::max<std::uint64_t>(running, lastArrivalPts_ + 1);
        lastArrivalPts_ = GST_BUFFER_PTS(buffer);
    }
    flowed_ = true;
    // The queue holds one buffer, so a frame still waiting there is about to be replaced by this
    // one and counts as dropped.
    if (gst_app_src_get_current_level_buffers(GST_APP_SRC(appsrc_)) > 0) ++framesDropped_;
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK;
}

bool WebrtcbinSendLine::isPlaying() const {
    // After unlink the bin is back in the null state.
    if (!bin_) return false;
    GstState state = GST_STATE_NULL;
    // A timeout of zero reads the current state without waiting for a change in progress.
    gst_element_get_state(bin_.get(), &state, nullptr, 0);
    return state == GST_STATE_PLAYING;
}

// Expects mono float samples at 48 kHz, the format set on appsrc in make. False means nothing was
// sent or the push was not accepted.
bool WebrtcbinSendLine::pushAudio(std::span<const float> samples) {
    if (!enabled_ || !appsrc_ || kind_ != RtcMediaKind::audio || samples.empty()) return false;
    const gsize bytes = samples.size_bytes();
    {
        std::scoped_lock lock(mutex_);
        if (auto track = track_.lock(); track && !track->enabled()) return false;
    }
    // Copies the samples, because the span belongs to the caller and may be reused once this
    // returns.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, samples.data(), bytes);
    {
        std::scoped_lock lock(mutex_);
        // 480 samples give 480 x 1,000,000,000 / 48000 = 10,000,000 ns, or 10 ms. The timestamp
        // itself is set by appsrc on arrival.
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(samples.size(), GST_SECOND, 48000);
        audioSamples_ += samples.size();
    }
    flowed_ = true;
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) == GST_FLOW_OK;
}

void WebrtcbinSendLine::applyParameters(const RtcRtpParameters& parameters) {
    if (parameters.encodings.empty()) return;
    // Only the first encoding is used; an empty list changes nothing.
    const RtcEncodingParameters& encoding = parameters.encodings.front();
    {
        std::scoped_lock lock(mutex_);
        maxBitrateBps_ = encoding.maxBitrateBps;
        scale_ = encoding.scaleResolutionDownBy.value_or(1.0);
        // Before the first frame there is no input size to scale; pushVideo calls updateScale
        // itself once there is.
        if (kind_ == RtcMediaKind::video && width_ > 0) updateScale(width_, height_);
    }
    // 0 stands for no limit, which onRawFrame and pushVideo both understand.
    maxFramerate_ = encoding.maxFramerate.value_or(0.0);
    enabled_ = encoding.active;
    // Called after the lock is released, because applyTarget takes mutex_ itself.
    applyTarget();
}

// Sets the encoder's bitrate to the smaller of the estimate and the configured maximum, but at
// least 1000 bit/s. An estimate of 2,500,000 with a maximum of 1,800,000 gives 1,800,000.
void WebrtcbinSendLine::applyTarget() {
    // The rate estimate steers video only; Opus keeps its own rate.
    if ((!encoder_ && !pacedEncoder_) || kind_ != RtcMediaKind::video) return;
    std::int64_t target = context_.estimator ? context_.estimator->estimateBps() : RtcRateEstimator::kStartBps;
    {
        std::scoped_lock lock(mutex_);
        if (maxBitrateBps_) target = std::min(target, *maxBitrateBps_);
        target = std::max<std::int64_t>(target, 1000);
        // An unchanged target does not touch the encoder, so this can be called freely.
        if (appliedTarget_ == target) return;
        appliedTarget_ = target;
    }
    if (pacedEncoder_) {
        // The encoder thread applies it before its next frame.
        pacedEncoder_->setTargetKbps(std::max<std::int64_t>(1, target / 1000));
        return;
    }
    const std::string& name = choice_.encoder;
    // The elements use different units: x264enc and x265enc take kbit/s, so 1,800,000 becomes
    // 1800, while openh264enc and vp8enc take bit/s. The upper limits keep the value within each
    // property's integer type.
    if (name == "x264enc" || name == "x265enc")
        g_object_set(encoder_, "bitrate", static_cast<guint>(std::max<std::int64_t>(1, target / 1000)), nullptr);
    else if (name == "openh264enc")
        g_object_set(encoder_, "bitrate", static_cast<guint>(std::min<std::int64_t>(target, G_MAXUINT)), nullptr);
    else if (name == "vp8enc")
        g_object_set(encoder_, "target-bitrate", static_cast<gint>(std::min<std::int64_t>(target, G_MAXINT)), nullptr);
}

// Empty until applyTarget has set a target, so it stays empty on audio lines.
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
    // The encoder clock has its own lock, so it is read before mutex_ is taken. The values are
    // therefore close in time but not one atomic snapshot.
    counters.framesEncoded = encoderClock_.outputs();
    counters.framesSent = framesSent_;
    counters.totalEncodeTimeSeconds = encoderClock_.totalSeconds();
    counters.framesPerSecond = encoderClock_.framesPerSecond(nowUs());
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
    // Written as a negated comparison so that a NaN limit also means no limit. Buffer lists pass
    // through unchecked.
    if (!(maximum > 0) || !(GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)) return GST_PAD_PROBE_OK;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
    const std::uint64_t pts = GST_BUFFER_PTS(buffer);
    // For a maximum of 30 this is 30,000,000 ns: after a frame kept at 0, one at 16.7 ms is
    // dropped and one at 33.3 ms is kept.
    const auto interval = static_cast<std::uint64_t>(0.9 * 1e9 / maximum);
    const std::uint64_t last = line->lastKeptPts_;
    // The first frame is kept, and so is one whose timestamp lies before the last; otherwise a
    // restart of the timestamps would block the line.
    if (last != GST_CLOCK_TIME_NONE && pts >= last && pts - last < interval) return GST_PAD_PROBE_DROP;
    line->lastKeptPts_ = pts;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WebrtcbinSendLine::onEncoderInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // An observer may throw, and an exception must not travel through GStreamer's C code, so it
    // ends here and the buffer goes on.
    try {
        auto* line = static_cast<WebrtcbinSendLine*>(data);
        eachBuffer(info, [&](GstBuffer* buffer) {
            const std::uint64_t pts = GST_BUFFER_PTS(buffer);
            line->encoderClock_.input(pts, nowUs());
            // Observer and size are copied under the lock, and the call is made after it, so the
            // observer is free to use the line.
            std::shared_ptr<RtcVideoEncoderObserver> observer;
            int width = 0, height = 0;
            {
                std::scoped_lock lock(line->mutex_);
                observer = line->observer_.lock();
                width = line->scaledWidth_;
                height = line->scaledHeight_;
            }
            // Nanoseconds to microseconds: 33,333,333 becomes 33,333.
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
            // Matched by order, since an encoder may shift the timestamps and an exact comparison
            // would then find nothing.
            line->encoderClock_.outputInOrder(nowUs());
            std::shared_ptr<RtcVideoEncoderObserver> observer;
            {
                std::scoped_lock lock(line->mutex_);
                observer = line->observer_.lock();
            }
            // A buffer without the delta-unit flag is reported as a key frame. The size is that of
            // the encoded frame before it is split into packets.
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
    // The marker bit means something else for audio, so only video lines count frames here.
    if (line->kind_ != RtcMediaKind::video) return GST_PAD_PROBE_OK;
    eachBuffer(info, [&](GstBuffer* buffer) {
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
        // The marker is set on the last packet of a video frame, so a frame sent as twelve packets
        // counts once.
        const bool last = gst_rtp_buffer_get_marker(&rtp);
        // Unmapped before the observer is called, so the packet is not held mapped during foreign
        // code.
        gst_rtp_buffer_unmap(&rtp);
        if (!last) return;
        ++line->framesSent_;
        // Caught inside the visitor, so a throwing observer does not keep the rest of a buffer
        // list from being counted.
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

// ---- WebrtcbinRemoteTrack

WebrtcbinRemoteTrack::~WebrtcbinRemoteTrack() {
    // Detaching comes first, because the probes write to this track's decoder clock. The bin may
    // shut down after the track has gone; samples it still produces find only an expired weak
    // pointer.
    if (probes_) probes_->detach();
    // Ends the decoder's own thread, the only caller of deliverDecoded.
    if (decoder_) decoder_->release();
    retire(std::move(bin_));
}

void WebrtcbinRemoteTrack::setEnabled(bool enabled) {
    // Stored before the lock, so a connect running at the same time either reads the new value or
    // has already set valve_ for the line below. Video has no valve; deliver and deliverDecoded
    // check the flag instead.
    enabled_ = enabled;
    std::scoped_lock lock(mutex_);
    if (valve_) g_object_set(valve_, "drop", static_cast<gboolean>(!enabled), nullptr);
}

bool WebrtcbinRemoteTrack::addVideoRenderer(std::weak_ptr<RtcVideoRenderer> renderer) {
    if (kind_ != RtcMediaKind::video) return false;
    std::scoped_lock lock(mutex_);
    // Held weakly: the caller keeps the renderer alive, and one that has died is skipped at
    // delivery.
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
    // The range is that of GStreamer's volume element, and the negated test refuses NaN as well.
    if (kind_ != RtcMediaKind::audio || !(volume >= 0 && volume <= 10)) return false;
    std::scoped_lock lock(mutex_);
    // Remembered even without an element, because connect applies it when the audio branch is
    // built.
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
    // Before caps have been negotiated on the pad, what it could carry is asked for instead.
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const auto codec = webrtcbinCodecFromCaps(caps);
    guint ssrc = 0;
    const bool hasSsrc = caps && gst_caps_get_size(caps) > 0 &&
                         gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &ssrc);
    if (caps) gst_caps_unref(caps);
    if (!codec) return false;
    const auto choice = webrtcbinDecoder(codec->name);
    if (!choice) return false;
    // H.264 video with a decoder factory is decoded outside the pipeline, so the branch then ends
    // in compressed access units rather than pictures.
    const bool external = kind_ == RtcMediaKind::video && decoders_ && codec->name == "H264";

    GstElement* sink = element("appsink");
    // The queue gives the branch a thread of its own, so decoding and rendering do not hold up the
    // thread on which webrtcbin delivers packets.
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
    // Nothing is added here: appsink follows the access-unit filter directly.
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
    // Without sync, samples are handed over as they arrive and not at their presentation time. The
    // new-sample signal is only sent when emit-signals is on.
    if (sink) g_object_set(sink, "sync", FALSE, "emit-signals", TRUE, nullptr);
    GstElement* bin = chain(elements, true, false);
    if (!bin) return false;
    {
        std::scoped_lock lock(mutex_);
        // A track carries one stream. A second connect frees the branch it has just built and
        // leaves the first one alone.
        if (bin_) {
            gst_object_unref(bin);
            return false;
        }
        bin_.reset(bin);
        volumeElement_ = volume;
        valve_ = valve;
        if (hasSsrc) ssrc_ = ssrc;
        decodesThroughFactory_ = external;
        // Applies a volume and an enabled state that were set before the branch existed, under the
        // lock that setVolume and setEnabled use.
        if (volume) g_object_set(volume, "volume", volume_, nullptr);
        if (valve) g_object_set(valve, "drop", static_cast<gboolean>(!enabled_), nullptr);
    }
    // Only a decoder element needs probes; with a factory decoder, decodeEncoded and
    // deliverDecoded feed the clock themselves.
    if (kind_ == RtcMediaKind::video && decoder) {
        probes_ = std::make_shared<WebrtcbinProbeGuard>(this);
        probe(decoder, "sink", &WebrtcbinRemoteTrack::onDecoderInput, probes_);
        probe(decoder, "src", &WebrtcbinRemoteTrack::onDecoderOutput, probes_);
    }
    // The handler holds the track weakly: a sample after the track is gone finds nothing.
    handlers_.push_back(gst::connect(sink, "new-sample", G_CALLBACK(&WebrtcbinRemoteTrack::onSample),
                                     std::weak_ptr<WebrtcbinRemoteTrack>(shared_from_this())));
    // The bin is added and started before the pad is linked, because data that reached an element
    // not yet running would be refused and could stop the stream.
    gst_bin_add(GST_BIN(pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    gst::ObjectPtr<GstPad> binSink(gst_element_get_static_pad(bin, "sink"));
    return gst_pad_link(pad, binSink.get()) == GST_PAD_LINK_OK;
}

GstFlowReturn WebrtcbinRemoteTrack::onSample(GstElement* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    // Happens at the end of the stream or when the sink is stopping.
    if (!sample) return GST_FLOW_OK;
    try {
        // The strong pointer keeps the track alive during delivery. If it turns out to be the last
        // one, the destructor runs on this streaming thread, which retire allows for.
        if (auto track = static_cast<std::weak_ptr<WebrtcbinRemoteTrack>*>(data)->lock()) track->deliver(sample);
    } catch (...) {
    }
    gst_sample_unref(sample);
    // Reports success whatever happened above, so one bad sample does not end the stream.
    return GST_FLOW_OK;
}

// Feeds the factory's decoder, which is created with the first sample. If that fails, the failure
// is remembered and later samples are ignored instead of trying again each time.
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
        // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one
        // thread.
        if (made->startDecode(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) != 0) {
            decoderFailed_ = true;
            return;
        }
        std::scoped_lock lock(mutex_);
        decoder_ = std::move(made);
    }
    EncodedImage image;
    image.bytes = encodedBytesOf(buffer);
    // Left before the clock is touched, so an empty buffer does not count as a received frame.
    if (image.bytes.empty()) return;
    image.frameType = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? VideoFrameType::delta
                                                                                 : VideoFrameType::key;
    // A timestamp of 2,000,000,000 ns gives an RTP time of 180000 and a capture time of 2000 ms.
    // The 32-bit RTP value wraps after about 13 hours, as RTP timestamps do.
    const std::uint64_t pts = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : 0;
    // The running time on the 90 kHz clock: the depayloader keeps no RTP timestamp on its output.
    image.rtpTimestamp = static_cast<std::uint32_t>(gst_util_uint64_scale(pts, 90000, GST_SECOND));
    image.captureTimeMs = static_cast<std::int64_t>(pts / GST_MSECOND);
    // Recorded before the decode call, since the decoded picture may come back on another thread
    // before that call returns.
    decoderClock_.input(pts, nowUs());
    decoder_->decode(image, false, std::nullopt, image.captureTimeMs);
}

void WebrtcbinRemoteTrack::deliverDecoded(const VideoFrame& frame) {
    decoderClock_.outputInOrder(nowUs());
    // Checked only after decoding and counting. A disabled track keeps its decoder fed, so
    // pictures can resume without waiting for a key frame.
    if (!enabled_) return;
    std::vector<std::shared_ptr<RtcVideoRenderer>> renderers;
    {
        std::scoped_lock lock(mutex_);
        for (const auto& weak : videoRenderers_)
            if (auto r = weak.lock()) renderers.push_back(std::move(r));
    }
    // Called without the lock, so a renderer may add or change things on the track.
    for (const auto& r : renderers) r->onVideoFrame(frame);
}

void WebrtcbinRemoteTrack::deliver(GstSample* sample) {
    if (decodesThroughFactory_) {
        decodeEncoded(sample);
        return;
    }
    // Applies to the element path only: samples of a disabled track, or one whose playout is
    // stopped, are discarded here.
    if (!enabled_ || !playing_) return;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    if (!buffer || !caps) return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    // Borrowed from the mapped buffer and valid only until the unmap at the end. A renderer that
    // needs the data later has to copy it.
    const std::span<const std::uint8_t> bytes(map.data, map.size);
    if (kind_ == RtcMediaKind::video) {
        GstVideoInfo info;
        // If the caps cannot be read as raw video the frame is skipped, but the buffer is still
        // unmapped below.
        if (gst_video_info_from_caps(&info, caps)) {
            RtcDecodedVideoFrame frame;
            frame.width = GST_VIDEO_INFO_WIDTH(&info);
            frame.height = GST_VIDEO_INFO_HEIGHT(&info);
            frame.timestampUs = GST_BUFFER_PTS_IS_VALID(buffer) ? static_cast<std::int64_t>(GST_BUFFER_PTS(buffer) / 1000) : 0;
            frame.data = bytes;
            // Three planes, as the filter in connect fixes the format to I420.
            for (int i = 0; i < 3; ++i) {
                frame.strides[i] = GST_VIDEO_INFO_PLANE_STRIDE(&info, i);
                frame.offsets[i] = GST_VIDEO_INFO_PLANE_OFFSET(&info, i);
            }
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
        // The filter in connect asks for F32LE, so float is also the choice when the format field
        // is missing or different.
        audio.format = format && g_str_equal(format, "S16LE") ? RtcAudioSampleFormat::int16 : RtcAudioSampleFormat::float32;
        const std::size_t sampleBytes = audio.format == RtcAudioSampleFormat::int16 ? 2 : 4;
        // A frame is one sample for each channel: 3840 bytes of stereo float are 3840 / (4 x 2) =
        // 480 frames. The test avoids dividing by zero when there are no channels.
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
    // Matched by timestamp, unlike the encoder side, so inputs that the decoder skipped are
    // recognised as dropped.
    eachBuffer(info, [&](GstBuffer* buffer) { track->decoderClock_.output(GST_BUFFER_PTS(buffer), nowUs()); });
    return GST_PAD_PROBE_OK;
}

// ---- WebrtcbinSender

RtcRtpParameters WebrtcbinSender::parameters() const {
    std::scoped_lock lock(mutex_);
    return parameters_;
}

bool WebrtcbinSender::setParameters(const RtcRtpParameters& parameters) {
    if (parameters.encodings.size() != 1) return false;
    const RtcEncodingParameters& e = parameters.encodings.front();
    // Missing values are accepted, and those present must be in range. The negated comparisons
    // also refuse NaN, and isfinite refuses infinity. A refused set leaves the stored parameters
    // as they were.
    if ((e.maxBitrateBps && *e.maxBitrateBps <= 0) || (e.minBitrateBps && *e.minBitrateBps < 0) ||
        (e.maxBitrateBps && e.minBitrateBps && *e.minBitrateBps > *e.maxBitrateBps) ||
        (e.maxFramerate && !(*e.maxFramerate > 0 && std::isfinite(*e.maxFramerate))) ||
        (e.scaleResolutionDownBy && !(*e.scaleResolutionDownBy >= 1.0 && std::isfinite(*e.scaleResolutionDownBy))) ||
        !(e.bitratePriority > 0 && std::isfinite(e.bitratePriority)))
        return false;
    std::shared_ptr<WebrtcbinSendLine> line;
    {
        std::scoped_lock lock(mutex_);
        parameters_ = parameters;
        line = line_;
    }
    // Applied outside the sender's lock. Without a line the parameters simply wait for setLine.
    if (line) line->applyParameters(parameters);
    return true;
}

std::string WebrtcbinSender::codecName() const {
    std::scoped_lock lock(mutex_);
    return line_ ? line_->codec().name : std::string();
}

std::optional<std::int64_t> WebrtcbinSender::encoderTargetBps() const {
    std::scoped_lock lock(mutex_);
    // Empty without a line, and also while the line has no target yet.
    return line_ ? line_->targetBps() : std::nullopt;
}

void WebrtcbinSender::setEncoderObserver(std::weak_ptr<RtcVideoEncoderObserver> observer) {
    std::scoped_lock lock(mutex_);
    // Kept here as well as in the line, so a line that replaces the current one gets the same
    // observer.
    observer_ = observer;
    if (line_) line_->setObserver(std::move(observer));
}

// Carries the stored observer and parameters over to the new line, so a codec change keeps the
// limits set earlier. A null line only clears the current one.
void WebrtcbinSender::setLine(std::shared_ptr<WebrtcbinSendLine> line) {
    RtcRtpParameters parameters;
    {
        std::scoped_lock lock(mutex_);
        line_ = line;
        parameters = parameters_;
        if (line_) line_->setObserver(observer_);
    }
    if (line) line->applyParameters(parameters);
}

std::shared_ptr<WebrtcbinSendLine> WebrtcbinSender::line() const {
    std::scoped_lock lock(mutex_);
    return line_;
}

// ---- WebrtcbinTransceiver

WebrtcbinTransceiver::WebrtcbinTransceiver(GstWebRTCRTPTransceiver* transceiver, RtcMediaKind kind,
                                           WebrtcbinMediaContext context, std::shared_ptr<RtcMediaTrack> track)
    : transceiver_(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver))),
      kind_(kind),
      context_(std::move(context)),
      sender_(std::make_shared<WebrtcbinSender>(std::move(track))) {
    // Shared by all transceivers in the process, so two remote tracks do not get the same id.
    static std::atomic<unsigned> next{0};
    auto remote = std::make_shared<WebrtcbinRemoteTrack>(kind, std::string("remote-") + toText(kind) + "-" +
                                                                   std::to_string(next++));
    receiver_ = std::make_shared<WebrtcbinReceiver>(remote);
    // Attaching also puts the track into the device's current playout state.
    if (kind == RtcMediaKind::audio && context_.audioDevice) context_.audioDevice->attach(remote);
    // Has to happen before the track is connected, because connect chooses the decoding path from
    // it.
    if (kind == RtcMediaKind::video) remote->setVideoDecoders(context_.videoDecoders);
    // Lost video packets are asked for again (RTCP NACK, answered over RTX) rather than only by a key frame.
    if (kind == RtcMediaKind::video) g_object_set(transceiver_.get(), "do-nack", TRUE, nullptr);
}

std::optional<std::string> WebrtcbinTransceiver::mid() const {
    gchar* mid = nullptr;
    g_object_get(transceiver_.get(), "mid", &mid, nullptr);
    if (!mid) return std::nullopt;
    // The property returns a newly allocated string, which takeString takes over.
    return gst::takeString(mid);
}

RtcTransceiverDirection WebrtcbinTransceiver::direction() const {
    GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
    g_object_get(transceiver_.get(), "direction", &direction, nullptr);
    // NONE, which has no counterpart, is reported as inactive.
    return fromGst(direction).value_or(RtcTransceiverDirection::inactive);
}

bool WebrtcbinTransceiver::setDirection(RtcTransceiverDirection direction, std::string* error) {
    const GstWebRTCRTPTransceiverDirection wanted = toGst(direction);
    g_object_set(transceiver_.get(), "direction", wanted, nullptr);
    GstWebRTCRTPTransceiverDirection now = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
    // Setting a property returns no result, so the value is read back to learn whether webrtcbin
    // accepted the direction.
    g_object_get(transceiver_.get(), "direction", &now, nullptr);
    if (now != wanted) {
        if (error) *error = std::string("the framework kept the direction instead of ") + toText(direction);
        return false;
    }
    return true;
}

std::vector<RtcCodecCapability> WebrtcbinTransceiver::codecPreferences() const {
    std::scoped_lock lock(mutex_);
    return preferences_;
}

// Turns the list into caps in the same order, which is the order of preference. It does not touch
// preferences_; the callers store the list themselves.
void WebrtcbinTransceiver::applyPreferences(const std::vector<RtcCodecCapability>& codecs) {
    GstCaps* caps = gst_caps_new_empty();
    int payload = 96;
    for (const RtcCodecCapability& codec : codecs) {
        auto choice = webrtcbinEncoder(codec.name);
        // A codec with an encoder here uses that encoder's payload type, so the offer agrees with
        // what the send line puts in its packets. Otherwise the type is 96 plus the codec's
        // position: 97 for the second.
        int type = choice ? choice->payloadType : payload;
        if (kind_ == RtcMediaKind::audio) type = 111;
        ++payload;
        // The level is the encoder's choice; only the encoder is told the profile.
        RtcCodecCapability offered = codec;
        offered.parameters.erase("profile-level-id");
        GstCaps* one = webrtcbinRtpCaps(offered, type, true);
        // The append takes over the reference to the single entry, so only the combined caps are
        // released below.
        gst_caps_append(caps, one);
    }
    g_object_set(transceiver_.get(), "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
}

// Checks the whole list first, so a refusal there changes nothing. The first codec is the one
// sent: if it differs from the current line's, a new line is built and put in place of the old
// one.
bool WebrtcbinTransceiver::setCodecPreferences(const std::vector<RtcCodecCapability>& codecs, std::string* error) {
    auto refuse = [error](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (codecs.empty()) return refuse("no codec given");
    const bool sends = sender_->track() != nullptr;
    const auto capabilities = sends ? webrtcbinSenderCapabilities(kind_) : webrtcbinReceiverCapabilities(kind_);
    for (const RtcCodecCapability& codec : codecs) {
        if (codec.kind != kind_) return refuse(codec.mimeType() + " is not a codec of a " + toText(kind_) + " line");
        // Compared without regard to case, as codec names are in SDP.
        const bool known = std::any_of(capabilities.begin(), capabilities.end(), [&](const RtcCodecCapability& c) {
            return g_ascii_strcasecmp(c.name.c_str(), codec.name.c_str()) == 0;
        });
        if (!known) return refuse(codec.mimeType() + " cannot be " + (sends ? "sent" : "received") + " here");
        if (auto refusal = webrtcbinPayloaderRefusal(codec)) return refuse(*refusal);
    }
    auto line = sender_->line();
    // Different parameters count as a change too, because a filter or an encoder may have been set
    // up from them.
    const bool rebuild = sends && line && (g_ascii_strcasecmp(line->codec().name.c_str(), codecs.front().name.c_str()) != 0 ||
                                           line->codec().parameters != codecs.front().parameters);
    if (rebuild) {
        if (line->hasFlowed()) return refuse("the codec of a line that has sent media cannot change");
        gst::ObjectPtr<GstPad> sink;
        std::uint32_t ssrc = 0;
        {
            // Copies what is needed and lets go of the lock, since building and linking take a
            // while and codecPreferences below takes the same lock.
            std::scoped_lock lock(mutex_);
            sink.reset(GST_PAD(gst_object_ref(sink_.get())));
            ssrc = ssrc_;
        }
        // Built with the same SSRC, and before the old line is touched, so the old one stays
        // linked if this fails.
        auto replacement = WebrtcbinSendLine::make(kind_, codecs.front(), ssrc, context_);
        if (!replacement) return refuse(codecs.front().mimeType() + " has no encoder here");
        // A pad has only one peer, so the old line has to leave before the new one can link.
        line->unlink();
        // webrtcbin's sink pad accepts what the preferences name: set them before linking the new line.
        applyPreferences(codecs);
        if (!replacement->link(sink.get())) {
            // Puts back the stored preferences first and then the old line, in the order the pad
            // needs.
            applyPreferences(codecPreferences());
            line->link(sink.get());
            return refuse("the send line of " + codecs.front().mimeType() + " did not link");
        }
        sender_->setLine(replacement);
        if (auto local = std::dynamic_pointer_cast<WebrtcbinLocalTrack>(sender_->track())) {
            replacement->setTrack(local);
            // Attached last, when the line is linked and has its parameters and track, because
            // frames may arrive from this moment on. The old line's weak entry disappears from the
            // source after that line is destroyed.
            if (local->source()) local->source()->attach(replacement);
            else if (context_.audioDevice) context_.audioDevice->attach(replacement);
        }
    }
    // The only place the preferences are applied when no line was rebuilt; after a rebuild it sets
    // the same list once more.
    applyPreferences(codecs);
    std::scoped_lock lock(mutex_);
    preferences_ = codecs;
    return true;
}

// Builds the first send line with the codec that comes first in the capabilities and links it to
// the given webrtcbin pad. On failure it returns before any member is changed.
bool WebrtcbinTransceiver::startSending(GstPad* sink, std::uint32_t ssrc, std::string* error) {
    const auto capabilities = webrtcbinSenderCapabilities(kind_);
    if (capabilities.empty()) {
        if (error) *error = std::string("no ") + toText(kind_) + " encoder here";
        return false;
    }
    auto line = WebrtcbinSendLine::make(kind_, capabilities.front(), ssrc, context_);
    if (!line || !line->link(sink)) {
        if (error) *error = "the send line did not build";
        return false;
    }
    {
        std::scoped_lock lock(mutex_);
        // Pad and SSRC are kept so that setCodecPreferences can later build another line for the
        // same place.
        sink_.reset(GST_PAD(gst_object_ref(sink)));
        ssrc_ = ssrc;
        preferences_ = {capabilities.front()};
    }
    sender_->setLine(line);
    auto local = std::dynamic_pointer_cast<WebrtcbinLocalTrack>(sender_->track());
    // Given before the line is attached to its source, so the track's enabled state counts from
    // the first frame.
    line->setTrack(local);
    if (local && local->source())
        local->source()->attach(line);
    else if (context_.audioDevice)
        context_.audioDevice->attach(line);
    applyPreferences({capabilities.front()});
    return true;
}

}  // namespace lumorra::webrtc::rtc
