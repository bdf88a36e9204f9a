/*
 * Drives one media line of webrtcbin: its direction, its codec preferences and the send line that
 * feeds its sink pad. startSending builds the first send line and hands it to the sender, which
 * pushes its stored parameters and observer into it. setCodecPreferences may later swap that line
 * for one of another codec, as long as no media has flowed. Sender and transceiver each guard
 * their own fields with a mutex, and the transceiver's is not held while lines are built or
 * linked.
 */
#include "rtc/WebrtcbinTransceiver.h"
#include "rtc/WebrtcbinAudioDeviceModule.h"
#include "rtc/WebrtcbinLocalTrack.h"

#include <algorithm>
#include <atomic>

namespace lumorra::webrtc::rtc {

GstWebRTCRTPTransceiverDirection toGst(RtcTransceiverDirection direction) {
    switch (direction) {
        case RtcTransceiverDirection::sendRecv: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
        case RtcTransceiverDirection::sendOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
        case RtcTransceiverDirection::recvOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
        case RtcTransceiverDirection::inactive: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when an enumerator is added.
    return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
}

// Empty for NONE and for values unknown here, so the caller decides what that means; direction()
// reads it as inactive.
std::optional<RtcTransceiverDirection> fromGst(GstWebRTCRTPTransceiverDirection direction) {
    switch (direction) {
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV: return RtcTransceiverDirection::sendRecv;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY: return RtcTransceiverDirection::sendOnly;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY: return RtcTransceiverDirection::recvOnly;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE: return RtcTransceiverDirection::inactive;
        default: return std::nullopt;
    }
}

// ---- WebrtcbinSender

RtcRtpParameters WebrtcbinSender::parameters() const {
    std::scoped_lock lock(mutex_);
    return parameters_;
}

// Validates everything before storing anything, so a refused call leaves the earlier parameters in
// force. Exactly one encoding is accepted. A minimum bitrate of 0 is allowed and may equal the
// maximum, but a minimum of 500000 with a maximum of 300000 is refused.
bool WebrtcbinSender::setParameters(const RtcRtpParameters& parameters) {
    if (parameters.encodings.size() != 1) return false;
    const RtcEncodingParameters& e = parameters.encodings.front();
    // The floating-point tests are written as !(x > 0 && finite) so that NaN, which fails every
    // comparison, is refused as well.
    if ((e.maxBitrateBps && *e.maxBitrateBps <= 0) || (e.minBitrateBps && *e.minBitrateBps < 0) ||
        (e.maxBitrateBps && e.minBitrateBps && *e.minBitrateBps > *e.maxBitrateBps) ||
        (e.maxFramerate && !(*e.maxFramerate > 0 && std::isfinite(*e.maxFramerate))) ||
        (e.scaleResolutionDownBy && !(*e.scaleResolutionDownBy >= 1.0 && std::isfinite(*e.scaleResolutionDownBy))) ||
        !(e.bitratePriority > 0 && std::isfinite(e.bitratePriority)))
        return false;
    std::shared_ptr<WebrtcbinSendLine> line;
    {
        // The line is copied out under the lock and called after it is released. With no line yet,
        // the stored parameters wait until setLine applies them.
        std::scoped_lock lock(mutex_);
        parameters_ = parameters;
        line = line_;
    }
    if (line) line->applyParameters(parameters);
    return true;
}

std::string WebrtcbinSender::codecName() const {
    std::scoped_lock lock(mutex_);
    return line_ ? line_->codec().name : std::string();
}

std::optional<std::int64_t> WebrtcbinSender::encoderTargetBps() const {
    std::scoped_lock lock(mutex_);
    return line_ ? line_->targetBps() : std::nullopt;
}

// Remembered as well as forwarded, so a line that arrives later through setLine gets the same
// observer. The copy into observer_ has to come before the move.
void WebrtcbinSender::setEncoderObserver(std::weak_ptr<RtcVideoEncoderObserver> observer) {
    std::scoped_lock lock(mutex_);
    observer_ = observer;
    if (line_) line_->setObserver(std::move(observer));
}

// Swaps the line and brings the new one up to date with what was set on the sender before. The
// observer is handed over under the lock, so a concurrent setEncoderObserver cannot leave the new
// line with an older one. A null line is accepted and just clears the field.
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
    // One counter serves audio and video transceivers alike, so no two remote tracks in the
    // process share a number. It is atomic because transceivers may be constructed on different
    // threads.
    static std::atomic<unsigned> next{0};
    auto remote = std::make_shared<WebrtcbinRemoteTrack>(kind, std::string("remote-") + toText(kind) + "-" +
                                                                   std::to_string(next++));
    receiver_ = std::make_shared<WebrtcbinReceiver>(remote);
    // Remote audio is played through the device module when the context has one; remote video gets
    // the context's decoders instead.
    if (kind == RtcMediaKind::audio && context_.audioDevice) context_.audioDevice->attach(remote);
    if (kind == RtcMediaKind::video) remote->setVideoDecoders(context_.videoDecoders);
    // Lost video packets are asked for again (RTCP NACK, answered over RTX) rather than only by a key frame.
    if (kind == RtcMediaKind::video) g_object_set(transceiver_.get(), "do-nack", TRUE, nullptr);
}

// Empty while webrtcbin has no mid for the line. g_object_get returns a newly allocated string
// that the caller owns, which is why it goes through takeString.
std::optional<std::string> WebrtcbinTransceiver::mid() const {
    gchar* mid = nullptr;
    g_object_get(transceiver_.get(), "mid", &mid, nullptr);
    if (!mid) return std::nullopt;
    return gst::takeString(mid);
}

RtcTransceiverDirection WebrtcbinTransceiver::direction() const {
    GstWebRTCRTPTransceiverDirection direction = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
    g_object_get(transceiver_.get(), "direction", &direction, nullptr);
    return fromGst(direction).value_or(RtcTransceiverDirection::inactive);
}

// g_object_set reports no failure, so the property is read back and compared to learn whether
// webrtcbin took the direction. `error` may be null.
bool WebrtcbinTransceiver::setDirection(RtcTransceiverDirection direction, std::string* error) {
    const GstWebRTCRTPTransceiverDirection wanted = toGst(direction);
    g_object_set(transceiver_.get(), "direction", wanted, nullptr);
    GstWebRTCRTPTransceiverDirection now = GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_NONE;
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

// Writes the codecs to webrtcbin in the given order, which is the order of preference. It leaves
// preferences_ alone, so setCodecPreferences can use it both to try a new list and to restore the
// old one.
void WebrtcbinTransceiver::applyPreferences(const std::vector<RtcCodecCapability>& codecs) {
    GstCaps* caps = gst_caps_new_empty();
    int payload = 96;
    for (const RtcCodecCapability& codec : codecs) {
        auto choice = webrtcbinEncoder(codec.name);
        // A codec with a known encoder uses that encoder's payload type, others take the running
        // number. The number advances for each entry: with a known codec in second place, the
        // unknown ones around it get 96 and 98. Audio entries all carry 111.
        int type = choice ? choice->payloadType : payload;
        if (kind_ == RtcMediaKind::audio) type = 111;
        ++payload;
        // The level is the encoder's choice; only the encoder is told the profile.
        RtcCodecCapability offered = codec;
        // Erased from a copy, so the caller's list keeps its profile for the encoder and for later
        // comparison with the line's codec.
        offered.parameters.erase("profile-level-id");
        GstCaps* one = webrtcbinRtpCaps(offered, type, true);
        // gst_caps_append takes ownership of `one`, so only the outer caps are released below.
        gst_caps_append(caps, one);
    }
    g_object_set(transceiver_.get(), "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
}

// Checks the whole list first, then rebuilds the send line if the first codec differs, and stores
// the list last. A refusal therefore leaves preferences_ as they were. `error` may be null.
bool WebrtcbinTransceiver::setCodecPreferences(const std::vector<RtcCodecCapability>& codecs, std::string* error) {
    auto refuse = [error](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (codecs.empty()) return refuse("no codec given");
    // A transceiver with a local track is checked against what can be encoded here, one without
    // against what can be received.
    const bool sends = sender_->track() != nullptr;
    const auto capabilities = sends ? webrtcbinSenderCapabilities(kind_) : webrtcbinReceiverCapabilities(kind_);
    for (const RtcCodecCapability& codec : codecs) {
        if (codec.kind != kind_) return refuse(codec.mimeType() + " is not a codec of a " + toText(kind_) + " line");
        const bool known = std::any_of(capabilities.begin(), capabilities.end(), [&](const RtcCodecCapability& c) {
            return g_ascii_strcasecmp(c.name.c_str(), codec.name.c_str()) == 0;
        });
        if (!known) return refuse(codec.mimeType() + " cannot be " + (sends ? "sent" : "received") + " here");
        if (auto refusal = webrtcbinPayloaderRefusal(codec)) return refuse(*refusal);
    }
    auto line = sender_->line();
    // Only the first codec is sent, so reordering the rest keeps the running line. A change of the
    // first codec's name, ignoring case, or of its parameters needs a new line.
    const bool rebuild = sends && line && (g_ascii_strcasecmp(line->codec().name.c_str(), codecs.front().name.c_str()) != 0 ||
                                           line->codec().parameters != codecs.front().parameters);
    if (rebuild) {
        if (line->hasFlowed()) return refuse("the codec of a line that has sent media cannot change");
        gst::ObjectPtr<GstPad> sink;
        std::uint32_t ssrc = 0;
        {
            std::scoped_lock lock(mutex_);
            // A line exists only after startSending has stored the pad, so sink_ is set here. The
            // extra reference keeps the pad alive once the lock is released.
            sink.reset(GST_PAD(gst_object_ref(sink_.get())));
            ssrc = ssrc_;
        }
        // Made while the old line is still linked, so a codec without an encoder is refused with
        // sending undisturbed.
        auto replacement = WebrtcbinSendLine::make(kind_, codecs.front(), ssrc, context_);
        if (!replacement) return refuse(codecs.front().mimeType() + " has no encoder here");
        // A pad has one peer at a time, so the old line must let go before the replacement can
        // link.
        line->unlink();
        // webrtcbin's sink pad accepts what the preferences name: set them before linking the new line.
        applyPreferences(codecs);
        if (!replacement->link(sink.get())) {
            // Rollback: preferences_ still holds the previous list, which is put back before the
            // old line is linked again, for the same reason as above.
            applyPreferences(codecPreferences());
            line->link(sink.get());
            return refuse("the send line of " + codecs.front().mimeType() + " did not link");
        }
        sender_->setLine(replacement);
        // The sender gives the line its parameters and observer before a source can push media
        // into it. The video source keeps lines weakly and drops the old one once it has expired.
        if (auto local = std::dynamic_pointer_cast<WebrtcbinLocalTrack>(sender_->track())) {
            replacement->setTrack(local);
            if (local->source()) local->source()->attach(replacement);
            else if (context_.audioDevice) context_.audioDevice->attach(replacement);
        }
    }
    applyPreferences(codecs);
    std::scoped_lock lock(mutex_);
    preferences_ = codecs;
    return true;
}

// Builds a line for the first codec this machine can encode. Until the link succeeds no member is
// touched, so a failed call leaves the transceiver without a line.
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
        // Pad and ssrc are stored before the sender sees the line, because setCodecPreferences
        // takes an existing line as proof that both are there.
        std::scoped_lock lock(mutex_);
        sink_.reset(GST_PAD(gst_object_ref(sink)));
        ssrc_ = ssrc;
        preferences_ = {capabilities.front()};
    }
    sender_->setLine(line);
    auto local = std::dynamic_pointer_cast<WebrtcbinLocalTrack>(sender_->track());
    // `local` is null when the sender has no track or one of another class. A track with its own
    // source is fed from it; otherwise the audio device, if there is one, feeds the line.
    line->setTrack(local);
    if (local && local->source())
        local->source()->attach(line);
    else if (context_.audioDevice)
        context_.audioDevice->attach(line);
    applyPreferences({capabilities.front()});
    return true;
}

}  // namespace lumorra::webrtc::rtc
