/*
 * Picks the GStreamer elements that encode, payload, depayload and decode each codec, and
 * translates between codec capabilities and RTP caps. The capability lists ask the encoder and
 * decoder choosers codec by codec, so a codec is offered only when its whole set of elements is
 * registered. A separate check tells whether a requested capability can be made, giving the reason
 * if not. Nothing is cached: each question goes to the plugin registry again.
 */
#include "rtc/WebrtcbinCodecs.h"

#include "rtc/GstHandles.h"

#include <algorithm>
#include <cctype>

namespace lumorra::webrtc::rtc {

namespace {

std::string lower(std::string text) {
    // The unsigned char parameter matters: tolower() is undefined for negative values, which a
    // plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

RtcCodecCapability video(std::string name, std::map<std::string, std::string> parameters = {}) {
    return {RtcMediaKind::video, std::move(name), 90000, std::nullopt, std::move(parameters)};
}

RtcCodecCapability opus() { return {RtcMediaKind::audio, "opus", 48000, 2, {}}; }

}  // namespace

bool hasElement(const char* factory) {
    // The lookup returns a reference of its own, which the smart pointer holds. Finding a factory
    // shows that the element is registered, not that an instance can be created.
    gst::ObjectPtr<GstElementFactory> found(gst_element_factory_find(factory));
    return found != nullptr;
}

std::optional<WebrtcbinEncoderChoice> webrtcbinEncoder(const std::string& codec) {
    const std::string name = lower(codec);
    if (name == "h264") {
        // Both H.264 encoders need this payloader, so it is tested once before choosing between
        // them. Each codec has its own payload type (96, 97, 98, 111), which keeps them distinct
        // if they share a session.
        if (!hasElement("rtph264pay")) return std::nullopt;
        if (hasElement("x264enc")) return WebrtcbinEncoderChoice{"H264", "x264enc", "rtph264pay", 96};
        if (hasElement("openh264enc")) return WebrtcbinEncoderChoice{"H264", "openh264enc", "rtph264pay", 96};
        return std::nullopt;
    }
    if (name == "vp8" && hasElement("vp8enc") && hasElement("rtpvp8pay"))
        return WebrtcbinEncoderChoice{"VP8", "vp8enc", "rtpvp8pay", 97};
    if (name == "h265" && hasElement("x265enc") && hasElement("rtph265pay"))
        return WebrtcbinEncoderChoice{"H265", "x265enc", "rtph265pay", 98};
    if (name == "opus" && hasElement("opusenc") && hasElement("rtpopuspay"))
        return WebrtcbinEncoderChoice{"opus", "opusenc", "rtpopuspay", 111};
    return std::nullopt;
}

std::optional<WebrtcbinDecoderChoice> webrtcbinDecoder(const std::string& codec) {
    const std::string name = lower(codec);
    // Returns the first registered name, or an empty string when none is; the check after the
    // branches reads an empty decoder as failure.
    auto first = [](std::initializer_list<const char*> names) -> std::string {
        for (const char* n : names)
            if (hasElement(n)) return n;
        return {};
    };
    WebrtcbinDecoderChoice choice;
    if (name == "h264") {
        choice = {"rtph264depay", "h264parse", first({"avdec_h264", "openh264dec"})};
    } else if (name == "h265") {
        choice = {"rtph265depay", "h265parse", first({"avdec_h265"})};
    } else if (name == "vp8") {
        choice = {"rtpvp8depay", "", first({"vp8dec"})};
    } else if (name == "opus") {
        choice = {"rtpopusdepay", "", first({"opusdec"})};
    } else {
        return std::nullopt;
    }
    if (choice.decoder.empty() || !hasElement(choice.depayloader.c_str())) return std::nullopt;
    // An empty parser, as for VP8 and Opus, means no such element is needed, so it must not be
    // looked up.
    if (!choice.parser.empty() && !hasElement(choice.parser.c_str())) return std::nullopt;
    return choice;
}

std::vector<RtcCodecCapability> webrtcbinSenderCapabilities(RtcMediaKind kind) {
    std::vector<RtcCodecCapability> codecs;
    if (kind == RtcMediaKind::audio) {
        if (webrtcbinEncoder("opus")) codecs.push_back(opus());
        return codecs;
    }
    // The names given here reach remote descriptions by way of capabilities, while the choosers
    // compare them in lower case.
    if (webrtcbinEncoder("H264")) codecs.push_back(video("H264", {{"packetization-mode", "1"}}));
    if (webrtcbinEncoder("VP8")) codecs.push_back(video("VP8"));
    if (webrtcbinEncoder("H265")) codecs.push_back(video("H265"));
    return codecs;
}

std::vector<RtcCodecCapability> webrtcbinReceiverCapabilities(RtcMediaKind kind) {
    std::vector<RtcCodecCapability> codecs;
    if (kind == RtcMediaKind::audio) {
        if (webrtcbinDecoder("opus")) codecs.push_back(opus());
        return codecs;
    }
    if (webrtcbinDecoder("H264")) codecs.push_back(video("H264", {{"packetization-mode", "1"}}));
    if (webrtcbinDecoder("VP8")) codecs.push_back(video("VP8"));
    if (webrtcbinDecoder("H265")) codecs.push_back(video("H265"));
    return codecs;
}

std::string webrtcbinH264Profile(const RtcCodecCapability& capability) {
    const auto it = capability.parameters.find("profile-level-id");
    // A missing value or one of the wrong length gives an empty profile, not "unsupported".
    if (it == capability.parameters.end() || it->second.size() != 6) return {};
    const std::string idc = lower(it->second.substr(0, 2));
    const unsigned constraints = static_cast<unsigned>(std::strtoul(it->second.substr(2, 2).c_str(), nullptr, 16));
    // "42e01f" has constraint byte 0xe0, where bit 0x40 is set, giving constrained-baseline;
    // "42001f" has 0x00 and gives baseline. The last two digits, the level, play no part.
    if (idc == "42") return (constraints & 0x40) ? "constrained-baseline" : "baseline";
    if (idc == "4d") return "main";
    if (idc == "64") return "high";
    // webrtcbinPayloaderRefusal() compares against this exact word, so the two must change
    // together.
    return "unsupported";
}

std::optional<std::string> webrtcbinPayloaderRefusal(const RtcCodecCapability& capability) {
    const std::string name = lower(capability.name);
    const bool audio = capability.kind == RtcMediaKind::audio;
    // Refuses both mismatches: an audio capability that is not Opus, and a video one that is named
    // Opus. An empty result from this function means acceptance.
    if (audio != (name == "opus")) return capability.mimeType() + " is not a codec of this line";
    if (name == "h264") {
        const auto mode = capability.parameters.find("packetization-mode");
        // An absent parameter is accepted; only a stated mode other than 0 or 1 is refused.
        if (mode != capability.parameters.end() && mode->second != "1" && mode->second != "0")
            return "H.264 packetization mode " + mode->second + " cannot be made";
        const auto level = capability.parameters.find("profile-level-id");
        if (level != capability.parameters.end()) {
            // The digits are checked here because webrtcbinH264Profile() does not: strtoul() reads
            // "zz" as 0, so "42zz1f" would pass as baseline, and a short value would give an empty
            // profile.
            const bool hex = level->second.size() == 6 &&
                             std::all_of(level->second.begin(), level->second.end(),
                                         [](unsigned char c) { return std::isxdigit(c) != 0; });
            if (!hex || webrtcbinH264Profile(capability) == "unsupported")
                return "the H.264 payloader cannot make profile-level-id " + level->second;
        }
        return std::nullopt;
    }
    if (name == "h265") {
        const auto profile = capability.parameters.find("profile-id");
        if (profile != capability.parameters.end() && profile->second != "1")
            return "the H.265 payloader cannot make profile-id " + profile->second;
        return std::nullopt;
    }
    if (name == "vp8" || name == "opus") return std::nullopt;
    // Reached by other video names, such as VP9; audio other than Opus was turned away at the top.
    return capability.mimeType() + " has no payloader here";
}

GstCaps* webrtcbinRtpCaps(const RtcCodecCapability& capability, int payloadType, bool withParameters) {
    const bool audio = capability.kind == RtcMediaKind::audio;
    std::string encoding = capability.name;
    // Caps carry the encoding name in capitals, so "opus" becomes "OPUS"; webrtcbinCodecFromCaps()
    // undoes that for Opus.
    std::transform(encoding.begin(), encoding.end(), encoding.begin(), [](unsigned char c) { return std::toupper(c); });
    GstStructure* structure =
        gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, audio ? "audio" : "video", "encoding-name",
                          G_TYPE_STRING, encoding.c_str(), "payload", G_TYPE_INT, payloadType, "clock-rate", G_TYPE_INT,
                          capability.clockRate, nullptr);
    // Two Opus channels become the string "2", since this field is text and not a number.
    if (audio && capability.channels)
        gst_structure_set(structure, "encoding-params", G_TYPE_STRING, std::to_string(*capability.channels).c_str(),
                          nullptr);
    if (withParameters)
        for (const auto& [key, value] : capability.parameters)
            gst_structure_set(structure, key.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
    GstCaps* caps = gst_caps_new_empty();
    // The caps take ownership of the structure, so it must not be freed here. The caller in turn
    // owns the returned caps and has to unref them.
    gst_caps_append_structure(caps, structure);
    return caps;
}

std::optional<RtcCodecCapability> webrtcbinCodecFromCaps(const GstCaps* caps) {
    // Only the first structure is read. Null or empty caps, or a missing media or encoding name,
    // give no codec.
    if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const gchar* media = gst_structure_get_string(structure, "media");
    const gchar* encoding = gst_structure_get_string(structure, "encoding-name");
    if (!media || !encoding) return std::nullopt;
    RtcCodecCapability codec;
    // Anything other than "audio" counts as video.
    codec.kind = g_str_equal(media, "audio") ? RtcMediaKind::audio : RtcMediaKind::video;
    codec.name = lower(encoding) == "opus" ? std::string("opus") : std::string(encoding);
    // A missing clock rate leaves the field at its default; channels and parameters are not filled
    // in from the caps.
    gst_structure_get_int(structure, "clock-rate", &codec.clockRate);
    return codec;
}

}  // namespace lumorra::webrtc::rtc
