/*
 * Runs a peer connection on a GStreamer webrtcbin element inside a pipeline of its own. Requests
 * go to the element as signals carrying promises; replies and notices arrive on GStreamer threads,
 * copy what they need and pass it on through a shared Hub. The Hub keeps transceivers, SSRC kinds,
 * loss figures and waiting calls under one mutex, beside closed and failed flags that are read
 * without it. Once start() was called, descriptions wait until the pipeline plays, and remote
 * candidates wait for a remote description. Closing first closes the data channels, then stops the
 * pipeline on the executor.
 */
#include "rtc/WebrtcbinPeerConnection.h"

#include "LumorraCore/async/Timer.h"
#include "LumorraCore/text/Base64.h"

#include "rtc/RtcLocalAddresses.h"
#include "rtc/RtcSdpSections.h"
#include "rtc/RtcStatsRepair.h"
#include "rtc/WebrtcbinDataChannel.h"
#include "rtc/WebrtcbinStates.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gst/rtp/gstrtcpbuffer.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/nice/nicetransport.h>
#include <agent.h>

namespace lumorra::webrtc::rtc {

namespace {

using Hub = WebrtcbinPeerConnection::Hub;
using HubPtr = std::shared_ptr<Hub>;

using Tap = WebrtcbinPeerConnection::EventLogTap;

// The shortest time between two RTCP reports of a session (ns), about what video stacks use.
constexpr guint64 kRtcpMinimumInterval = GST_SECOND;
// The H.264 profile and level our offers name: constrained baseline, level 3.1.
constexpr const char* kOfferedH264ProfileLevel = "42e01f";
// The largest data-channel message we announce, as the common WebRTC stacks do: webrtcbin announces none, so a
// peer would keep to 65,536 bytes, and sends at most what the other side announces.
constexpr std::uint64_t kMaxMessageBytes = 262'144;

// The user data of a handler points to a shared_ptr, not to the Hub itself, hence the two
// dereferences. Handing a signal a plain Hub pointer would still compile, as gpointer hides the
// type, and would read the Hub's own bytes as a shared_ptr.
Hub& hubOf(gpointer data) { return **static_cast<HubPtr*>(data); }

// Declared ahead because onSelectedPairChange calls it before its definition further down.
void logSelectedPair(Tap& tap, const RtcCandidatePair& pair);

// Initialises GStreamer once per process and remembers the result. Concurrent first callers wait
// in call_once for the one that runs it, and a failed attempt is not repeated: later calls return
// false at once.
bool ensureGstreamer() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        GError* error = nullptr;
        // The checking variant reports a failure; plain gst_init would end the process.
        ready = gst_init_check(nullptr, nullptr, &error);
        if (error) g_error_free(error);
    });
    return ready;
}

// Takes over the error and frees it, so a caller must not touch it afterwards. A null error or one
// without a message gives the fallback text.
std::string errorText(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

// The reply of a promise that webrtcbin answered, or the error it answered with.
struct PromiseReply {
    // Borrowed from the promise: it may be read only while that promise lives, so callers copy
    // what they want to keep.
    const GstStructure* reply = nullptr;
    std::optional<std::string> error;
};

// Called from a promise's change function, when the result is already settled, so the wait returns
// at once. An interrupted or expired promise becomes an error. A reply that is null is no error
// here, since a request may succeed with nothing to tell; a caller that needs a value has to check
// for it, as describe() does.
PromiseReply readReply(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return {nullptr, "the framework dropped the request"};
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        return {reply, errorText(error, "the framework reported an error")};
    }
    return {reply, std::nullopt};
}

// A promise whose reply runs `onReply` on the thread webrtcbin answers it on.
template <class OnReply>
gst::PromisePtr makePromise(OnReply onReply) {
    // The callable moves to the heap because the promise outlives this call. The destroy notify at
    // the end deletes it together with the promise, whether or not a reply ever came.
    auto* owned = new OnReply(std::move(onReply));
    return gst::PromisePtr(gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            // GStreamer's C code calls this lambda, and an exception must not unwind through C
            // frames.
            try {
                (*static_cast<OnReply*>(data))(promise);
            } catch (...) {
            }
        },
        owned,
        [](gpointer data) { delete static_cast<OnReply*>(data); }));
}

std::string descriptionText(const GstWebRTCSessionDescription* description) {
    return gst::takeString(gst_sdp_message_as_text(description->sdp));
}

// Returns null for text that does not parse and also for text that parses but has no media
// section: a description with only session lines such as v= and o= is refused here rather than
// handed to webrtcbin.
gst::DescriptionPtr parseDescription(const RtcSessionDescription& description) {
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new(&message) != GST_SDP_OK) return nullptr;
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(description.sdp.data()),
                                     static_cast<guint>(description.sdp.size()), message) != GST_SDP_OK ||
        gst_sdp_message_medias_len(message) == 0) {
        // Until the session description below takes the message over, it belongs to this function,
        // so this exit has to free it.
        gst_sdp_message_free(message);
        return nullptr;
    }
    // The new session description owns the message from here on, and the returned pointer frees
    // both. Freeing the message here as well would be a double free.
    return gst::DescriptionPtr(gst_webrtc_session_description_new(toGst(description.type), message));
}

// Gives the type names of the W3C statistics API. The switch has no default label, so a compiler
// with enum warnings points at a value added later; at run time such a value reads "unknown".
const char* statsTypeText(GstWebRTCStatsType type) {
    switch (type) {
        case GST_WEBRTC_STATS_CODEC: return "codec";
        case GST_WEBRTC_STATS_INBOUND_RTP: return "inbound-rtp";
        case GST_WEBRTC_STATS_OUTBOUND_RTP: return "outbound-rtp";
        case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: return "remote-inbound-rtp";
        case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP: return "remote-outbound-rtp";
        case GST_WEBRTC_STATS_CSRC: return "csrc";
        case GST_WEBRTC_STATS_PEER_CONNECTION: return "peer-connection";
        case GST_WEBRTC_STATS_DATA_CHANNEL: return "data-channel";
        case GST_WEBRTC_STATS_STREAM: return "stream";
        case GST_WEBRTC_STATS_TRANSPORT: return "transport";
        case GST_WEBRTC_STATS_CANDIDATE_PAIR: return "candidate-pair";
        case GST_WEBRTC_STATS_LOCAL_CANDIDATE: return "local-candidate";
        case GST_WEBRTC_STATS_REMOTE_CANDIDATE: return "remote-candidate";
        case GST_WEBRTC_STATS_CERTIFICATE: return "certificate";
    }
    return "unknown";
}

// Widens each number to 64 bits and keeps its signedness, so a guint of 4,000,000,000 stays
// positive. The switch compares exact types, so enums, boxed values and nested structures fall
// through to GStreamer's text form. Nothing is returned for a value that has no text form, and the
// caller then leaves the member out.
std::optional<RtcStatsMember> member(const GValue* value) {
    switch (G_VALUE_TYPE(value)) {
        case G_TYPE_BOOLEAN: return RtcStatsMember(static_cast<bool>(g_value_get_boolean(value)));
        case G_TYPE_INT: return RtcStatsMember(static_cast<std::int64_t>(g_value_get_int(value)));
        case G_TYPE_INT64: return RtcStatsMember(static_cast<std::int64_t>(g_value_get_int64(value)));
        case G_TYPE_UINT: return RtcStatsMember(static_cast<std::uint64_t>(g_value_get_uint(value)));
        case G_TYPE_UINT64: return RtcStatsMember(static_cast<std::uint64_t>(g_value_get_uint64(value)));
        case G_TYPE_DOUBLE: return RtcStatsMember(g_value_get_double(value));
        case G_TYPE_FLOAT: return RtcStatsMember(static_cast<double>(g_value_get_float(value)));
        case G_TYPE_STRING: {
            const gchar* text = g_value_get_string(value);
            return RtcStatsMember(std::string(text ? text : ""));
        }
        default: break;
    }
    if (gchar* text = gst_value_serialize(value)) return RtcStatsMember(gst::takeString(text));
    return std::nullopt;
}

