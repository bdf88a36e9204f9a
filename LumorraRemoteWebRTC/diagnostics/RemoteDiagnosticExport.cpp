/*
 * Turns local journal entries into events fit for upload, letting through only listed kinds, keys
 * and values. event() checks the entry's kind, times and peer, filters each field through
 * exportedValue(), then derives the ID from the result. An unusable field is left out on its own,
 * while a failed check on the entry or on the finished event rejects the whole. The tables are
 * checked at compile time and turned into hash sets on first use, which event() and allowsValue()
 * share.
 */
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticExport.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/errors/Error.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/CLocaleNumber.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace lumorra::webrtc {

namespace {

// The record kinds that may be exported.
constexpr std::string_view kKinds[] = {
    "media", "adaptation", "controllerStartup", "presentation", "capture", "connection", "iceSummary",
    "candidate", "candidateError", "state", "signalFailure", "artifactUpload", "agentResolution",
};

// Field keys whose values leave as numbers.
constexpr std::string_view kNumericKeys[] = {
    "presentedFps", "firstFrameMs", "maxFrameGapMs", "renewalStage", "renewalMs", "renewalTimeout",
    "encoderCallSamples", "encoderPrepareTotalMs", "encoderCallTotalMs", "encoderCallMaxMs", "inputStage",
    "inputSequence", "inputEpoch", "inputQueueMs", "inputSendToAckMs", "inputQueuedToAckMs", "inputInjectMs",
    "inputAckToPresentationMs", "sentFrames", "sentPackets", "receivedPackets", "retransmittedPackets",
    "nacksReceived", "nacksSent", "receiverReportAgeMs", "mediaRttMs", "sendQueueMs", "sendCapBps",
    "sendQueueGate", "presentationPending", "presentationDroppedTotal", "httpStatus", "retrySeconds",
    "serverSocketReceivedAtMs", "serverQueueMs", "serverPendingMessages", "serverPendingBytes",
    "signalWriteMs", "startupPingMs", "roomCredentialMs", "roomHandshakeMs", "roomWarmMs", "roomWarmAgeMs",
    "refreshRequested", "intervalSeconds", "rttMs", "loss", "encodeMs", "decodeMs", "jitterMs", "processingMs",
    "availableBps", "bytesSent", "bytesReceived", "encoded", "decoded", "rendered", "dropped", "fps", "width",
    "height", "elapsedMs", "acceptedVersion", "presentedVersion", "fpsLimit", "scale", "startup", "rttGate",
    "rttHigh", "playoutGate", "feedbackAgeMs", "submitted", "attempt", "errorCode", "localCandidates",
    "remoteCandidates", "candidatePairs", "localHost", "localSrflx", "localRelay", "remoteHost", "remoteSrflx",
    "remoteRelay", "succeededPairs", "selectedPairs", "requestsSent", "responsesReceived", "requestsReceived",
    "responsesSent", "serverReceivedAtMs", "serverProcessingMs", "forwardEnqueued", "serverBuffered",
    "peerConfigured", "iceRestart", "peerClosed", "closeCode", "recoveryAttempt", "socketAttempt",
    "roomReused", "code", "renderSamples", "decodeToDrawMs", "decodeToDrawMaxMs", "drawSubmitMs",
    "drawSubmitMaxMs", "submitToCallbackMs", "submitToCallbackMaxMs", "callbackToMainMs",
    "callbackToMainMaxMs", "videoRecoveryTimeout", "answerApplyMs", "signalReceiptMs", "signalReceiptTimeout",
    "startupPingFailed", "socketOpenMs", "dnsMs", "connectMs", "tlsMs", "responseWaitMs",
    "transportDisconnected", "reusedConnection", "proxyConnection", "transactionIndex", "transactionCount",
    "signalElapsedMs", "signalQueueDepth", "signalCount", "videoStalled", "receivedFrames",
    "relayRefreshPending", "relayRefreshAppliedTotal", "relayRefreshSuppressedTotal",
    "relayRefreshExpiredTotal", "relayRefreshCancelledTotal", "keyframeOutputTotal", "refreshRequestTotal",
    "encoderInputTotal", "encoderOutputTotal", "encoderErrorTotal", "encoderInputAgeMs", "encoderOutputAgeMs",
    "encoderTargetKbps", "encoderTargetFps", "freshTotal", "replayTotal", "unconfirmedTotal", "freshAgeMs",
    "sourceDroppedTotal", "pendingContent", "cpuGate", "thermalGate", "acceptedTotal", "rejectedTotal",
    "acceptedAgeMs", "presentedTotal", "presentedAgeMs", "controlReady", "switchPending", "jitterTargetMs",
    "jitterMinimumMs", "freezes", "freezeMs", "intervalMaxFrameGapMs", "windowVisible", "windowKey",
    "renderPaused", "renderFps", "relayHealthDegraded", "relayHealthDegradedSamples", "relayHealthRefresh",
    "relayHealthRestart", "mediaPathDowngrade", "resolutionAttempt", "replyMs",
};

// Field keys whose values leave as text, each with how many values it allows and those values,
// separated by single spaces (exact, case-sensitive).
struct EnumeratedKey {
    // Views into string literals, so the lookup sets can keep views of their parts without copying
    // the text.
    std::string_view key;
    // States the number of words separately from the list, so that a word lost or fused by an edit
    // stops the build.
    std::size_t count;
    std::string_view values;
};

// A list wrapped over several literals needs the space at the end of each piece. Without the one
// after "encoder_stalled", that word would fuse with "decoder_failed", giving 5 words where the
// row states 6.
constexpr EnumeratedKey kEnumeratedKeys[] = {
    {"roomWarmState", 7, "idle warming handshaking ready failed timedOut closed"},
    {"roomAcquireReason", 7, "acquired warming unavailable ready leased releasing closed"},
    {"dtlsState", 5, "new connecting connected closed failed"},
    {"addressFamily", 3, "unknown ipv4 ipv6"},
    {"serverTransport", 3, "udp tcp tls"},
    {"serverScheme", 2, "stun turn"},
    {"failureCause", 4, "pingTimeout urlError posixError other"},
    {"failurePhase", 4, "read write ping unknown"},
    {"protocol", 2, "udp tcp"},
    {"relayProtocol", 3, "udp tcp tls"},
    {"candidateType", 4, "host srflx prflx relay"},
    {"videoCodec", 2, "h264 h265"},
    {"videoCodecFallback", 6, "not_negotiated encoder_init_failed encoder_no_output encoder_stalled "
        "decoder_failed decoder_stalled"},
    {"direction", 5, "localGenerated localSignalSent remoteReceived remoteAccepted remoteRejected"},
    {"domain", 3, "NSURLErrorDomain NSPOSIXErrorDomain other"},
    {"component", 8, "ice iceGathering peerConnection signaling connection dataChannel.control "
        "dataChannel.motion dataChannel.agent-context"},
    {"terminalReason", 4, "controller_closed remote_connection_timeout peer_unreachable_timeout other"},
    {"path", 5, "unknown lan p2p relay tcpFallback"},
    {"networkPathClass", 6, "unavailable cellular wifi wired other mixed"},
    {"limited", 5, "unknown none cpu bandwidth other"},
    {"state", 22, "paused resumed interrupted recovered new checking connected completed disconnected "
        "failed closed gathering complete stable haveLocalOffer haveRemoteOffer haveLocalPrAnswer "
        "haveRemotePrAnswer connecting open closing unknown"},
    {"signalEvent", 7, "queued sent received handled dropped deferred applyFailed"},
    {"signalDirection", 2, "controller host"},
    {"signalType", 17, "description.offer description.answer candidate iceServers path controlReady close "
        "restartRequest controlReadyRequest natPunch roomReady join leave session_offered "
        "signalDeliveryReady signalDeliveryReceipt unsupported"},
    {"signalReason", 11, "stale_generation socket_replaced invalid_wire_value peer_apply_failed queue_full "
        "transport_closed unsupported close_notification replay superseded_offer legacy_ignored"},
    {"fromPath", 5, "unknown lan p2p relay tcpFallback"},
    {"toPath", 5, "unknown lan p2p relay tcpFallback"},
    {"engine", 5, "claude codex cursor grok computer"},
    {"resolutionOutcome", 9, "identified busy timedOut unavailable targetChanged unsupported unconfirmed "
        "sendFailed dropped"},
    {"resolutionStep", 22, "ineligible cancelled not_current foreground_not_codex foreground_pid_changed "
        "copy_route_unavailable unsupported_copy_route request_expired_before_shortcut_check "
        "shortcut_overridden_or_unreadable unsupported_keyboard_layout window_unavailable window_changed "
        "clipboard_unavailable request_expired_before_copy input_or_focus_changed shortcut_unavailable "
        "timeout_or_cancelled clipboard_reply_rejected cold_burst_retried resolved busy other"},
    {"abandonReason", 9, "input stopped transportOutage permissionSuspended expired generation inputEpoch "
        "display superseded"},
    {"cancelInput", 9, "pointer.move pointer.absolute pointer.button keyboard.key keyboard.text "
        "pointer.scroll display.select display.presented clipboard.metadata"},
    {"stage", 41, "connection.requested session.requested session.created host.accepted host.offerPrepared "
        "host.offerWriteStarted host.offerSent host.offerAccepted host.answerReceived host.answerApplied "
        "signal.credentialRequested webrtc.peerPreparationStarted webrtc.peerPreparationFinished "
        "signal.credential signal.socketStarted signal.firstMessage signal.answerAccepted "
        "webrtc.offerReceived webrtc.answerPrepared webrtc.answerWriteStarted webrtc.answerSent "
        "webrtc.connected video.firstFrameDecoded video.firstDecodedFrameDelivered "
        "video.firstFramePresented control.ready video.waitNotice video.presentationWaitNotice "
        "connection.deadlineExpired capture.switchRequested capture.retargeted capture.rebuilding "
        "capture.targetFrame capture.firstSample capture.startReturned capture.startedBySample "
        "host.controlReady capture.exclusionApplied privacy.firstState privacy.stateMissing "
        "cursor.firstState"},
};

// Counts spaces plus one: "stun turn" has one space and gives 2. A doubled or trailing space adds
// to the count, so a badly separated list fails countsMatch() too.
constexpr std::size_t wordCount(std::string_view words) {
    std::size_t count = 1;
    for (char c : words) count += c == ' ' ? 1 : 0;
    return words.empty() ? 0 : count;
}

// Compares every pair, which is affordable because it runs at compile time. The key function lets
// one template serve both plain lists and table rows.
template <class T, std::size_t N, class Key>
constexpr bool distinct(const T (&list)[N], Key key) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (key(list[i]) == key(list[j])) return false;
    return true;
}

constexpr bool countsMatch() {
    for (const EnumeratedKey& row : kEnumeratedKeys)
        if (wordCount(row.values) != row.count) return false;
    return true;
}

constexpr auto itself = [](std::string_view text) { return text; };
constexpr auto keyOf = [](const EnumeratedKey& row) { return row.key; };

// Adding or removing an entry means changing the number here as well, which makes a change to what
// may be exported a deliberate one. Duplicate kinds or keys also stop the build.
static_assert(std::size(kKinds) == 13 && distinct(kKinds, itself));
static_assert(std::size(kNumericKeys) == 175 && distinct(kNumericKeys, itself));
static_assert(std::size(kEnumeratedKeys) == 33 && distinct(kEnumeratedKeys, keyOf) && countsMatch());

// Lookup form of the tables above, so that filtering a field costs hash lookups rather than scans.
struct Lists {
    std::unordered_set<std::string_view> kinds{std::begin(kKinds), std::end(kKinds)};
    std::unordered_set<std::string_view> numeric{std::begin(kNumericKeys), std::end(kNumericKeys)};
    std::unordered_map<std::string_view, std::unordered_set<std::string_view>> enumerated;

    Lists() {
        for (const EnumeratedKey& row : kEnumeratedKeys) {
            auto& allowed = enumerated[row.key];
            // Cuts off one word per pass: "udp tcp" inserts udp and drops four characters, then
            // finds no space, inserts tcp and drops the rest, which ends the loop.
            for (std::string_view rest = row.values; !rest.empty();) {
                const std::size_t space = rest.find(' ');
                allowed.insert(rest.substr(0, space));
                rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
            }
        }
    }
};

const Lists& lists() {
    // Built once, on the first call, with initialization that is thread-safe in C++; it is const
    // afterwards, so callers read it without a lock.
    static const Lists built;
    return built;
}

// The whole text as one C-locale floating-point literal; only finite values of magnitude up to 1e15 are
// kept.
std::optional<double> exportedNumber(const std::string& text) {
    const auto parsed = core::cLocaleNumber(text);
    if (!parsed) return std::nullopt;
    const double value = *parsed;
    // Finiteness needs its own test, because a NaN compares false with the limit and would pass
    // the magnitude test alone.
    if (!std::isfinite(value) || std::fabs(value) > RemoteDiagnosticExport::kMaximumNumberMagnitude)
        return std::nullopt;
    return value;
}

// Applies the rule that fits the key and returns nothing when the value breaks it or the key is
// unknown. So "fps" with "59.94" becomes a number and "protocol" with "udp" stays text, while
// "fps" with "fast" and "protocol" with "UDP" are left out.
std::optional<RemoteDiagnosticValue> exportedValue(const Lists& lists, const std::string& key, const std::string& text) {
    // No key is in both tables, so a numeric key whose text does not parse falls through to
    // nullopt and never leaves as text.
    if (lists.numeric.contains(key)) {
        if (auto number = exportedNumber(text)) return RemoteDiagnosticValue::number(*number);
    }
    if (key == "signalID") {
        // Rewritten in lower case, so one ID spelled in different cases is exported as the same
        // text.
        if (auto id = core::Uuid::fromText(text)) return RemoteDiagnosticValue::text(id->lowerText());
    }
    if (auto allowed = lists.enumerated.find(key); allowed != lists.enumerated.end() && allowed->second.contains(text))
        return RemoteDiagnosticValue::text(text);
    return std::nullopt;
}

}  // namespace

