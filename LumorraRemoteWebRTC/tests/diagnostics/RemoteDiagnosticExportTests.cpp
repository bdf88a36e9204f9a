/*
 * Tests the step that turns a recorded diagnostic entry into an uploadable event or into nothing.
 * Some faults, such as a bad uptime, timestamp, peer or kind, cost the whole event, while an
 * unexportable field is dropped alone unless no field is left. What survives is written as
 * canonical JSON, whose SHA-256 digest becomes the event's identifier. The tests rebuild that text
 * themselves, both to check the identifier and to find the exact size at which an event is
 * refused.
 */
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticExport.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <regex>

namespace lumorra::webrtc {
namespace {

using Fields = std::map<std::string, RemoteDiagnosticValue>;

// The current time is passed to the export as an argument, so fixing it here lets the age limits
// be tested to the millisecond.
constexpr double kNow = 1'700'000'000.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Both constants spell the same UUID. The export lower-cases it in `signalID` but keeps it as
// written in `peer`, so tests need the two forms.
constexpr const char* kUpperUuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
constexpr const char* kLowerUuid = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";

RemoteDiagnosticValue number(double value) { return RemoteDiagnosticValue::number(value); }
RemoteDiagnosticValue text(std::string value) { return RemoteDiagnosticValue::text(std::move(value)); }

// A valid "media" entry with one numeric field.
WebRTCIceDiagnosticEntry media() {
    // The table tests change one thing in this entry, so it has to be exportable as it stands: ten
    // seconds old, a known peer and kind, and one field that survives.
    return {.timestamp = kNow - 10,
            .uptime = 3600.5,
            .peer = "controller",
            .generation = "0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A",
            .record = {.kind = "media", .fields = {{"fps", "30"}}}};
}

// The text the identifier is the digest of, measured independently of the export.
std::string identityText(RemoteDiagnosticEvent event) {
    // An identifier cannot be part of the text it is computed from, so it is emptied first.
    // Slashes are written escaped, and since the digest covers the exact bytes, another slash
    // style would give another identifier.
    event.id.clear();
    return core::writeCanonicalJson(event.toJson(), {.slash = core::JsonSlash::escaped});
}

TEST(RemoteDiagnosticExport, ExportTable) {
    // The limits are inclusive: uptime runs from 0 to 1e12, and `nextafter` gives the very next
    // double, which is refused. A timestamp may lie 604800 seconds back or 300 ahead, and one
    // millisecond more loses the event. A numeric text must be a number from first to last byte:
    // "0x1p3" is 8 and ".5e1" is 5, while surrounding blanks, a decimal comma or an inner NUL drop
    // that field. Fields that `strtod` alone would accept, such as " 12" or "inf", are dropped
    // too.
    const struct {
        const char* name;
        std::function<void(WebRTCIceDiagnosticEntry&)> change;
        std::optional<Fields> fields;  // nullopt: no event
    } cases[] = {
        {"unchanged", [](auto&) {}, Fields{{"fps", number(30)}}},
        {"no uptime", [](auto& e) { e.uptime.reset(); }, std::nullopt},
        {"uptime 0", [](auto& e) { e.uptime = 0; }, Fields{{"fps", number(30)}}},
        {"uptime 1e12", [](auto& e) { e.uptime = 1e12; }, Fields{{"fps", number(30)}}},
        {"uptime above 1e12", [](auto& e) { e.uptime = std::nextafter(1e12, kInfinity); }, std::nullopt},
        {"uptime -1", [](auto& e) { e.uptime = -1; }, std::nullopt},
        {"uptime NaN", [](auto& e) { e.uptime = std::nan(""); }, std::nullopt},
        {"seven days old", [](auto& e) { e.timestamp = kNow - 604800; }, Fields{{"fps", number(30)}}},
        {"five minutes ahead", [](auto& e) { e.timestamp = kNow + 300; }, Fields{{"fps", number(30)}}},
        {"1 ms too old", [](auto& e) { e.timestamp = kNow - 604800.001; }, std::nullopt},
        {"1 ms too far ahead", [](auto& e) { e.timestamp = kNow + 300.001; }, std::nullopt},
        {"timestamp infinite", [](auto& e) { e.timestamp = kInfinity; }, std::nullopt},
        {"timestamp NaN", [](auto& e) { e.timestamp = std::nan(""); }, std::nullopt},
        {"peer Controller", [](auto& e) { e.peer = "Controller"; }, std::nullopt},
        {"peer host", [](auto& e) { e.peer = "host"; }, std::nullopt},
        {"peer without hyphens", [](auto& e) { e.peer = "E621E1F8C36C495A93FC0C247A3E6E5F"; }, std::nullopt},
        {"kind Media", [](auto& e) { e.record.kind = "Media"; }, std::nullopt},
        {"kind stats", [](auto& e) { e.record.kind = "stats"; }, std::nullopt},
        {"rttMs 12.5", [](auto& e) { e.record.fields["rttMs"] = "12.5"; },
         Fields{{"fps", number(30)}, {"rttMs", number(12.5)}}},
        {"rttMs -1e15", [](auto& e) { e.record.fields["rttMs"] = "-1e15"; },
         Fields{{"fps", number(30)}, {"rttMs", number(-1e15)}}},
        {"rttMs +1", [](auto& e) { e.record.fields["rttMs"] = "+1"; },
         Fields{{"fps", number(30)}, {"rttMs", number(1)}}},
        {"rttMs 0x1p3", [](auto& e) { e.record.fields["rttMs"] = "0x1p3"; },
         Fields{{"fps", number(30)}, {"rttMs", number(8)}}},
        {"rttMs .5e1", [](auto& e) { e.record.fields["rttMs"] = ".5e1"; },
         Fields{{"fps", number(30)}, {"rttMs", number(5)}}},
        // Fields that drop alone, the event staying.
        {"rttMs 1.5e15", [](auto& e) { e.record.fields["rttMs"] = "1.5e15"; }, Fields{{"fps", number(30)}}},
        {"rttMs inf", [](auto& e) { e.record.fields["rttMs"] = "inf"; }, Fields{{"fps", number(30)}}},
        {"rttMs nan", [](auto& e) { e.record.fields["rttMs"] = "nan"; }, Fields{{"fps", number(30)}}},
        {"rttMs leading space", [](auto& e) { e.record.fields["rttMs"] = " 12"; }, Fields{{"fps", number(30)}}},
        {"rttMs leading tab", [](auto& e) { e.record.fields["rttMs"] = "\t12"; }, Fields{{"fps", number(30)}}},
        {"rttMs leading line feed", [](auto& e) { e.record.fields["rttMs"] = "\n12"; }, Fields{{"fps", number(30)}}},
        {"rttMs trailing space", [](auto& e) { e.record.fields["rttMs"] = "12 "; }, Fields{{"fps", number(30)}}},
        {"rttMs empty", [](auto& e) { e.record.fields["rttMs"] = ""; }, Fields{{"fps", number(30)}}},
        {"rttMs decimal comma", [](auto& e) { e.record.fields["rttMs"] = "12,5"; }, Fields{{"fps", number(30)}}},
        {"rttMs inner NUL", [](auto& e) { e.record.fields["rttMs"] = std::string("12\0" "5", 4); },
         Fields{{"fps", number(30)}}},
        {"signalID upper-case UUID", [](auto& e) { e.record.fields["signalID"] = kUpperUuid; },
         Fields{{"fps", number(30)}, {"signalID", text(kLowerUuid)}}},
        {"signalID not a UUID", [](auto& e) { e.record.fields["signalID"] = "signal-1"; }, Fields{{"fps", number(30)}}},
        {"candidateType relay", [](auto& e) { e.record.fields["candidateType"] = "relay"; },
         Fields{{"fps", number(30)}, {"candidateType", text("relay")}}},
        {"candidateType Relay", [](auto& e) { e.record.fields["candidateType"] = "Relay"; },
         Fields{{"fps", number(30)}}},
        {"a key on neither list", [](auto& e) { e.record.fields["host"] = "10.0.0.2"; }, Fields{{"fps", number(30)}}},
        {"a numeric key with an enumerated word", [](auto& e) { e.record.fields["rttMs"] = "relay"; },
         Fields{{"fps", number(30)}}},
        {"every field dropped", [](auto& e) { e.record.fields = {{"fps", "fast"}, {"host", "1"}}; }, std::nullopt},
        {"no fields", [](auto& e) { e.record.fields.clear(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        WebRTCIceDiagnosticEntry entry = media();
        c.change(entry);
        const std::optional<RemoteDiagnosticEvent> event = RemoteDiagnosticExport::event(entry, kNow);
        // An assertion rather than an expectation, because the lines below dereference both
        // optionals and rely on them agreeing.
        ASSERT_EQ(event.has_value(), c.fields.has_value()) << c.name;
        if (!event) continue;
        EXPECT_EQ(event->fields, *c.fields) << c.name;
        EXPECT_EQ(event->timestamp, entry.timestamp) << c.name;
        EXPECT_EQ(event->uptime, *entry.uptime) << c.name;
        EXPECT_EQ(event->kind, "media") << c.name;
    }
}

// Letter case in the peer is kept because the peer is part of the identity text. Normalizing it
// would change the identifier of the same entry.
TEST(RemoteDiagnosticExport, CarriesThePeerAsWritten) {
    WebRTCIceDiagnosticEntry entry = media();
    entry.peer = kUpperUuid;
    EXPECT_EQ(RemoteDiagnosticExport::event(entry, kNow)->peer, kUpperUuid);
    entry.peer = kLowerUuid;
    EXPECT_EQ(RemoteDiagnosticExport::event(entry, kNow)->peer, kLowerUuid);
}

TEST(RemoteDiagnosticExport, AtMostThirtyTwoFieldsSurvive) {
    const char* keys[] = {
        "presentedFps", "firstFrameMs", "maxFrameGapMs", "renewalStage", "renewalMs", "renewalTimeout",
        "encoderCallSamples", "encoderPrepareTotalMs", "encoderCallTotalMs", "encoderCallMaxMs", "inputStage",
        "inputSequence", "inputEpoch", "inputQueueMs", "inputSendToAckMs", "inputQueuedToAckMs", "inputInjectMs",
        "inputAckToPresentationMs", "sentFrames", "sentPackets", "receivedPackets", "retransmittedPackets",
        "nacksReceived", "nacksSent", "receiverReportAgeMs", "mediaRttMs", "sendQueueMs", "sendCapBps",
        "sendQueueGate", "presentationPending", "presentationDroppedTotal", "httpStatus", "retrySeconds",
    };
    // The test needs exactly one key above the limit of 32, so that erasing a single one reaches
    // it. A changed list fails to compile instead of testing something else.
    static_assert(std::size(keys) == 33);
    WebRTCIceDiagnosticEntry entry = media();
    entry.record.fields.clear();
    for (const char* key : keys) entry.record.fields[key] = "1";
    // This field is not exportable and must not count. With it the entry has 34 fields, of which
    // 33 would survive; after the erase below it has 33, of which 32 survive.
    entry.record.fields["host"] = "dropped";
    // Too many surviving fields refuse the whole event. The export does not trim the list down to
    // 32.
    EXPECT_EQ(RemoteDiagnosticExport::event(entry, kNow), std::nullopt);
    entry.record.fields.erase("retrySeconds");
    const auto event = RemoteDiagnosticExport::event(entry, kNow);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->fields.size(), 32u);
}

TEST(RemoteDiagnosticExport, TheIdentifierIsTheDigestOfTheContent) {
    WebRTCIceDiagnosticEntry base = media();
    base.peer = kUpperUuid;
    base.record.fields["candidateType"] = "relay";
    // A field the export leaves out, present from the start so that a case below can change its
    // value without changing the identifier.
    base.record.fields["note"] = "dropped";
    const RemoteDiagnosticEvent event = *RemoteDiagnosticExport::event(base, kNow);
    EXPECT_TRUE(std::regex_match(event.id, std::regex("[0-9a-f]{64}"))) << event.id;
    // The digest is recomputed from the event as returned, which ties the identifier to the
    // exported content and not to the raw entry.
    EXPECT_EQ(event.id, core::hexEncode(core::Sha256::hash(core::asBytes(identityText(event)))));
    EXPECT_EQ(RemoteDiagnosticExport::event(base, kNow)->id, event.id);
    EXPECT_EQ(RemoteDiagnosticExport::event(base, kNow - 1)->id, event.id);  // `now` is no part of the content

    // The identifier follows what is exported. "30" and "30.0" read as the same double and give
    // the same identifier, while "Relay" is dropped where "relay" was kept, so the content
    // differs. A step of 0.001 in the timestamp is well above the spacing of doubles near 1.7e9,
    // so it survives the addition.
    const struct {
        const char* name;
        std::function<void(WebRTCIceDiagnosticEntry&)> change;
        bool changesId;
    } cases[] = {
        {"a kept field's value", [](auto& e) { e.record.fields["fps"] = "31"; }, true},
        {"a kept field added", [](auto& e) { e.record.fields["rttMs"] = "12"; }, true},
        {"a kept field turned unexportable", [](auto& e) { e.record.fields["candidateType"] = "Relay"; }, true},
        {"the timestamp", [](auto& e) { e.timestamp += 0.001; }, true},
        {"the uptime", [](auto& e) { *e.uptime += 1; }, true},
        {"the peer", [](auto& e) { e.peer = "controller"; }, true},
        {"the peer's letter case", [](auto& e) { e.peer = kLowerUuid; }, true},
        {"the kind", [](auto& e) { e.record.kind = "connection"; }, true},
        {"a dropped field", [](auto& e) { e.record.fields["note"] = "other"; }, false},
        {"a dropped field added", [](auto& e) { e.record.fields["host"] = "10.0.0.2"; }, false},
        {"the same number written otherwise", [](auto& e) { e.record.fields["fps"] = "30.0"; }, false},
        {"the generation", [](auto& e) { e.generation = "another"; }, false},
    };
    for (const auto& c : cases) {
        WebRTCIceDiagnosticEntry entry = base;
        c.change(entry);
        const auto changed = RemoteDiagnosticExport::event(entry, kNow);
        // Each change has to leave an exportable event; otherwise there would be no identifier to
        // compare.
        ASSERT_TRUE(changed) << c.name;
        EXPECT_EQ(changed->id != event.id, c.changesId) << c.name;
    }
}

// A numeric field text whose written form is exactly `n` bytes, 1 to 24 (the longest a double takes).
std::string numberOfLength(std::size_t n) {
    // Up to 15 ones stay below 1e15, a magnitude the export accepts. From 17 to 22 bytes, "-1."
    // takes 3 and "e-300" takes 5, leaving n - 8 ones: for 22 that is 14, or 15 significant digits
    // with the leading 1. The last two lengths use a number that needs 17 digits, without and with
    // a minus sign.
    if (n <= 15) return std::string(n, '1');
    if (n == 16) return "-" + std::string(15, '1');
    if (n <= 22) return "-1." + std::string(n - 8, '1') + "e-300";  // at most 15 significant digits
    return n == 23 ? "2.2250738585072014e-308" : "-2.2250738585072014e-308";
}

TEST(RemoteDiagnosticExport, TheIdentityTextMayHoldAtMost1699Bytes) {
    // The size arithmetic below counts on one byte of requested length being one byte of JSON.
    // This proves it for each length from 1 to 24 using the real writer.
    for (std::size_t n = 1; n <= 24; ++n) {
        ASSERT_EQ(core::writeCanonicalJson(std::strtod(numberOfLength(n).c_str(), nullptr)).size(), n) << n;
    }
    // Near the largest event there is: the longest kind, peer and numbers, and 32 fields with long keys.
    const char* keys[] = {
        "relayRefreshSuppressedTotal", "relayRefreshCancelledTotal", "relayHealthDegradedSamples",
        "inputAckToPresentationMs", "presentationDroppedTotal", "serverSocketReceivedAtMs",
        "relayRefreshAppliedTotal", "relayRefreshExpiredTotal", "encoderPrepareTotalMs", "serverPendingMessages",
        "submitToCallbackMaxMs", "transportDisconnected", "intervalMaxFrameGapMs", "retransmittedPackets",
        "videoRecoveryTimeout", "signalReceiptTimeout", "receiverReportAgeMs", "presentationPending",
        "callbackToMainMaxMs", "relayRefreshPending", "keyframeOutputTotal", "refreshRequestTotal",
        "relayHealthDegraded", "encoderCallSamples", "encoderCallTotalMs", "inputQueuedToAckMs",
        "serverPendingBytes", "serverReceivedAtMs", "serverProcessingMs", "submitToCallbackMs", "encoderOutputTotal",
    };
    // The added 0.015625 is 1/64, which a double holds exactly and which needs six decimals,
    // making the timestamp text long. The uptime is just under its 1e12 limit for the same reason.
    WebRTCIceDiagnosticEntry entry{.timestamp = kNow - 10 + 0.015625,
                                   .uptime = 999'999'999'999.5,
                                   .peer = kUpperUuid,
                                   .generation = "g",
                                   .record = {.kind = "controllerStartup",
                                              .fields = {{"resolutionStep", "request_expired_before_shortcut_check"}}}};
    std::map<std::string, std::size_t> lengths;
    // `lengths` remembers the size chosen for each number, because the steps below shorten some of
    // them and later lengthen one again.
    for (const char* key : keys) entry.record.fields[key] = numberOfLength(lengths[key] = 24);
    EXPECT_EQ(RemoteDiagnosticExport::event(entry, kNow), std::nullopt);

    // The event it would give, measured; then the numbers shortened until the text holds 1,699 bytes.
    RemoteDiagnosticEvent measured{.id = "", .timestamp = entry.timestamp, .uptime = *entry.uptime,
                                   .peer = entry.peer, .kind = entry.record.kind, .fields = {}};
    measured.fields["resolutionStep"] = RemoteDiagnosticValue::text("request_expired_before_shortcut_check");
    for (const char* key : keys)
        measured.fields[key] = RemoteDiagnosticValue::number(std::strtod(numberOfLength(24).c_str(), nullptr));
    const std::size_t largestSize = identityText(measured).size();
    // Without an excess there would be nothing to shorten, and the limit would never be met from
    // above.
    ASSERT_GT(largestSize, 1699u) << "the fields no longer reach the limit";
    std::size_t excess = largestSize - 1699;
    // Each number gives up at most 23 of its 24 bytes, so at least one digit remains. An excess of
    // 50, for example, is taken as 23, 23 and 4, leaving lengths 1, 1 and 20, and the remaining
    // keys keep 24.
    for (const char* key : keys) {
        const std::size_t cut = std::min<std::size_t>(excess, 23);
        entry.record.fields[key] = numberOfLength(lengths[key] -= cut);
        excess -= cut;
    }
    // If the numbers could not absorb the whole excess, the text would still be too long and the
    // next check would fail for a misleading reason.
    ASSERT_EQ(excess, 0u);
    const auto atLimit = RemoteDiagnosticExport::event(entry, kNow);
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(identityText(*atLimit).size(), 1699u);

    // One byte more.
    const auto shortened = std::find_if(std::begin(keys), std::end(keys), [&](const char* key) { return lengths[key] < 24; });
    // Growing by one byte needs a number that was shortened, since 24 is the longest
    // `numberOfLength` can give.
    ASSERT_NE(shortened, std::end(keys));
    entry.record.fields[*shortened] = numberOfLength(lengths[*shortened] + 1);
    // The longer event is measured first. Once it is known to hold 1,700 bytes, the refusal that
    // follows can be put down to the size.
    RemoteDiagnosticEvent overLimit = *atLimit;
    overLimit.fields[*shortened] =
        RemoteDiagnosticValue::number(std::strtod(entry.record.fields[*shortened].c_str(), nullptr));
    ASSERT_EQ(identityText(overLimit).size(), 1700u);
    EXPECT_EQ(RemoteDiagnosticExport::event(entry, kNow), std::nullopt);
}

}  // namespace
}  // namespace lumorra::webrtc