// Flattens webrtcbin's report, a structure whose fields are themselves structures, into one entry
// per inner structure. A null report gives an empty list, and outer fields that hold anything else
// are skipped.
std::vector<RtcStatsEntry> statsEntries(const GstStructure* report) {
    std::vector<RtcStatsEntry> entries;
    if (!report) return entries;
    const int fields = gst_structure_n_fields(report);
    for (int i = 0; i < fields; ++i) {
        const gchar* name = gst_structure_nth_field_name(report, i);
        const GValue* value = gst_structure_get_value(report, name);
        if (!GST_VALUE_HOLDS_STRUCTURE(value)) continue;
        const GstStructure* stats = gst_value_get_structure(value);
        RtcStatsEntry entry;
        // The outer field name serves as the id until the inner loop meets an "id" string, which
        // replaces it. An entry without such a string therefore still has an id.
        entry.id = name;
        GstWebRTCStatsType type;
        if (gst_structure_get(stats, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) entry.type = statsTypeText(type);
        gst_structure_get_double(stats, "timestamp", &entry.timestampMs);
        const int members = gst_structure_n_fields(stats);
        for (int m = 0; m < members; ++m) {
            const gchar* key = gst_structure_nth_field_name(stats, m);
            // These two already went into fields of their own above; copied again they would show
            // up twice in the entry.
            if (g_str_equal(key, "type") || g_str_equal(key, "timestamp")) continue;
            if (g_str_equal(key, "id")) {
                if (const gchar* id = gst_structure_get_string(stats, "id")) entry.id = id;
                continue;
            }
            const GValue* value = gst_structure_get_value(stats, key);
            // member() turns a nested structure into plain text, which then looks like any other
            // string member. Recording the key here keeps the difference known.
            if (GST_VALUE_HOLDS_STRUCTURE(value)) entry.nestedMembers.insert(key);
            if (auto converted = member(value)) entry.members.emplace(key, *converted);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Copies each text, so the result outlives the GStreamer record it came from. A null record gives
// a default endpoint and a null text an empty string.
RtcCandidateEndpoint endpoint(const GstWebRTCICECandidateStats* stats) {
    RtcCandidateEndpoint result;
    if (!stats) return result;
    result.address = stats->ipaddr ? stats->ipaddr : "";
    result.port = stats->port;
    result.candidateType = stats->type ? stats->type : "";
    result.protocol = stats->proto ? stats->proto : "";
    return result;
}

// ---- webrtcbin signal handlers (GStreamer threads): copy what is needed and hand it over at once. Nothing
// may throw into GStreamer: a notice that cannot be copied or posted is dropped.

void onNegotiationNeeded(GstElement*, gpointer data) {
    try {
        hubOf(data).deliver([](RtcPeerConnectionObserver& o) { o.onNegotiationNeeded(); });
    } catch (...) {
    }
}

void onIceCandidate(GstElement*, guint mline, gchar* text, gpointer data) {
    try {
        // An empty text names no candidate, so there is nothing to report to the observer.
        if (!text || !*text) return;
        // webrtcbin names the media line by index only, so the mid stays unset.
        RtcIceCandidate candidate{text, std::nullopt, static_cast<int>(mline)};
        hubOf(data).deliver([candidate](RtcPeerConnectionObserver& o) { o.onIceCandidate(candidate); });
    } catch (...) {
    }
}

void onDataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    try {
        Hub& hub = hubOf(data);
        {
            std::scoped_lock lock(hub.mutex);
            // Keeps a reference to a channel the other side opened, next to the ones
            // createDataChannel adds, so that closeAndReport can close both kinds before the
            // pipeline stops.
            hub.dataChannels.emplace_back(static_cast<GstWebRTCDataChannel*>(g_object_ref(channel)));
        }
        std::shared_ptr<RtcDataChannel> wrapped = std::make_shared<WebrtcbinDataChannel>(channel, hub.executor,
                                                                                         std::weak_ptr<RtcDataChannelObserver>());
        // Delivered after the lock scope above has ended, so the hub's mutex is not held during
        // the hand-over.
        hub.deliver([wrapped](RtcPeerConnectionObserver& o) { o.onDataChannel(wrapped); });
    } catch (...) {
    }
}

// GLib writes the property through the pointer, so GstEnum must be the property's own enum type.
// The value starts at zero: if the property does not exist, GLib warns and the enumerator with
// value 0 is returned.
template <class GstEnum>
GstEnum readEnum(gpointer object, const char* property) {
    GstEnum value{};
    g_object_get(object, property, &value, nullptr);
    return value;
}

// Reads the state here, on the thread that announces the change, and passes it by value. Read only
// when the observer runs, two quick changes could both show the later state. The three handlers
// below work the same way on their own properties.
void onSignalingState(GstElement* element, GParamSpec*, gpointer data) {
    try {
        const auto state = fromGst(readEnum<GstWebRTCSignalingState>(element, "signaling-state"));
        hubOf(data).deliver([state](RtcPeerConnectionObserver& o) { o.onSignalingState(state); });
    } catch (...) {
    }
}

void onIceConnectionState(GstElement* element, GParamSpec*, gpointer data) {
    try {
        const auto state = fromGst(readEnum<GstWebRTCICEConnectionState>(element, "ice-connection-state"));
        hubOf(data).deliver([state](RtcPeerConnectionObserver& o) { o.onIceConnectionState(state); });
    } catch (...) {
    }
}

void onIceGatheringState(GstElement* element, GParamSpec*, gpointer data) {
    try {
        const auto state = fromGst(readEnum<GstWebRTCICEGatheringState>(element, "ice-gathering-state"));
        hubOf(data).deliver([state](RtcPeerConnectionObserver& o) { o.onIceGatheringState(state); });
    } catch (...) {
    }
}

void onConnectionState(GstElement* element, GParamSpec*, gpointer data) {
    try {
        const auto state = fromGst(readEnum<GstWebRTCPeerConnectionState>(element, "connection-state"));
        hubOf(data).deliver([state](RtcPeerConnectionObserver& o) { o.onConnectionState(state); });
    } catch (...) {
    }
}

void onSelectedPairChange(GstWebRTCICETransport* transport, gpointer data) {
    try {
        Hub& hub = hubOf(data);
        // The cast below is valid only for libnice's transport class; another ICE implementation
        // has no such stream field.
        if (!GST_IS_WEBRTC_NICE_TRANSPORT(transport)) return;
        GstWebRTCNiceStream* stream = GST_WEBRTC_NICE_TRANSPORT(transport)->stream;
        // The agent taken when the connection was made: asking webrtcbin for it here, on the ICE thread,
        // waits on the element while a pipeline stopping on another thread waits on this one.
        GstWebRTCICE* agent = hub.iceAgent;
        if (!agent || !stream) return;
        GstWebRTCICECandidateStats* local = nullptr;
        GstWebRTCICECandidateStats* remote = nullptr;
        if (!gst_webrtc_ice_get_selected_pair(agent, GST_WEBRTC_ICE_STREAM(stream), &local, &remote)) return;
        RtcCandidatePair pair{endpoint(local), endpoint(remote)};
        // The getter allocated both records for us. endpoint() has copied their texts by now, so
        // they can be freed before the pair is used.
        if (local) gst_webrtc_ice_candidate_stats_free(local);
        if (remote) gst_webrtc_ice_candidate_stats_free(remote);
        logSelectedPair(*hub.eventLog, pair);
        hub.deliver([pair](RtcPeerConnectionObserver& o) { o.onSelectedCandidatePair(pair); });
    } catch (...) {
    }
}

// A stable identifier of a candidate pair for the event log: FNV-1a over both ends.
std::uint32_t pairIdentifier(const RtcCandidatePair& pair) {
    // Folds address, port and protocol of the local end and then the remote end into 32 bits. The
    // order counts, so a pair with its ends swapped gets another number. Candidate types stay out:
    // two pairs that differ only in type share one identifier.
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](const std::string& text) {
        for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
        hash = (hash ^ 0xFF) * 16777619u;
    };
    for (const auto* end : {&pair.local, &pair.remote}) {
        mix(end->address);
        mix(std::to_string(end->port));
        mix(end->protocol);
    }
    return hash;
}

// Writes "added" the first time a pair appears in the current log and "selected" each time it is
// chosen. Selecting A, B and A again gives: added A, selected A, added B, selected B, selected A.
void logSelectedPair(Tap& tap, const RtcCandidatePair& pair) {
    using W = RtcEventLogWriter;
    std::shared_ptr<W> writer;
    bool added = false;
    const std::uint32_t id = pairIdentifier(pair);
    {
        std::scoped_lock lock(tap.mutex);
        // A copy of the pointer is taken under the lock and used after it. The writer stays alive
        // even if the log is stopped meanwhile, and other threads do not wait for the write.
        writer = tap.writer;
        if (!writer) return;
        added = tap.loggedPairs.insert(id).second;
    }
    const auto local = W::candidateType(pair.local.candidateType);
    const auto remote = W::candidateType(pair.remote.candidateType);
    const auto protocol = W::protocol(pair.local.protocol);
    if (added) writer->logCandidatePair(W::PairConfig::added, id, local, remote, protocol);
    writer->logCandidatePair(W::PairConfig::selected, id, local, remote, protocol);
}

// The SSRC of every video line that sends, once per log.
void logVideoSenders(Hub& hub) {
    // Called when a description was applied and when a log starts or is adopted, so it works in
    // whichever order these happen. The hub's mutex is released before the log's is taken; the two
    // are not nested here, so this function imposes no lock order on them.
    std::vector<std::uint32_t> ssrcs;
    {
        std::scoped_lock lock(hub.mutex);
        for (const auto& transceiver : hub.transceivers) {
            auto line = transceiver->webrtcbinSender()->line();
            if (line && line->kind() == RtcMediaKind::video) ssrcs.push_back(line->ssrc());
        }
    }
    std::shared_ptr<RtcEventLogWriter> writer;
    std::vector<std::uint32_t> fresh;
    {
        std::scoped_lock lock(hub.eventLog->mutex);
        writer = hub.eventLog->writer;
        if (!writer) return;
        // insert() reports whether the SSRC was new to this log, which is what turns repeated
        // calls into one record per line.
        for (std::uint32_t ssrc : ssrcs)
            if (hub.eventLog->loggedSsrcs.insert(ssrc).second) fresh.push_back(ssrc);
    }
    for (std::uint32_t ssrc : fresh) writer->logVideoSendConfig(ssrc);
}

// What one probe on an rtpbin pad logs.
struct EventLogProbe {
    // Shares ownership of the tap, so a packet passing while the connection is torn down still
    // finds it.
    std::shared_ptr<Tap> tap;
    bool incoming = false;
    bool rtcp = false;
};

// Stays on its pad whether or not a log is open; without a writer it lets the packet through at
// once. That way a log can start or stop in mid-call without touching the pipeline. Every path
// returns OK, as the probe only watches and must not hold back or drop media.
GstPadProbeReturn onEventLogProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    try {
        const auto& probe = *static_cast<EventLogProbe*>(data);
        auto writer = probe.tap->current();
        if (!writer) return GST_PAD_PROBE_OK;
        const auto visit = [&](GstBuffer* buffer) {
            GstMapInfo map;
            if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
            const std::span<const std::uint8_t> packet(map.data, map.size);
            if (probe.rtcp)
                writer->logRtcp(probe.incoming, packet);
            else
                writer->logRtp(probe.incoming, packet);
            gst_buffer_unmap(buffer, &map);
        };
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
            visit(GST_PAD_PROBE_INFO_BUFFER(info));
        } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
            const guint count = gst_buffer_list_length(list);
            for (guint i = 0; i < count; ++i) visit(gst_buffer_list_get(list, i));
        }
    } catch (...) {
    }
    return GST_PAD_PROBE_OK;
}

// rtpbin's send_rtp_src / send_rtcp_src pads carry what goes to encryption, its recv_rtp_sink /
// recv_rtcp_sink pads what came out of decryption.
void probeForEventLog(const std::shared_ptr<Tap>& tap, GstPad* pad) {
    // Decides from the pad's name what it carries, since rtpbin numbers its pads per session, as
    // in send_rtp_src_0. Pads matching none of the four prefixes are left alone.
    const gchar* name = GST_PAD_NAME(pad);
    if (!name) return;
    EventLogProbe probe{tap};
    // Outgoing RTP is what a fresh EventLogProbe already describes, so nothing is set. The branch
    // is still needed: without it these pads would reach the final else and go unprobed.
    if (g_str_has_prefix(name, "send_rtp_src_")) {
    } else if (g_str_has_prefix(name, "send_rtcp_src_")) {
        probe.rtcp = true;
    } else if (g_str_has_prefix(name, "recv_rtp_sink_")) {
        probe.incoming = true;
    } else if (g_str_has_prefix(name, "recv_rtcp_sink_")) {
        probe.incoming = true;
        probe.rtcp = true;
    } else {
        return;
    }
    {
        std::scoped_lock lock(tap->mutex);
        // A pad can arrive twice, from the "pad-added" signal and from the first walk in
        // watchRtpbinForEventLog. A second probe would log each of its packets twice.
        if (!tap->probedPads.insert(pad).second) return;
    }
    // The probe record belongs to the pad's probe, and the destroy notify deletes it when the
    // probe or the pad goes.
    gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      onEventLogProbe, new EventLogProbe(std::move(probe)),
                      [](gpointer data) { delete static_cast<EventLogProbe*>(data); });
}

void onRtpbinPadAdded(GstElement*, GstPad* pad, gpointer data) {
    try {
        probeForEventLog(*static_cast<std::shared_ptr<Tap>*>(data), pad);
    } catch (...) {
    }
}