// Covers only the enumerated keys: "videoCodec" with "h265" is allowed, but "fps" with "30" is
// not, although event() would export it as a number.
bool RemoteDiagnosticExport::allowsValue(std::string_view key, std::string_view value) {
    const auto& enumerated = lists().enumerated;
    const auto allowed = enumerated.find(key);
    return allowed != enumerated.end() && allowed->second.contains(value);
}

// Returns nothing for an entry that may not leave. now is in the same seconds as the entry's
// timestamp and only decides its age; it is not part of the event.
std::optional<RemoteDiagnosticEvent> RemoteDiagnosticExport::event(const WebRTCIceDiagnosticEntry& entry, double now) {
    const Lists& known = lists();
    if (!known.kinds.contains(entry.record.kind)) return std::nullopt;
    // Written so that a NaN fails every comparison.
    if (!(entry.timestamp >= now - kMaximumAgeSeconds && entry.timestamp <= now + kMaximumLeadSeconds))
        return std::nullopt;
    // The uptime is optional in the journal but required here. The negated range test rejects NaN,
    // as above.
    if (!entry.uptime || !(*entry.uptime >= 0 && *entry.uptime <= kMaximumUptimeSeconds)) return std::nullopt;
    // A peer is either the literal "controller" or text that parses as a UUID; it is exported as
    // written, not lowercased like signalID.
    if (entry.peer != "controller" && !core::Uuid::fromText(entry.peer)) return std::nullopt;

    RemoteDiagnosticEvent event{.id = {},
                                .timestamp = entry.timestamp,
                                .uptime = *entry.uptime,
                                .peer = entry.peer,
                                .kind = entry.record.kind,
                                .fields = {}};
    for (const auto& [key, text] : entry.record.fields) {
        if (auto value = exportedValue(known, key, text)) event.fields.emplace(key, std::move(*value));
    }
    // Counted after filtering, so dropped fields do not use up the limit. An event over it is
    // rejected whole, not cut short, and one with no field left carries nothing worth sending.
    if (event.fields.empty() || event.fields.size() > kMaximumFields) return std::nullopt;

    std::string identity;
    try {
        // The canonical form gives equal events equal bytes. The slash option is part of those
        // bytes, since "/" is written as "\/", so changing it would change the ID of any event
        // containing a slash.
        identity = core::writeCanonicalJson(event.toJson(), {.slash = core::JsonSlash::escaped});
    } catch (const core::Error&) {
        // An event the writer refuses with core::Error is dropped; other exceptions reach the
        // caller.
        return std::nullopt;
    }
    // The limit is on the serialized bytes, key names and punctuation included, not on the field
    // values alone.
    if (identity.size() > kMaximumIdentityBytes) return std::nullopt;
    // The ID is set last, from a hash of the content before it has one: 32 bytes of SHA-256 as 64
    // hex digits. As now is not hashed, exporting the same entry again later yields the same ID.
    event.id = core::hexEncode(core::Sha256::hash(core::asBytes(identity)));
    return event;
}

}  // namespace lumorra::webrtc