void watchRtpbinForEventLog(GstElement* webrtcbin, const std::shared_ptr<Tap>& tap) {
    gst::ObjectPtr<GstElement> rtpbin(gst_bin_get_by_name(GST_BIN(webrtcbin), "rtpbin"));
    if (!rtpbin) return;
    // Connected before the walk over existing pads. In the other order a pad added between the two
    // would be missed; in this order it may be seen twice, which probeForEventLog sorts out.
    gst::connect(rtpbin.get(), "pad-added", G_CALLBACK(onRtpbinPadAdded), tap);
    GstIterator* it = gst_element_iterate_pads(rtpbin.get());
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        probeForEventLog(tap, GST_PAD(g_value_get_object(&item)));
        // Drops the reference the iterator put into the value, so that the value can take the next
        // pad.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// The DTLS transport every line shares under max-bundle: the data channels' or the first transceiver's.
gst::ObjectPtr<GstWebRTCDTLSTransport> dtlsTransport(GstElement* webrtcbin) {
    // Asks the SCTP transport first and falls back to the sender of the first transceiver, so it
    // also works for a connection without data channels. The result is null when neither has a
    // transport. Each object read through g_object_get comes with a reference: the intermediate
    // ones are released here and the transport's goes to the caller.
    GstWebRTCDTLSTransport* dtls = nullptr;
    GstObject* sctp = nullptr;
    g_object_get(webrtcbin, "sctp-transport", &sctp, nullptr);
    if (sctp) {
        g_object_get(sctp, "transport", &dtls, nullptr);
        gst_object_unref(sctp);
    }
    if (!dtls) {
        GArray* transceivers = nullptr;
        g_signal_emit_by_name(webrtcbin, "get-transceivers", &transceivers);
        if (transceivers && transceivers->len > 0) {
            auto* first = g_array_index(transceivers, GstWebRTCRTPTransceiver*, 0);
            GstWebRTCRTPSender* sender = nullptr;
            g_object_get(first, "sender", &sender, nullptr);
            if (sender) {
                g_object_get(sender, "transport", &dtls, nullptr);
                gst_object_unref(sender);
            }
        }
        if (transceivers) g_array_unref(transceivers);
    }
    return gst::ObjectPtr<GstWebRTCDTLSTransport>(dtls);
}

// The ICE transport every line shares under max-bundle.
gst::ObjectPtr<GstWebRTCICETransport> iceTransport(GstElement* webrtcbin) {
    auto dtls = dtlsTransport(webrtcbin);
    if (!dtls) return nullptr;
    GstWebRTCICETransport* ice = nullptr;
    g_object_get(dtls.get(), "transport", &ice, nullptr);
    return gst::ObjectPtr<GstWebRTCICETransport>(ice);
}

// Goes from webrtcbin to its ICE object and from there to the libnice agent; null when either is
// absent. NiceAgent is a plain GObject and not a GstObject, hence the different owning pointer for
// it.
gst::GObjectPtr<NiceAgent> niceAgent(GstElement* webrtcbin) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
    gst::ObjectPtr<GstWebRTCICE> ownedIce(ice);
    if (!ice) return nullptr;
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    return gst::GObjectPtr<NiceAgent>(agent);
}

// A peer that stops answering is noticed within seconds, as a browser notices it: with consent freshness
// (RFC 7675) libnice checks the selected pair every 4 to 6 s with a request that wants an answer and fails the
// pair 10 s after the last answer, so the connection turns "failed" 4 to 10 s after the other end went. Without
// it, its keepalives fail the pair only 50 s after the last answer. webrtcbin 1.22 makes its agent without the
// option, and libnice takes the setting only at construction (its setter just stores the flag, which the
// agent reads from then on), so it is set here through the agent's own setter, before the agent has a stream.
void watchPeerConsent(NiceAgent* agent) {
    g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "consent-freshness");
    if (!spec) return;  // a libnice before 0.1.19: the keepalives above are what there is
    // Peeking adds no reference and needs none: the agent is an instance of this class or of a
    // subclass, so the class stays loaded. The owner's class is asked because property numbers
    // belong to the class that installed them.
    auto* owner = static_cast<GObjectClass*>(g_type_class_peek(spec->owner_type));
    if (!owner || !owner->set_property) return;
    GValue on = G_VALUE_INIT;
    g_value_init(&on, G_TYPE_BOOLEAN);
    g_value_set_boolean(&on, TRUE);
    // g_object_set refuses a construct-only property once the object exists, so the class's setter
    // is called directly with the property's own number.
    owner->set_property(G_OBJECT(agent), spec->param_id, &on, spec);
    g_value_unset(&on);
}

// Calls `visit(element, factoryName)` for each element inside webrtcbin, its own bins' too.
template <class Visit>
void visitElements(GstElement* webrtcbin, Visit visit) {
    // Matches by factory name, since instance names usually carry a number, as in nicesrc0. The
    // iterator's value holds the element only during the visit, so a visitor that wants to keep
    // it, or one of its pads, must take a reference of its own.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtcbin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        const gchar* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
        if (name) visit(element, std::string_view(name));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// sctpenc waits in its sink pads' chain while SCTP's send buffer is full, which on a dead path lasts until
// the association gives up, minutes later; a pipeline stopped meanwhile would wait as long. A flush ends
// those waits first.
void unblockSctp(GstElement* webrtcbin) {
    // Collects the pads first and flushes them after the walk, so no event is sent in the middle
    // of an iteration. No flush-stop follows: the pads go on refusing data, which suits the one
    // caller, finish(), as it stops the pipeline next. The walk is recursive, so finish() can pass
    // the whole pipeline instead of webrtcbin.
    std::vector<gst::ObjectPtr<GstPad>> pads;
    visitElements(webrtcbin, [&](GstElement* element, std::string_view name) {
        if (name != "sctpenc") return;
        GstIterator* sinks = gst_element_iterate_sink_pads(element);
        GValue pad = G_VALUE_INIT;
        while (gst_iterator_next(sinks, &pad) == GST_ITERATOR_OK) {
            // Duplicating takes a reference for the list, because the iterator's own is dropped on
            // the next line.
            pads.emplace_back(GST_PAD(g_value_dup_object(&pad)));
            g_value_reset(&pad);
        }
        g_value_unset(&pad);
        gst_iterator_free(sinks);
    });
    for (const auto& pad : pads) gst_pad_send_event(pad.get(), gst_event_new_flush_start());
}

// Runs on the executor after a description was applied: the transport exists from then on.
void watchSelectedPair(const HubPtr& hub) {
    std::scoped_lock lock(hub->mutex);
    // Called after each applied description, but connected only once. If the transport is not
    // there yet, pairHandler stays 0 and the next description tries again.
    if (hub->pairHandler != 0 || hub->closed) return;
    auto transport = iceTransport(hub->webrtcbin.get());
    if (!transport) return;
    hub->pairHandler = gst::connect(transport.get(), "on-selected-candidate-pair-change",
                                    G_CALLBACK(onSelectedPairChange), hub);
    // Kept so that the destructor can disconnect the handler from the very object it was connected
    // to.
    hub->iceTransport = std::move(transport);
}

// A remote stream arrived on a webrtcbin source pad: decode it into its receiver's track.
void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    try {
        // "pad-added" also fires for the sink pads that addTransceiver requests for sending; those
        // carry nothing to decode.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
        Hub& hub = hubOf(data);
        GstWebRTCRTPTransceiver* element = nullptr;
        g_object_get(pad, "transceiver", &element, nullptr);
        gst::ObjectPtr<GstWebRTCRTPTransceiver> owned(element);
        if (!element) return;
        // Finds the wrapper or makes one, as a transceiver that webrtcbin created from a remote
        // offer has none until someone asks for it.
        auto transceiver = hub.wrap(element);
        if (!transceiver) return;
        const auto& track = transceiver->webrtcbinReceiver()->remoteTrack();
        // Without a decoding branch the track is not announced, so an observer is told only of
        // tracks that were connected.
        if (!track->connect(hub.media.pipeline, pad)) return;
        if (const auto ssrc = track->ssrc()) {
            std::scoped_lock lock(hub.mutex);
            // Assignment, not emplace: the transceiver's kind replaces whatever watchMedia may
            // have read from the SDP for this SSRC.
            hub.ssrcKinds[*ssrc] = toText(transceiver->mediaKind());
        }
        std::shared_ptr<RtcRtpTransceiver> reported = transceiver;
        hub.deliver([reported](RtcPeerConnectionObserver& o) { o.onTrack(reported); });
    } catch (...) {
    }
}

// One RTCP compound packet as it came in: each receiver report about one of our streams feeds the estimate
// once, the video stream's block first.
void onReceivingRtcp(GObject*, GstBuffer* buffer, gpointer data) {
    try {
        Hub& hub = hubOf(data);
        std::set<std::uint32_t> video;
        std::set<std::uint32_t> ours;
        std::vector<std::shared_ptr<WebrtcbinSendLine>> lines;
        {
            // Takes a snapshot of our SSRCs and lines, so the packet can be parsed and the
            // encoders adjusted below without holding the hub's mutex. The shared pointers keep
            // the lines alive until the function returns.
            std::scoped_lock lock(hub.mutex);
            for (const auto& transceiver : hub.transceivers) {
                auto line = transceiver->webrtcbinSender()->line();
                if (!line) continue;
                ours.insert(line->ssrc());
                if (line->kind() == RtcMediaKind::video) video.insert(line->ssrc());
                lines.push_back(std::move(line));
            }
        }
        if (ours.empty()) return;
        GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
        if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return;
        std::optional<double> videoLoss;
        std::optional<double> otherLoss;
        std::optional<double> videoRoundTrip;
        std::optional<double> otherRoundTrip;
        // Our sender reports carry NTP time from the real-time clock (rtpbin's default); a block's round trip
        // is now − LSR − DLSR in the middle 32 bits of it.
        const std::uint64_t unixUs = static_cast<std::uint64_t>(g_get_real_time());
        // NTP counts seconds from 1900 and Unix time from 1970, which are 2,208,988,800 s apart.
        const std::uint64_t ntpSeconds = unixUs / 1'000'000 + 2'208'988'800ull;
        // Turns the microseconds into a fraction of 2^32: half a second, 500,000 µs, becomes 2^31.
        // The shift happens in 64 bits, where a value below 1,000,000 has ample room.
        const std::uint64_t ntpFraction = ((unixUs % 1'000'000) << 32) / 1'000'000;
        // Joins the low 16 bits of the seconds with the high 16 bits of the fraction, the same cut
        // that LSR uses. One unit is 1/65536 s.
        const auto nowMiddle = static_cast<std::uint32_t>(((ntpSeconds & 0xFFFF) << 16) | (ntpFraction >> 16));
        std::map<std::uint32_t, double> reported;
        GstRTCPPacket packet;
        for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
             more = gst_rtcp_packet_move_to_next(&packet)) {
            const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
            // Sender reports are read as well, since a peer that also sends media puts its report
            // blocks into those.
            if (type != GST_RTCP_TYPE_RR && type != GST_RTCP_TYPE_SR) continue;
            const guint blocks = gst_rtcp_packet_get_rb_count(&packet);
            for (guint i = 0; i < blocks; ++i) {
                guint32 ssrc = 0, highest = 0, jitter = 0, lsr = 0, dlsr = 0;
                guint8 fraction = 0;
                gint32 lost = 0;
                gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr, &dlsr);
                // The field is an 8-bit fraction of 256: 64 means a quarter of the packets was
                // lost, and the highest value, 255, gives about 0.996.
                const double loss = fraction / 256.0;
                if (ours.contains(ssrc)) reported[ssrc] = loss;
                std::optional<double> roundTrip;
                // LSR is 0 until the peer has received a sender report from us; there is then
                // nothing to measure against.
                if (lsr != 0) {
                    // Unsigned arithmetic carries this over the wrap of the 16-bit seconds. With
                    // now = 0x00010000, LSR = 0xFFFF8000 and DLSR = 0x4000 the result is 0x14000
                    // units, which is 1.25 s.
                    const std::uint32_t units = nowMiddle - lsr - dlsr;
                    const double seconds = units / 65536.0;
                    // If the clock was set back meanwhile, the difference is slightly negative and
                    // wraps to nearly 65,536 s. The bound drops such values, along with round
                    // trips too long to be useful.
                    if (seconds < 10.0) roundTrip = seconds;
                }
                if (video.contains(ssrc)) {
                    // With several blocks about video, the worst loss in the compound packet
                    // counts, so a good stream does not hide a bad one.
                    videoLoss = std::max(videoLoss.value_or(0.0), loss);
                    if (roundTrip) videoRoundTrip = roundTrip;
                } else if (ours.contains(ssrc)) {
                    otherLoss = std::max(otherLoss.value_or(0.0), loss);
                    if (roundTrip) otherRoundTrip = roundTrip;
                }
            }
        }
        gst_rtcp_buffer_unmap(&rtcp);
        if (!reported.empty()) {
            std::scoped_lock lock(hub.mutex);
            for (const auto& [ssrc, loss] : reported) hub.reportedFractionLost[ssrc] = loss;
        }
        // A packet without a usable round trip leaves the last measured one in place.
        if (const auto roundTrip = videoRoundTrip ? videoRoundTrip : otherRoundTrip) hub.roundTripSeconds = *roundTrip;
        const std::optional<double> loss = videoLoss ? videoLoss : otherLoss;
        if (!loss || !hub.media.estimator) return;
        // Fed once per compound packet, however many blocks it holds: one call per block would let
        // the estimate react several times to a single report.
        hub.media.estimator->onReceiverReport(*loss);
        // The estimate may just have moved, so each line works out its encoder target again, audio
        // lines included.
        for (const auto& line : lines) line->applyTarget();
    } catch (...) {
    }
}

// The bytes that cross the ICE transport's own source and sink: RTP, RTCP and SCTP, below DTLS.
void countTransportBytes(const HubPtr& hub) {
    // Can be called after each description; only pads not yet counted get a probe. The pads are
    // gathered before the hub's mutex is taken, so walking the element's children does not happen
    // under it.
    std::vector<std::pair<gst::ObjectPtr<GstPad>, bool>> pads;
    visitElements(hub->webrtcbin.get(), [&](GstElement* element, std::string_view name) {
        if (name == "nicesrc")
            pads.emplace_back(gst::ObjectPtr<GstPad>(gst_element_get_static_pad(element, "src")), false);
        else if (name == "nicesink")
            pads.emplace_back(gst::ObjectPtr<GstPad>(gst_element_get_static_pad(element, "sink")), true);
    });
    std::scoped_lock lock(hub->mutex);
    for (auto& [pad, sent] : pads) {
        // A second probe on the same pad would count each byte twice.
        if (!pad || hub->countedPads.contains(pad.get())) continue;
        hub->countedPads.insert(pad.get());
        auto* counter = sent ? &hub->transportBytesSent : &hub->transportBytesReceived;
        // The counters live in the hub; the probe holds no reference to it, so the hub's own reference to
        // the element makes no cycle. The hub removes nothing: the element's pads die with it.
        gst_pad_add_probe(
            pad.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
                // Runs on streaming threads without the hub's mutex, which is why the counters are
                // atomic. A buffer list adds the sum of its buffers.
                auto* bytes = static_cast<std::atomic<std::uint64_t>*>(data);
                if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
                    *bytes += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
                else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info))
                    *bytes += gst_buffer_list_calculate_size(list);
                return GST_PAD_PROBE_OK;
            },
            counter, nullptr);
    }
}

// Runs on the executor after a description was applied: the RTP session and the transports exist then.
void watchMedia(const HubPtr& hub, const std::string& sdp) {
    if (hub->closed) return;
    const auto kinds = sdpSsrcKinds(sdp);
    {
        std::scoped_lock lock(hub->mutex);
        // emplace keeps an entry that exists already, so a kind known from our own track or from a
        // connected pad is not replaced by what the SDP says.
        for (const auto& [ssrc, kind] : kinds) hub->ssrcKinds.emplace(ssrc, kind);
    }
    // This and the call below come before the early return on rtcpHandler, because a later
    // description can bring new pads and new sending lines that still need them.
    countTransportBytes(hub);
    logVideoSenders(*hub);
    {
        std::scoped_lock lock(hub->mutex);
        // Saves the lookup once the handler is in place. The lock is released again before rtpbin
        // is asked, so the test has to be repeated under the lock further down.
        if (hub->rtcpHandler != 0) return;
    }
    // Asked outside the lock: webrtcbin may raise signals of its own meanwhile.
    gst::ObjectPtr<GstElement> rtpbin(gst_bin_get_by_name(GST_BIN(hub->webrtcbin.get()), "rtpbin"));
    if (!rtpbin) return;
    GObject* session = nullptr;
    // Session 0 is the one asked for, as all lines share one session when they are bundled.
    g_signal_emit_by_name(rtpbin.get(), "get-internal-session", 0u, &session);
    gst::GObjectPtr<GObject> owned(session);
    if (!session) return;
    // The sending rate follows the loss in receiver reports; at the session's default of one per 5 s it
    // would trail a lossy path by many seconds.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(session), "rtcp-min-interval"))
        g_object_set(session, "rtcp-min-interval", kRtcpMinimumInterval, nullptr);
    std::scoped_lock lock(hub->mutex);
    // Decides for good: the lock was open since the first test, so the connection may have closed.
    // Connecting then would leave a handler on a connection that is going away.
    if (hub->rtcpHandler != 0 || hub->closed) return;
    hub->rtcpHandler = gst::connect(session, "on-receiving-rtcp", G_CALLBACK(onReceivingRtcp), hub);
    // Kept so that the destructor has the object to disconnect the handler from.
    hub->rtpSession = std::move(owned);
}

void handleBusMessage(GstMessage* message, gpointer data) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED) {
        Hub& hub = hubOf(data);
        GstState state = GST_STATE_VOID_PENDING;
        gst_message_parse_state_changed(message, nullptr, &state, nullptr);
        // Each element in the pipeline posts its own state changes. Only the pipeline's own
        // message says that all of it plays.
        if (state == GST_STATE_PLAYING && GST_MESSAGE_SRC(message) == GST_OBJECT(hub.media.pipeline))
            hub.reachedRunning();
        return;
    }
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return;
    try {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        g_free(debug);
        std::string text = errorText(error, "pipeline error");
        Hub& hub = hubOf(data);
        // Set before the notice goes out, so an observer that asks connectionState() in response
        // already gets "failed".
        hub.failed = true;
        // Both notices travel in one delivery, which keeps the error text ahead of the state
        // change it explains.
        hub.deliver([text](RtcPeerConnectionObserver& o) {
            o.onError(text);
            o.onConnectionState(RtcPeerConnectionState::failed);
        });
    } catch (...) {
        // Copying the text or posting the notice failed; the flag alone still makes later calls
        // refuse to work.
        hubOf(data).failed = true;
    }
}

// Every message ends here. A sync handler that drops a message owns it: each one left unreffed would keep
// its source element, and with it the whole pipeline, its ICE sockets and its threads, for good.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    handleBusMessage(message, data);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void emitCandidate(GstElement* webrtcbin, const RtcIceCandidate& candidate) {
    // A missing or negative index becomes 0, the first media line. The mid is not consulted,
    // because the signal takes an index only.
    const guint mline = static_cast<guint>(std::max(0, candidate.sdpMLineIndex.value_or(0)));
    g_signal_emit_by_name(webrtcbin, "add-ice-candidate", mline, candidate.sdp.c_str());
}

// Settings webrtcbin takes only when the element is made: a change to one of them cannot be applied.
bool sameFixedSettings(WebRTCIceConfiguration a, WebRTCIceConfiguration b) {
    // Works on copies: the fields that may change are made equal and everything else is compared.
    // A field added to the configuration later therefore counts as fixed until it is handled here.
    a.iceServers.clear();
    b.iceServers.clear();
    a.iceTransportPolicy = b.iceTransportPolicy;
    return a == b;
}

}  // namespace

bool WebrtcbinPeerConnection::gstreamerReady() { return ensureGstreamer(); }

// Returns the one wrapper of an element and makes it on first sight. There must be no second one:
// the send line, the codec preferences and the receiver's track live in the wrapper, and a
// duplicate would show a transceiver without them.
std::shared_ptr<WebrtcbinTransceiver> WebrtcbinPeerConnection::Hub::wrap(GstWebRTCRTPTransceiver* transceiver) {
    std::scoped_lock lock(mutex);
    for (const auto& known : transceivers)
        if (known->element() == transceiver) return known;
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(transceiver, "kind", &kind, nullptr);
    // Nothing is stored for an unknown kind, so a later call can still wrap the element once
    // webrtcbin knows it.
    if (kind == GST_WEBRTC_KIND_UNKNOWN) return nullptr;
    // This path has no local track to send, hence the null at the end of the call.
    auto made = std::make_shared<WebrtcbinTransceiver>(
        transceiver, kind == GST_WEBRTC_KIND_AUDIO ? RtcMediaKind::audio : RtcMediaKind::video, media, nullptr);
    transceivers.push_back(made);
    return made;
}

// Gathers what the connection measured itself, for repairStatsEntries to combine with webrtcbin's
// report. The hub's maps are copied under its mutex; the counters of the lines and tracks are read
// after it is released.
RtcStatsRepairFacts WebrtcbinPeerConnection::Hub::repairFacts() {
    RtcStatsRepairFacts facts;
    std::vector<std::shared_ptr<WebrtcbinTransceiver>> lines;
    {
        std::scoped_lock lock(mutex);
        facts.ssrcKinds = ssrcKinds;
        facts.reportedFractionLost = reportedFractionLost;
        lines = transceivers;
        // Left unset while no pad is probed, so "not counted" can be told from "zero bytes".
        if (!countedPads.empty()) {
            facts.transportBytesSent = transportBytesSent.load();
            facts.transportBytesReceived = transportBytesReceived.load();
        }
    }
    for (const auto& transceiver : lines) {
        if (transceiver->mediaKind() != RtcMediaKind::video) continue;
        if (auto line = transceiver->webrtcbinSender()->line()) facts.videoSend[line->ssrc()] = line->counters();
        const auto& track = transceiver->webrtcbinReceiver()->remoteTrack();
        if (auto ssrc = track->ssrc()) facts.videoReceive[*ssrc] = track->counters();
    }
    if (media.estimator) facts.availableOutgoingBps = media.estimator->estimateBps();
    // A negative value means that no receiver report has given a round trip yet.
    if (const double roundTrip = roundTripSeconds; roundTrip >= 0) facts.roundTripTimeSeconds = roundTrip;
    return facts;
}

// True means the call was taken and will run later. False means the caller must do the work
// itself, and the call was not moved from. Before start() nothing is held, since no running state
// is on its way yet.
bool WebrtcbinPeerConnection::Hub::holdUntilRunning(std::function<void()>& call) {
    std::scoped_lock lock(mutex);
    if (!started || running) return false;
    untilRunning.push_back(std::move(call));
    return true;
}

void WebrtcbinPeerConnection::Hub::reachedRunning() {
    {
        std::scoped_lock lock(mutex);
        // Both start() and the bus handler may report the same transition. Only the first report
        // starts a drain, since two drains could run held calls side by side.
        if (runningSeen) return;
        runningSeen = true;
    }
    // Calls held while the queue drains join its end, so they keep their order.
    core::asio::post(executor, [hub = shared_from_this()] {
        for (;;) {
            std::vector<std::function<void()>> calls;
            {
                std::scoped_lock lock(hub->mutex);
                if (hub->untilRunning.empty()) {
                    // Set only when the queue is found empty under the lock. Say A and B are held
                    // and C arrives while A runs: running is still false, so C is queued and the
                    // next round runs it. Set any earlier, C could overtake B.
                    hub->running = true;
                    return;
                }
                calls.swap(hub->untilRunning);
            }
            // Run without the mutex, because a held call takes it again, for instance to look at
            // the transceivers.
            for (auto& call : calls) call();
        }
    });
}

// Closing the connection closes its channels, and the association resets one stream at a time: a pipeline
// stopped at once would leave the other side's channels open. So the closes go out first, and the pipeline
// stops when every channel reported closed or the deadline passed, in a task on the executor (the stop joins
// the streaming threads, so it never runs in a channel's notice). Nothing is posted to the executor from
// GStreamer's threads but a weak reference: the close must not end on one of them.
struct WebrtcbinPeerConnection::PendingClose : std::enable_shared_from_this<PendingClose> {
    HubPtr hub;
    gst::ObjectPtr<GstElement> pipeline;
    // Filled once by closeAndReport and left unchanged after that, because channelHandlers[i] is
    // the handler on channels[i].
    std::vector<gst::GObjectPtr<GstWebRTCDataChannel>> channels;
    boost::asio::cancellation_signal deadline;  // used on the executor only
    bool stopping = false;                      // read and written on the executor only
    std::mutex mutex;
    std::vector<gulong> channelHandlers;                           // guarded by mutex
    std::vector<RtcCloseCompletion> completions;                   // guarded by mutex
    std::optional<RtcCloseOutcome> outcome;                        // guarded by mutex; set once stopped
    std::vector<std::shared_ptr<WebrtcbinTransceiver>> keptLines;  // guarded by mutex

    // Only when the executor went before the close finished: a pipeline must not be disposed of running,
    // and this may be any thread, a streaming one too, so GStreamer's own thread stops it.
    ~PendingClose() {
        bool stopped = false;
        {
            std::scoped_lock lock(mutex);
            // An outcome means that finish() has stopped the pipeline. It cleared the handler list
            // too, so the loop below then has nothing to do.
            stopped = outcome.has_value();
            for (std::size_t i = 0; i < channelHandlers.size(); ++i)
                g_signal_handler_disconnect(channels[i].get(), channelHandlers[i]);
        }
        if (!stopped)
            gst_element_call_async(
                pipeline.get(), [](GstElement* element, gpointer) { gst_element_set_state(element, GST_STATE_NULL); },
                nullptr, nullptr);
    }

    // Starts from "closed", so a channel whose state cannot be read does not hold up the close.
    static GstWebRTCDataChannelState stateOf(GstWebRTCDataChannel* channel) {
        GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        g_object_get(channel, "ready-state", &state, nullptr);
        return state;
    }
    // Open and closing channels are the ones waited for. A channel still connecting does not
    // count, and closeAndReport does not close it either, so it cannot delay the stop.
    bool pending() const {
        return std::any_of(channels.begin(), channels.end(), [](const auto& channel) {
            const auto state = stateOf(channel.get());
            return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN || state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING;
        });
    }

    // On the executor: the channels closed or the deadline passed.
    void finish(RtcCloseOutcome reached) {
        // The last channel's notice, the first check and the deadline can each get here. All run
        // on the executor, so a plain flag is enough to let one of them through.
        if (stopping) return;
        stopping = true;
        // Ends the sleep in closeDeadline, which would otherwise hold this object until the full
        // time had passed.
        deadline.emit(boost::asio::cancellation_type::terminal);
        {
            std::scoped_lock lock(mutex);
            // Disconnected before the pipeline stops, so that state changes caused by the stop
            // post no further checks.
            for (std::size_t i = 0; i < channelHandlers.size(); ++i)
                g_signal_handler_disconnect(channels[i].get(), channelHandlers[i]);
            channelHandlers.clear();
        }
        // Has to come before the state change, which waits for the very threads this releases.
        unblockSctp(pipeline.get());
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        std::vector<RtcCloseCompletion> waiting;
        std::vector<std::shared_ptr<WebrtcbinTransceiver>> lines;
        {
            std::scoped_lock lock(mutex);
            // The outcome is set and the waiting completions are taken under one lock. A
            // concurrent whenDone() either got its completion into this batch or sees the outcome,
            // so none is lost and none runs twice.
            outcome = reached;
            waiting.swap(completions);
            lines.swap(keptLines);
        }
        // Destroyed here, after the pipeline has stopped and with the mutex released, since taking
        // a line apart is work that should not happen under it.
        lines.clear();
        for (auto& completion : waiting) completion(reached);
    }

    // Queues the completion while the close is under way and passes it to the hub when it is
    // already over. A null completion, as close() gives, is ignored.
    void whenDone(RtcCloseCompletion completion) {
        if (!completion) return;
        std::unique_lock lock(mutex);
        if (!outcome) {
            completions.push_back(std::move(completion));
            return;
        }
        const RtcCloseOutcome reached = *outcome;
        // Released before the hand-over, so the completion's path does not start with this mutex
        // held.
        lock.unlock();
        hub->complete([completion = std::move(completion), reached] { completion(reached); });
    }

    // The lines of a connection that goes: they go once the pipeline stopped (here, when it has).
    void keep(std::vector<std::shared_ptr<WebrtcbinTransceiver>>& lines) {
        // After the stop the caller's list is left as it was and the caller lets the lines go.
        // Before it, the list comes back empty and finish() releases them.
        std::scoped_lock lock(mutex);
        if (outcome) return;
        keptLines.insert(keptLines.end(), lines.begin(), lines.end());
        lines.clear();
    }
};

namespace {

using PendingClose = WebrtcbinPeerConnection::PendingClose;

// On a GStreamer thread, perhaps with the channel's lock held: the channel is read on the executor.
void onClosingChannelState(GstWebRTCDataChannel*, GParamSpec*, gpointer data) {
    try {
        const auto& weak = *static_cast<std::weak_ptr<PendingClose>*>(data);
        core::asio::any_io_executor executor;
        if (auto close = weak.lock()) executor = close->hub->executor;
        // Still empty when the close has already ended; there is then no one to tell.
        if (!executor) return;
        core::asio::post(executor, [weak] {
            // Asks about all channels, not only the one that changed, since the pipeline may stop
            // only when the last of them is done.
            if (auto close = weak.lock(); close && !close->pending()) close->finish(RtcCloseOutcome::channelsClosed);
        });
    } catch (...) {
    }
}

// Holds a shared reference while it sleeps, which is what keeps the close alive once the
// connection object itself has gone.
core::asio::awaitable<void> closeDeadline(std::shared_ptr<PendingClose> pending, core::Clock* clock,
                                          core::Duration bound) {
    // The channels may have closed before this first ran: that cancellation found no wait to end.
    if (pending->stopping) co_return;
    try {
        co_await core::sleep(*clock, bound, core::TimeBase::continuous);
    } catch (const boost::system::system_error&) {
        co_return;  // the channels closed first
    }
    pending->finish(RtcCloseOutcome::deadlinePassed);
}

}  // namespace

// Builds the pipeline, configures the ICE agent and connects the handlers, in that order, so the
// agent is set up before webrtcbin can use it. Any failure returns null. A connection dropped on
// the way has no hub_ yet, and its destructor takes that as the sign that nothing has to be
// closed.
std::shared_ptr<WebrtcbinPeerConnection> WebrtcbinPeerConnection::make(
    const WebRTCIceConfiguration& configuration, const RtcPeerConnectionFactoryOptions& options,
    std::weak_ptr<RtcPeerConnectionObserver> observer, core::asio::any_io_executor executor,
    std::shared_ptr<WebrtcbinAudioDeviceModule> audioDevice) {
    if (!ensureGstreamer()) return nullptr;
    std::shared_ptr<WebrtcbinPeerConnection> connection(new WebrtcbinPeerConnection());
    connection->configuration_ = configuration;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtcbin = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtcbin) {
        // A new element carries a floating reference. Sinking it first and then dropping it frees
        // the element properly.
        if (pipeline) gst_object_unref(gst_object_ref_sink(pipeline));
        if (webrtcbin) gst_object_unref(gst_object_ref_sink(webrtcbin));
        return nullptr;
    }
    // Sinking makes this pointer a real owner. The bin then takes a reference of its own to
    // webrtcbin, so both members stay valid whatever the pipeline does.
    connection->pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(pipeline)));
    connection->webrtcbin_.reset(GST_ELEMENT(gst_object_ref_sink(webrtcbin)));
    gst_bin_add(GST_BIN(pipeline), webrtcbin);
    if (!configuration.apply(webrtcbin)) return nullptr;

    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtcbin, "ice-agent", &ice, nullptr);
    gst::ObjectPtr<GstWebRTCICE> ownedIce(ice);
    if (!ice) return nullptr;
    g_object_set(ice, "ice-tcp", static_cast<gboolean>(options.iceTcp), nullptr);
    // An explicit list in the options wins over the VPN filter. With neither, the list stays empty
    // and libnice picks the interfaces itself.
    std::vector<std::string> addresses;
    if (options.localAddresses) {
        addresses = *options.localAddresses;
    } else if (options.ignoreVpnAdapters) {
        addresses = addressesWithoutVpnAdapters(systemInterfaceAddresses());
        // An empty list would let libnice gather on every interface, the VPN adapters included.
        if (addresses.empty()) addresses.push_back("127.0.0.1");
    }
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    gst::GObjectPtr<NiceAgent> ownedAgent(agent);
    if (!agent) return nullptr;
    watchPeerConsent(agent);
    // The ports are mapped by our own NAT-PMP client: libnice's UPnP helper would only add an SSDP
    // listener to every peer, and warnings on standard error when another process holds its port.
    g_object_set(agent, "upnp", FALSE, nullptr);
    // With an explicit list libnice gathers on these addresses only.
    for (const std::string& text : addresses) {
        NiceAddress address;
        nice_address_init(&address);
        // A text that is not an IP address is skipped, and the others still count.
        if (nice_address_set_from_string(&address, text.c_str())) nice_agent_add_local_address(agent, &address);
    }

    auto hub = std::make_shared<Hub>();
    hub->executor = std::move(executor);
    hub->observer = std::move(observer);
    hub->webrtcbin.reset(GST_ELEMENT(gst_object_ref(webrtcbin)));
    // A borrowed pointer: webrtcbin owns its ICE object, and the hub's reference to webrtcbin
    // keeps both alive.
    hub->iceAgent = ice;
    hub->media = {pipeline, webrtcbin, std::make_shared<RtcRateEstimator>(),
                  audioDevice ? std::move(audioDevice) : std::make_shared<WebrtcbinAudioDeviceModule>(),
                  options.videoEncoders, options.videoDecoders, options.clock};
    hub->eventLogPool = options.eventLogPool;
    g_object_set(webrtcbin, "latency", options.receiveLatencyMs, nullptr);
    // The probes go in now, though no log is open, so that startRtcEventLog only has to set a
    // writer later.
    watchRtpbinForEventLog(webrtcbin, hub->eventLog);
    connection->hub_ = hub;
    // The ids are kept because the destructor has to disconnect each of these handlers.
    auto& handlers = connection->handlers_;
    handlers.push_back(gst::connect(webrtcbin, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), hub));
    handlers.push_back(gst::connect(webrtcbin, "on-ice-candidate", G_CALLBACK(onIceCandidate), hub));
    handlers.push_back(gst::connect(webrtcbin, "on-data-channel", G_CALLBACK(onDataChannel), hub));
    handlers.push_back(gst::connect(webrtcbin, "notify::signaling-state", G_CALLBACK(onSignalingState), hub));
    handlers.push_back(gst::connect(webrtcbin, "notify::ice-connection-state", G_CALLBACK(onIceConnectionState), hub));
    handlers.push_back(gst::connect(webrtcbin, "notify::ice-gathering-state", G_CALLBACK(onIceGatheringState), hub));
    handlers.push_back(gst::connect(webrtcbin, "notify::connection-state", G_CALLBACK(onConnectionState), hub));
    handlers.push_back(gst::connect(webrtcbin, "pad-added", G_CALLBACK(onPadAdded), hub));
    gst::ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline));
    // A sync handler runs on the thread that posts the message, so the connection needs no GLib
    // main loop. The handler owns this copy of the hub pointer and deletes it when it is replaced.
    gst_bus_set_sync_handler(bus.get(), onBusMessage, new HubPtr(hub),
                             [](gpointer data) { delete static_cast<HubPtr*>(data); });
    return connection;
}

WebrtcbinPeerConnection::~WebrtcbinPeerConnection() {
    // One that could not be made never ran.
    if (!pipeline_ || !hub_) return;
    close();
    std::vector<std::shared_ptr<WebrtcbinTransceiver>> lines;
    stopRtcEventLog();
    // Each handler's data holds the hub, and the hub holds webrtcbin. Without disconnecting, the
    // element and the hub would keep each other alive for good. The same goes for the two handlers
    // on the transport and the session below.
    for (gulong handler : handlers_) g_signal_handler_disconnect(webrtcbin_.get(), handler);
    {
        std::scoped_lock lock(hub_->mutex);
        if (hub_->pairHandler != 0) g_signal_handler_disconnect(hub_->iceTransport.get(), hub_->pairHandler);
        hub_->pairHandler = 0;
        hub_->iceTransport.reset();
        if (hub_->rtcpHandler != 0) g_signal_handler_disconnect(hub_->rtpSession.get(), hub_->rtcpHandler);
        hub_->rtcpHandler = 0;
        hub_->rtpSession.reset();
        // Lines still in a running pipeline go once it has stopped.
        closing_->keep(hub_->transceivers);
        // Takes whatever keep() left behind, which is the case when the pipeline has already
        // stopped. These lines are destroyed when the destructor ends, after the hub's mutex was
        // released.
        lines.swap(hub_->transceivers);
    }
    gst::ObjectPtr<GstBus> bus(gst_element_get_bus(pipeline_.get()));
    // Removing the handler deletes its copy of the hub pointer, the last one that this class
    // handed to GStreamer itself.
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

bool WebrtcbinPeerConnection::start() {
    if (hub_->closed || hub_->failed) return false;
    {
        std::scoped_lock lock(hub_->mutex);
        // Set before the state change, so a description that another thread applies during the
        // change is already held.
        hub_->started = true;
    }
    // The change may finish later on another thread, and a description applied before it has is taken but
    // its ICE agent may never gather: descriptions wait until the bus says the pipeline runs.
    const GstStateChangeReturn change = gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    // Calls held up to here stay in the queue, and closing the connection answers them.
    if (change == GST_STATE_CHANGE_FAILURE) return false;
    // Any other success means the change is already complete. The bus may report it as well, which
    // reachedRunning() allows for.
    if (change != GST_STATE_CHANGE_ASYNC) hub_->reachedRunning();
    return true;
}

// Asks the element instead of counting the hub's wrappers, because webrtcbin also makes
// transceivers on its own when it takes a remote offer.
std::size_t WebrtcbinPeerConnection::transceiverCount() const {
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(webrtcbin_.get(), "get-transceivers", &transceivers);
    const std::size_t count = transceivers ? transceivers->len : 0;
    if (transceivers) g_array_unref(transceivers);
    return count;
}

void WebrtcbinPeerConnection::createOffer(RtcDescriptionCompletion completion) { describe(true, std::move(completion)); }

void WebrtcbinPeerConnection::createAnswer(RtcDescriptionCompletion completion) { describe(false, std::move(completion)); }

void WebrtcbinPeerConnection::describe(bool offer, RtcDescriptionCompletion completion) {
    if (hub_->closed || hub_->failed) {
        hub_->complete([completion] { completion(std::nullopt, "the connection is closed"); });
        return;
    }
    // Counted before the request, so the offer is measured against the transceivers that existed
    // when it was asked for. One added while webrtcbin works does not make a good offer look
    // incomplete.
    const std::size_t transceivers = transceiverCount();
    auto promise = makePromise([hub = hub_, completion, offer, transceivers](GstPromise* promise) {
        PromiseReply reply = readReply(promise);
        std::optional<RtcSessionDescription> description;
        std::optional<std::string> error = reply.error;
        if (!error) {
            GstWebRTCSessionDescription* made = nullptr;
            if (reply.reply)
                gst_structure_get(reply.reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &made,
                                  nullptr);
            // The structure handed out a copy of the description, which this pointer frees. It is
            // null when the reply lacks the field, and the test below makes that an error.
            gst::DescriptionPtr owned(made);
            if (!owned) {
                error = offer ? "the framework made no offer" : "the framework made no answer";
            } else {
                description = RtcSessionDescription{fromGst(owned->type), descriptionText(owned.get())};
                // Our encoder makes constrained baseline; an offer naming no profile reads as Baseline level 1.0.
                // In the text, not the caps: the payloader's caps carry the stream's own level, which a fixed
                // one in the codec preferences would not meet.
                if (offer) description->sdp = sdpWithH264ProfileLevel(description->sdp, kOfferedH264ProfileLevel);
                description->sdp = sdpWithMaxMessageSize(description->sdp, kMaxMessageBytes);
                // An offer that leaves a transceiver out is refused here, as applyDescription
                // would refuse it too. The caller then gets an error and no description.
                if (offer && !sdpHasMediaLinePerTransceiver(description->sdp, transceivers)) {
                    description.reset();
                    error = "the offer lacks a media line for a transceiver";
                }
            }
        }
        // This lambda runs on a webrtcbin thread, so the result goes through the hub and the
        // completion is not called from here.
        hub->complete([completion, description, error] { completion(description, error); });
    });
    // The emission takes references of its own, so the local promise pointer may go out of scope
    // before the reply arrives.
    g_signal_emit_by_name(webrtcbin_.get(), offer ? "create-offer" : "create-answer", nullptr, promise.get());
}

void WebrtcbinPeerConnection::setLocalDescription(const RtcSessionDescription& description, RtcCompletion completion) {
    setDescription(true, description, std::move(completion));
}

void WebrtcbinPeerConnection::setRemoteDescription(const RtcSessionDescription& description, RtcCompletion completion) {
    setDescription(false, description, std::move(completion));
}

void WebrtcbinPeerConnection::setDescription(bool local, const RtcSessionDescription& description,
                                             RtcCompletion completion) {
    if (hub_->closed || hub_->failed) {
        hub_->complete([completion] { completion("the connection is closed"); });
        return;
    }
    // Refers to the connection weakly, so a waiting description does not keep it alive. If it is
    // gone by the time the call runs, the completion still gets an answer.
    std::function<void()> later = [self = weak_from_this(), local, description, completion] {
        if (auto connection = self.lock())
            connection->applyDescription(local, description, completion);
        else
            completion("the connection is closed");
    };
    // The held call has its own copy of the completion, which leaves the original free to be moved
    // when the description is applied right away.
    if (!hub_->holdUntilRunning(later)) applyDescription(local, description, std::move(completion));
}

void WebrtcbinPeerConnection::applyDescription(bool local, const RtcSessionDescription& description,
                                               RtcCompletion completion) {
    // Tested again because a held call may run much later. This is also how closeAndReport gets an
    // answer out of the calls still waiting: it runs them after the closed flag was set.
    if (hub_->closed || hub_->failed) {
        hub_->complete([completion] { completion("the connection is closed"); });
        return;
    }
    if (local && description.type == RtcSdpType::offer &&
        !sdpHasMediaLinePerTransceiver(description.sdp, transceiverCount())) {
        hub_->complete([completion] { completion("the offer lacks a media line for a transceiver"); });
        return;
    }
    gst::DescriptionPtr parsed = parseDescription(description);
    if (!parsed) {
        hub_->complete([completion] { completion("the description is not valid SDP"); });
        return;
    }
    auto promise = makePromise([hub = hub_, completion, local, sdp = description.sdp](GstPromise* promise) {
        std::optional<std::string> error = readReply(promise).error;
        if (!error && !local) {
            std::vector<RtcIceCandidate> held;
            {
                std::scoped_lock lock(hub->mutex);
                // The flag is set and the held candidates are taken under one lock. A candidate
                // arriving at that moment either is in the held list or sees the flag and goes
                // straight to webrtcbin, so none is stranded.
                hub->remoteDescriptionSet = true;
                held.swap(hub->heldCandidates);
            }
            if (hub->webrtcbin)
                for (const RtcIceCandidate& candidate : held) emitCandidate(hub->webrtcbin.get(), candidate);
        }
        hub->complete([hub, completion, error, sdp] {
            if (!error) {
                // Both run before the completion, so the handlers are in place when the caller
                // takes its next step.
                watchSelectedPair(hub);
                watchMedia(hub, sdp);
            }
            completion(error);
        });
    });
    g_signal_emit_by_name(webrtcbin_.get(), local ? "set-local-description" : "set-remote-description", parsed.get(),
                          promise.get());
}

void WebrtcbinPeerConnection::addIceCandidate(const RtcIceCandidate& candidate) {
    if (hub_->closed || candidate.sdp.empty()) return;
    {
        std::scoped_lock lock(hub_->mutex);
        // Candidates may overtake the description they belong to on the signalling path. They wait
        // here in order until a remote description has been applied without error; the flag then
        // stays set for later descriptions.
        if (!hub_->remoteDescriptionSet) {
            hub_->heldCandidates.push_back(candidate);
            return;
        }
    }
    emitCandidate(webrtcbin_.get(), candidate);
}

std::vector<RtcIceCandidate> WebrtcbinPeerConnection::localCandidates() const {
    std::vector<RtcIceCandidate> found;
    const auto ownedAgent = niceAgent(webrtcbin_.get());
    NiceAgent* agent = ownedAgent.get();
    if (!agent) return found;
    // Under max-bundle every line shares one stream; its RTP component carries everything.
    guint stream = 1;
    // Uses the stream number of the transport in use where there is one, and otherwise 1, the
    // first number libnice gives out.
    if (auto transport = iceTransport(webrtcbin_.get()); transport && GST_IS_WEBRTC_NICE_TRANSPORT(transport.get())) {
        auto* nice = GST_WEBRTC_NICE_TRANSPORT(transport.get());
        if (nice->stream) stream = GST_WEBRTC_ICE_STREAM(nice->stream)->stream_id;
    }
    GSList* locals = nice_agent_get_local_candidates(agent, stream, NICE_COMPONENT_TYPE_RTP);
    for (GSList* at = locals; at; at = at->next) {
        gchar* line = nice_agent_generate_local_candidate_sdp(agent, static_cast<NiceCandidate*>(at->data));
        if (!line) continue;
        std::string text(line);
        g_free(line);
        // libnice writes an SDP attribute line; the candidate text is what follows the prefix, so
        // "a=candidate:1 1 UDP ..." becomes "candidate:1 1 UDP ...".
        if (text.starts_with("a=")) text.erase(0, 2);
        found.push_back(RtcIceCandidate{std::move(text), std::nullopt, 0});
    }
    // libnice hands over both the list and the candidates in it, so both are freed.
    g_slist_free_full(locals, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    return found;
}

// Tells whether a new network path would be enough to go on. A fresh ICE path carries the existing
// DTLS session and SCTP association further but does not set them up again, so DTLS must still be
// connected, and SCTP too if the connection has it.
bool WebrtcbinPeerConnection::revivable() const {
    if (hub_->closed || hub_->failed) return false;
    auto dtls = dtlsTransport(webrtcbin_.get());
    if (!dtls || readEnum<GstWebRTCDTLSTransportState>(dtls.get(), "state") != GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED)
        return false;
    GstObject* sctp = nullptr;
    g_object_get(webrtcbin_.get(), "sctp-transport", &sctp, nullptr);
    gst::ObjectPtr<GstObject> ownedSctp(sctp);
    return !sctp || readEnum<GstWebRTCSCTPTransportState>(sctp, "state") == GST_WEBRTC_SCTP_TRANSPORT_STATE_CONNECTED;
}

// libnice restarts all the agent's streams with new local credentials, so the other side must
// learn these before checks can succeed again. The result is false when there is no agent or
// libnice refuses.
bool WebrtcbinPeerConnection::restartIceAgent() {
    if (hub_->closed || hub_->failed) return false;
    const auto agent = niceAgent(webrtcbin_.get());
    return agent && nice_agent_restart(agent.get());
}

bool WebrtcbinPeerConnection::setConfiguration(const WebRTCIceConfiguration& configuration) {
    // Refused before anything is changed, as is the removal of a TURN server below. With servers A
    // and B in use, a list of B and C is refused because A is missing, while A, B and C passes and
    // adds only C.
    if (hub_->closed || !sameFixedSettings(configuration_, configuration)) return false;
    // webrtcbin can add TURN servers to a running agent but not remove one.
    const std::vector<std::string> current = configuration_.webrtcbinTurnServers();
    const std::vector<std::string> wanted = configuration.webrtcbinTurnServers();
    for (const std::string& uri : current)
        if (std::find(wanted.begin(), wanted.end(), uri) == wanted.end()) return false;

    const auto policy = configuration.iceTransportPolicy == WebRTCIceConfiguration::IceTransportPolicy::relay
                            ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                            : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL;
    const std::optional<std::string> stun = configuration.webrtcbinStunServer();
    // A null STUN server clears the one set before, so dropping it from the configuration takes
    // effect.
    g_object_set(webrtcbin_.get(), "ice-transport-policy", policy, "stun-server", stun ? stun->c_str() : nullptr,
                 nullptr);
    bool allTaken = true;
    for (const std::string& uri : wanted) {
        if (std::find(current.begin(), current.end(), uri) != current.end()) continue;
        gboolean taken = FALSE;
        g_signal_emit_by_name(webrtcbin_.get(), "add-turn-server", uri.c_str(), &taken);
        allTaken = allTaken && taken;
    }
    // Stored only when each new server was accepted. Otherwise the old list stays the basis for
    // comparison, and a later call offers the new servers again.
    if (allTaken) configuration_ = configuration;
    return allTaken;
}

std::shared_ptr<RtcDataChannel> WebrtcbinPeerConnection::createDataChannel(
    const std::string& label, const RtcDataChannelInit& init, std::weak_ptr<RtcDataChannelObserver> observer) {
    // As a browser refuses them: both reliability limits, a negotiated channel without its id, an id out of range.
    const bool valid = init.maxRetransmits >= -1 && init.maxPacketLifeTime >= -1 &&
                       (init.maxRetransmits < 0 || init.maxPacketLifeTime < 0) && init.id >= -1 && init.id <= 65534 &&
                       (!init.negotiated || init.id >= 0);
    // In these options -1 stands for "not set". Three retransmits together with a 500 ms lifetime
    // are refused, as is a negotiated channel with id -1, while zero retransmits alone is a valid
    // limit. The highest id is 65534 because 65535 is reserved.
    if (hub_->closed || hub_->failed || !valid) return nullptr;
    gst::StructurePtr options(gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN,
                                                static_cast<gboolean>(init.ordered), "negotiated", G_TYPE_BOOLEAN,
                                                static_cast<gboolean>(init.negotiated), nullptr));
    // Only limits that were given go into the structure; a field left out leaves webrtcbin at its
    // default, a reliable channel.
    if (init.maxRetransmits >= 0)
        gst_structure_set(options.get(), "max-retransmits", G_TYPE_INT, init.maxRetransmits, nullptr);
    if (init.maxPacketLifeTime >= 0)
        gst_structure_set(options.get(), "max-packet-lifetime", G_TYPE_INT, init.maxPacketLifeTime, nullptr);
    if (init.id >= 0) gst_structure_set(options.get(), "id", G_TYPE_INT, init.id, nullptr);
    if (!init.protocol.empty()) gst_structure_set(options.get(), "protocol", G_TYPE_STRING, init.protocol.c_str(), nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtcbin_.get(), "create-data-channel", label.c_str(), options.get(), &channel);
    if (!channel) return nullptr;
    auto made = std::make_shared<WebrtcbinDataChannel>(channel, hub_->executor, std::move(observer));
    std::scoped_lock lock(hub_->mutex);
    hub_->dataChannels.emplace_back(channel);  // takes the signal's reference
    return made;
}

void WebrtcbinPeerConnection::statistics(RtcStatsCompletion completion) {
    if (hub_->closed) {
        hub_->complete([completion] { completion({}); });
        return;
    }
    auto promise = makePromise([hub = hub_, completion](GstPromise* promise) {
        PromiseReply reply = readReply(promise);
        // A failed request starts from an empty list, but the repair still runs on it with the
        // hub's own figures, so the completion is called either way.
        std::vector<RtcStatsEntry> entries = reply.error ? std::vector<RtcStatsEntry>() : statsEntries(reply.reply);
        repairStatsEntries(entries, hub->repairFacts());
        hub->complete([completion, entries = std::move(entries)]() mutable { completion(std::move(entries)); });
    });
    g_signal_emit_by_name(webrtcbin_.get(), "get-stats", nullptr, promise.get());
}

std::shared_ptr<RtcRtpTransceiver> WebrtcbinPeerConnection::addTransceiver(std::shared_ptr<RtcMediaTrack> track,
                                                                           RtcTransceiverDirection direction) {
    // Accepts only tracks of this implementation, since the send line needs their type. A null
    // track or one of another class gives null here, and the call is refused.
    auto local = std::dynamic_pointer_cast<WebrtcbinLocalTrack>(track);
    if (hub_->closed || hub_->failed || !local) return nullptr;
    // Requesting a sink pad is what makes webrtcbin create a transceiver for sending; it is then
    // read from the pad.
    GstPad* requested = gst_element_request_pad_simple(webrtcbin_.get(), "sink_%u");
    if (!requested) return nullptr;
    gst::ObjectPtr<GstPad> sink(requested);
    GstWebRTCRTPTransceiver* element = nullptr;
    g_object_get(requested, "transceiver", &element, nullptr);
    gst::ObjectPtr<GstWebRTCRTPTransceiver> owned(element);
    if (!element) {
        // Gives the requested pad back, so that a failed call does not leave an unused media line
        // behind. The failure path below does the same.
        gst_element_release_request_pad(webrtcbin_.get(), requested);
        return nullptr;
    }
    auto transceiver = std::make_shared<WebrtcbinTransceiver>(element, local->kind(), hub_->media, track);
    // An SSRC of our own choice, in the caps before webrtcbin: its kind is known without the description.
    const std::uint32_t ssrc = g_random_int();
    std::string error;
    if (!transceiver->setDirection(direction, &error) || !transceiver->startSending(requested, ssrc, &error)) {
        gst_element_release_request_pad(webrtcbin_.get(), requested);
        return nullptr;
    }
    // The wrapper is registered only after its line was built and linked, so the other users of
    // the list do not meet a half-made one.
    std::scoped_lock lock(hub_->mutex);
    hub_->ssrcKinds[ssrc] = toText(local->kind());
    hub_->transceivers.push_back(transceiver);
    return transceiver;
}

std::shared_ptr<RtcRtpTransceiver> WebrtcbinPeerConnection::addTransceiver(RtcMediaKind kind,
                                                                           RtcTransceiverDirection direction) {
    if (hub_->closed || hub_->failed) return nullptr;
    // The signal needs caps to create a transceiver, so the first supported codec serves for that,
    // and the full list follows as preferences below.
    const auto codecs = webrtcbinReceiverCapabilities(kind);
    if (codecs.empty()) return nullptr;
    GstCaps* caps = webrtcbinRtpCaps(codecs.front(), kind == RtcMediaKind::audio ? 111 : 96, true);
    GstWebRTCRTPTransceiver* element = nullptr;
    g_signal_emit_by_name(webrtcbin_.get(), "add-transceiver", toGst(direction), caps, &element);
    // webrtcbin keeps what it needs from the caps itself, so our reference can go right after the
    // signal.
    gst_caps_unref(caps);
    gst::ObjectPtr<GstWebRTCRTPTransceiver> owned(element);
    if (!element) return nullptr;
    auto transceiver = std::make_shared<WebrtcbinTransceiver>(element, kind, hub_->media, nullptr);
    std::string error;
    if (!transceiver->setCodecPreferences(codecs, &error)) return nullptr;
    std::scoped_lock lock(hub_->mutex);
    hub_->transceivers.push_back(transceiver);
    return transceiver;
}

// Follows webrtcbin's order and wraps transceivers not seen before. One whose kind is still
// unknown is left out, so the list can be shorter than transceiverCount().
std::vector<std::shared_ptr<RtcRtpTransceiver>> WebrtcbinPeerConnection::transceivers() const {
    std::vector<std::shared_ptr<RtcRtpTransceiver>> result;
    GArray* elements = nullptr;
    g_signal_emit_by_name(webrtcbin_.get(), "get-transceivers", &elements);
    for (guint i = 0; elements && i < elements->len; ++i)
        if (auto wrapped = hub_->wrap(g_array_index(elements, GstWebRTCRTPTransceiver*, i)))
            result.push_back(std::move(wrapped));
    if (elements) g_array_unref(elements);
    return result;
}

void WebrtcbinPeerConnection::setBitrateBounds(std::int64_t minimumBps, std::optional<std::int64_t> currentBps,
                                               std::int64_t maximumBps) {
    hub_->media.estimator->setBounds(minimumBps, currentBps, maximumBps);
    std::vector<std::shared_ptr<WebrtcbinTransceiver>> lines;
    {
        std::scoped_lock lock(hub_->mutex);
        // Copied so that applyTarget(), which goes into the encoders, runs without the hub's
        // mutex.
        lines = hub_->transceivers;
    }
    for (const auto& transceiver : lines)
        if (auto line = transceiver->webrtcbinSender()->line()) line->applyTarget();
}

std::optional<std::int64_t> WebrtcbinPeerConnection::rateEstimateBps() const {
    return hub_->media.estimator->estimateBps();
}

// Reads webrtcbin's property at the time of the call, as the two getters below do. The answer can
// thus be ahead of the last notice the observer received.
RtcSignalingState WebrtcbinPeerConnection::signalingState() const {
    return fromGst(readEnum<GstWebRTCSignalingState>(webrtcbin_.get(), "signaling-state"));
}

RtcIceConnectionState WebrtcbinPeerConnection::iceConnectionState() const {
    return fromGst(readEnum<GstWebRTCICEConnectionState>(webrtcbin_.get(), "ice-connection-state"));
}

RtcIceGatheringState WebrtcbinPeerConnection::iceGatheringState() const {
    return fromGst(readEnum<GstWebRTCICEGatheringState>(webrtcbin_.get(), "ice-gathering-state"));
}

RtcPeerConnectionState WebrtcbinPeerConnection::connectionState() const {
    // A pipeline error is known only to the hub, and webrtcbin may still report "connected", so
    // the flag comes first.
    if (hub_->failed) return RtcPeerConnectionState::failed;
    return fromGst(readEnum<GstWebRTCPeerConnectionState>(webrtcbin_.get(), "connection-state"));
}

std::optional<std::vector<std::uint8_t>> WebrtcbinPeerConnection::remoteCertificate() const {
    if (hub_->closed) return std::nullopt;
    const auto dtls = dtlsTransport(webrtcbin_.get());
    if (!dtls) return std::nullopt;
    gchar* pem = nullptr;
    g_object_get(dtls.get(), "remote-certificate", &pem, nullptr);
    // Null while the peer has not presented a certificate, so an early call returns nothing.
    if (!pem) return std::nullopt;
    const std::string text(pem);
    g_free(pem);
    // The first PEM block: base64 between its armour lines.
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    const std::size_t from = text.find(begin);
    if (from == std::string::npos) return std::nullopt;
    // The search starts behind the opening line, so an end marker in front of it is not paired
    // with it.
    const std::size_t to = text.find(end, from + begin.size());
    if (to == std::string::npos) return std::nullopt;
    std::string body;
    for (std::size_t i = from + begin.size(); i < to; ++i) {
        const char c = text[i];
        // PEM breaks its base64 into lines; the breaks and blanks are dropped so the decoder gets
        // one unbroken text.
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
    }
    auto der = core::base64Decode(body);
    if (!der || der->empty()) return std::nullopt;
    return der;
}

bool WebrtcbinPeerConnection::startRtcEventLog(const std::filesystem::path& path, std::int64_t maxBytes) {
    if (hub_->closed || !hub_->eventLogPool) return false;
    {
        std::scoped_lock lock(hub_->eventLog->mutex);
        // One log at a time. The lock is held while the file is opened, so two callers cannot both
        // find the place empty.
        if (hub_->eventLog->writer) return false;
        hub_->eventLog->writer = RtcEventLogWriter::open(path, maxBytes, hub_->eventLogPool);
        if (!hub_->eventLog->writer) return false;
        // Both sets mean "already in this log", so a new log has to start with them empty.
        hub_->eventLog->loggedSsrcs.clear();
        hub_->eventLog->loggedPairs.clear();
    }
    // Called after the lock was released, because it takes the log's mutex itself. It records the
    // lines that were sending before the log began.
    logVideoSenders(*hub_);
    return true;
}

void WebrtcbinPeerConnection::stopRtcEventLog() {
    if (!hub_) return;
    std::shared_ptr<RtcEventLogWriter> writer;
    {
        std::scoped_lock lock(hub_->eventLog->mutex);
        // Swapped out under the lock and stopped outside it, so packet probes, which ask for the
        // writer, do not wait while the file is finished.
        writer.swap(hub_->eventLog->writer);
    }
    if (writer) writer->stop();
}

void WebrtcbinPeerConnection::adoptEventLog(WebrtcbinPeerConnection& other) {
    std::shared_ptr<RtcEventLogWriter> writer;
    {
        std::scoped_lock lock(other.hub_->eventLog->mutex);
        // Moves the open log from one connection to another without closing the file. From here on
        // the other connection's probes find no writer. The two logs' mutexes are held one after
        // the other, so two connections adopting from each other cannot deadlock.
        writer.swap(other.hub_->eventLog->writer);
    }
    if (!writer) return;
    {
        std::scoped_lock lock(hub_->eventLog->mutex);
        hub_->eventLog->writer = std::move(writer);
        // The writer comes with records of the other connection's streams, while these sets
        // describe this one's, so its SSRCs and pairs have to be written afresh.
        hub_->eventLog->loggedSsrcs.clear();
        hub_->eventLog->loggedPairs.clear();
    }
    logVideoSenders(*hub_);
}

void WebrtcbinPeerConnection::close() { closeAndReport(nullptr); }

void WebrtcbinPeerConnection::closeAndReport(RtcCloseCompletion completion) {
    // The exchange lets exactly one caller do the closing. A later caller only adds its completion
    // to the close in progress, or gets the stored outcome if that is over.
    if (hub_->closed.exchange(true)) {
        if (closing_) closing_->whenDone(std::move(completion));
        return;
    }
    auto closing = std::make_shared<PendingClose>();
    closing->hub = hub_;
    // A reference of its own: the pipeline has to outlive this connection when the destructor runs
    // before the channels have finished closing.
    closing->pipeline.reset(GST_ELEMENT(gst_object_ref(pipeline_.get())));
    std::vector<std::function<void()>> held;
    {
        std::scoped_lock lock(hub_->mutex);
        // Taking the channels out also empties the hub's list, so their references end with the
        // close.
        closing->channels.swap(hub_->dataChannels);
        held.swap(hub_->untilRunning);
        hub_->running = true;
    }
    // Descriptions held for a pipeline that never ran get their answer now ("the connection is closed").
    for (auto& call : held) hub_->complete(std::move(call));
    closing_ = closing;
    closing->whenDone(std::move(completion));
    {
        // Watched before the check below, so that a channel closing in between is not missed.
        std::scoped_lock lock(closing->mutex);
        for (const auto& channel : closing->channels)
            closing->channelHandlers.push_back(gst::connect(channel.get(), "notify::ready-state",
                                                            G_CALLBACK(onClosingChannelState),
                                                            std::weak_ptr<PendingClose>(closing)));
    }
    // Asks open channels to close and leaves the rest, as those already closing or closed need no
    // second request.
    for (const auto& channel : closing->channels)
        if (PendingClose::stateOf(channel.get()) == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
            gst_webrtc_data_channel_close(channel.get());
    core::Clock* clock = hub_->media.clock ? hub_->media.clock : &core::defaultClock();
    // The deadline and the first check start on the executor, where everything of the close runs; the
    // deadline holds the close until it fires or is cancelled.
    core::asio::post(hub_->executor, [closing, clock] {
        // Binding the slot is what lets finish() cut the sleep short through the deadline signal.
        core::asio::co_spawn(closing->hub->executor, closeDeadline(closing, clock, kChannelCloseBound),
                             boost::asio::bind_cancellation_slot(closing->deadline.slot(), core::asio::detached));
        // With no channel open, none is pending and the pipeline stops in this same task, without
        // waiting for the deadline.
        if (!closing->pending()) closing->finish(RtcCloseOutcome::channelsClosed);
    });
}

}  // namespace lumorra::webrtc::rtc
