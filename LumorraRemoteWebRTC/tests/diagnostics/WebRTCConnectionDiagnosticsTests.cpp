/*
 * Exercises the recorders that append connection diagnostics to a journal, by calling them and
 * decoding the file afterwards. Most recorders write before they return; input progress instead
 * goes through a bounded queue on an executor that the test has to run. Signal lifecycle records
 * also pass a budget that numbers them by peer, type and event and drops some. The journal, the
 * manual clock and a separate text trace are shared by the whole fixture, and the budget lives as
 * long as the diagnostics object, so removing the journal does not reset the counts.
 */
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"

#include "LumorraCore/errors/PosixError.h"
#include "LumorraCore/files/FileError.h"
#include "LumorraCore/net/URLError.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/ManualClock.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"
#include "LumorraRemoteWebRTC/diagnostics/DiagnosticErrorCode.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticEntry.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

namespace fs = std::filesystem;
using Diagnostics = WebRTCConnectionDiagnostics;
using Fields = Diagnostics::Fields;
using Generation = protocol::RemoteConnectionGeneration;
using Event = Diagnostics::SignalLifecycleEvent;
using Direction = Diagnostics::SignalLifecycleDirection;

// In seconds this is 1772356527.25, or 09:15:27 UTC on 1 March 2026 plus a quarter second. The
// fraction is exact in binary and shows whether a timestamp keeps its milliseconds.
constexpr std::chrono::milliseconds kWall{1'772'356'527'250};

class WebRTCConnectionDiagnosticsTest : public ::testing::Test {
protected:
    WebRTCConnectionDiagnosticsTest() { clock.setWall(core::WallPoint{kWall}); }

    // An absent journal reads as no entries. Tests that expect nothing to be written depend on
    // this, since the file may not have been created.
    std::vector<WebRTCIceDiagnosticEntry> entries() const {
        const auto bytes = lumorra::testing::contentOf(journal);
        if (!bytes) return {};
        return decodeJournalLines(*bytes);
    }

    std::string traceText() const {
        const auto bytes = lumorra::testing::contentOf(trace.path());
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    // Every "signalCount" written so far for signals of `kind`.
    std::vector<std::string> countsOf(std::string_view kind) const {
        std::vector<std::string> counts;
        // Records of other kinds lack `signalType`, and `at()` throws on a missing key, so its
        // presence is tested first.
        for (const auto& entry : entries())
            if (entry.record.fields.count("signalType") && entry.record.fields.at("signalType") == kind)
                counts.push_back(entry.record.fields.at("signalCount"));
        return counts;
    }

    // Leaves out the four optional values, so a record made through here has just the event, type,
    // direction and count.
    void signal(std::string_view kind, const Generation& generation, Direction direction = Direction::host) {
        diagnostics.recordSignalLifecycle(Event::sent, kind, generation, direction, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt);
    }

    lumorra::testing::TemporaryHome home;
    lumorra::testing::ManualClock clock;
    // No thread runs this context. Work posted to it waits until a test calls `run_one()` or
    // `run()`, which makes the queue length predictable.
    core::asio::io_context writes;
    const WebRTCDiag trace{lumorra::testing::pathsIn(home), clock};
    const fs::path journal = home.path() / "journal.jsonl";
    // Declared after the clock, the executor's context and the trace it is built from, so it is
    // also destroyed before them.
    Diagnostics diagnostics{journal, clock, writes.get_executor(), trace};
    const Generation generation{"0F5C2A9E-58B1-4C37-9D0A-6B7E1F3C2D4A"};
};

TEST_F(WebRTCConnectionDiagnosticsTest, CaptureRecordIsAboutTheCapturePeer) {
    // The first argument says whether capture is interrupted: false is written as "recovered", and
    // true, in the table of the next test, as "interrupted".
    diagnostics.recordCapture(false, 3, generation);
    const auto written = entries();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].record, (WebRTCIceDiagnosticRecord{"capture", {{"state", "recovered"}, {"attempt", "3"}}}));
    EXPECT_EQ(written[0].peer, diagnostics.capturePeerID());
    EXPECT_EQ(written[0].generation, generation.rawValue);
    EXPECT_DOUBLE_EQ(written[0].timestamp, 1'772'356'527.25);
    EXPECT_EQ(written[0].uptime, std::chrono::duration<double>(clock.uptime().time_since_epoch()).count());

    const auto id = core::Uuid::fromText(diagnostics.capturePeerID());
    ASSERT_TRUE(id.has_value());
    // Parsing and writing the identifier again in upper case must give the same text, which pins
    // its letter case.
    EXPECT_EQ(diagnostics.capturePeerID(), id->upperText());
    // Compares addresses: two calls must return one object, or separate callers would report under
    // different capture peers.
    EXPECT_EQ(&Diagnostics::shared(), &Diagnostics::shared());
    EXPECT_TRUE(core::Uuid::fromText(Diagnostics::shared().capturePeerID()).has_value());
}

TEST_F(WebRTCConnectionDiagnosticsTest, RecordersWriteTheirKindsPeersAndFields) {
    // At 100 characters this is longer than the 64 a startup stage keeps, so it shows which
    // recorders cut their text and which write it whole.
    const std::string longStage(100, 's');
    // 70 user-perceived characters of two code points each.
    std::string combining;
    // An "e" and a combining accent take three bytes and two code points but show as one
    // character. Keeping 64 of the 70 characters means 192 of 210 bytes; a limit of 64 code points
    // would keep just 32 characters.
    for (int i = 0; i < 70; ++i) combining += "e\xCC\x81";
    const std::string candidate = "candidate:1 1 udp 2122260223 192.0.2.7 54321 typ host";
    const std::string controller = "controller";
    struct Case {
        const char* name;
        std::function<void(Diagnostics&)> record;
        // Selects the peer expected on the records: the capture peer's identifier if true, the
        // word "controller" if false.
        bool hostPeer;
        std::vector<WebRTCIceDiagnosticRecord> expected;
    };
    // The expected texts also fix the number format: a double keeps its fraction, as in "12.0",
    // while an integer such as "-4" has none. The last two cases expect no record, because nothing
    // in their input is accepted.
    const std::vector<Case> cases = {
        {"host connection", [&](Diagnostics& d) { d.recordHostConnection({{"presence", "published"}}, generation); },
         true, {{"connection", {{"presence", "published"}}}}},
        {"answer applied", [&](Diagnostics& d) { d.recordHostAnswerApplied(12, generation); }, true,
         {{"connection", {{"answerApplyMs", "12.0"}}}}},
        {"capture stage keeps the whole stage",
         [&](Diagnostics& d) { d.recordCaptureStage(longStage, -4, generation); }, true,
         {{"capture", {{"stage", longStage}, {"elapsedMs", "-4"}}}}},
        {"capture interrupted", [&](Diagnostics& d) { d.recordCapture(true, 0, generation); }, true,
         {{"capture", {{"state", "interrupted"}, {"attempt", "0"}}}}},
        {"agent resolution keeps the allowed entries",
         [&](Diagnostics& d) {
             // The window entry must not reach the journal. The filter looks at values as well as
             // keys: "codex" passes here, while "Codex" under the same key is refused in a later
             // case.
             d.recordAgentResolution({{"engine", "codex"}, {"window", "secret"}}, generation, false);
         },
         false, {{"agentResolution", {{"engine", "codex"}}}}},
        {"connection timing", [&](Diagnostics& d) { d.recordConnectionTiming({{"offerMs", "5"}}, generation); },
         false, {{"connection", {{"offerMs", "5"}}}}},
        {"presentation progress",
         [&](Diagnostics& d) { d.recordPresentationProgress({{"frames", "9"}}, generation); }, false,
         {{"presentation", {{"frames", "9"}}}}},
        {"presentation state",
         [&](Diagnostics& d) {
             // The largest unsigned 64-bit version has to appear in full. Going through a signed
             // integer would write it as -1.
             d.recordPresentationState(Diagnostics::PresentationState::paused, generation,
                                       std::numeric_limits<std::uint64_t>::max(), 7, false);
         },
         false,
         {{"presentation",
           {{"state", "paused"},
            {"acceptedVersion", "18446744073709551615"},
            {"presentedVersion", "7"},
            {"transportReady", "false"}}}}},
        {"startup stage keeps 64 characters",
         [&](Diagnostics& d) { d.recordStartupStage(longStage, 250, generation); }, false,
         {{"controllerStartup", {{"stage", std::string(64, 's')}, {"elapsedMs", "250"}}}}},
        {"startup stage counts user-perceived characters",
         [&](Diagnostics& d) { d.recordStartupStage(combining, 1, generation); }, false,
         {{"controllerStartup", {{"stage", combining.substr(0, 64 * 3)}, {"elapsedMs", "1"}}}}},
        {"startup probe", [&](Diagnostics& d) { d.recordSignalStartupProbe(0.5, generation); }, false,
         {{"connection", {{"startupPingMs", "0.5"}}}}},
        {"candidate sent", [&](Diagnostics& d) { d.recordCandidateSent({candidate, "0", 0}, generation); }, false,
         {*WebRTCIceDiagnostics::candidate(candidate, "localSignalSent")}},
        {"public probe window", [&](Diagnostics& d) { d.recordPublicProbeWindow(generation); }, false,
         {{"publicProbeWindow", {{"seconds", "12"}}}}},
        {"timeout", [&](Diagnostics& d) { d.recordTimeout(Diagnostics::Timeout::connectionDeadline, generation); },
         false, {{"controllerTimeout", {{"stage", "connectionDeadline"}}}}},
        {"signal drop keeps the whole reason",
         [&](Diagnostics& d) { d.recordSignalDrop(longStage, generation); }, false,
         {{"signalDrop", {{"reason", longStage}}}}},
        {"rejected transition writes two records",
         [&](Diagnostics& d) {
             // The message "boom" appears in neither record. The first names the state and the
             // event, and the second carries a numeric error code in its place.
             d.recordRejectedTransition(protocol::RemoteControllerState::failed("boom"),
                                        protocol::RemoteControllerEvent::fail("boom"), generation);
         },
         false,
         {{"controllerTransitionRejected", {{"state", "failed"}, {"event", "fail"}}},
          {"connection", {{"errorCode", "10001"}}}}},
        {"nothing for an agent-resolution map without allowed keys",
         [&](Diagnostics& d) { d.recordAgentResolution({{"title", "x"}, {"engine", "Codex"}}, generation, true); },
         true, {}},
        {"nothing for a candidate text that does not read",
         [&](Diagnostics& d) { d.recordCandidateSent({"candidate:garbage"}, generation); }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file leaves this case's records alone in the journal. The same diagnostics
        // object serves all cases, so its next write has to create the file again.
        fs::remove(journal);
        c.record(diagnostics);
        const auto written = entries();
        // The loop indexes both lists by position, so it must not start if their lengths differ.
        ASSERT_EQ(written.size(), c.expected.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i].record, c.expected[i]);
            EXPECT_EQ(written[i].peer, c.hostPeer ? diagnostics.capturePeerID() : controller);
            EXPECT_EQ(written[i].generation, generation.rawValue);
        }
    }
    // The trace is kept for failed writes, and every write above succeeded or was never attempted.
    EXPECT_EQ(traceText(), "");
}

TEST_F(WebRTCConnectionDiagnosticsTest, OnlyARefusedTimeoutRecordIsTraced) {
    fs::create_directory(journal);  // the journal cannot open its file
    diagnostics.recordSignalDrop("lost", generation);
    diagnostics.recordPublicProbeWindow(generation);
    // Two recorders have just failed to write, and neither leaves a line in the trace.
    EXPECT_EQ(traceText(), "");
    diagnostics.recordTimeout(Diagnostics::Timeout::signalWrite, generation);
    // The trace shows whole seconds, so the quarter second of the wall clock is gone.
    EXPECT_EQ(traceText(), "2026-03-01T09:15:27Z ice diagnostic write failed\n");
}

TEST_F(WebRTCConnectionDiagnosticsTest, SignalLifecycleBudget) {
    const Generation other{"other-generation"};

    // An unlisted signal type writes nothing and uses no budget.
    signal("telemetry", generation);
    EXPECT_TRUE(entries().empty());

    // The 65th host signal is over the budget of 64 and writes nothing. The controller direction
    // then gets 64 of its own, so the journal holds 64 + 64 = 128 records and not 129.
    for (int i = 0; i < 65; ++i) signal("description.offer", generation, Direction::host);
    for (int i = 0; i < 64; ++i) signal("description.offer", generation, Direction::controller);
    const auto written = entries();
    ASSERT_EQ(written.size(), 128u);
    // Index 63 is the last admitted host signal and index 64 the first controller one, where the
    // count starts again at 1.
    EXPECT_EQ(written[63].record.fields.at("signalCount"), "64");
    EXPECT_EQ(written[63].peer, diagnostics.capturePeerID());
    EXPECT_EQ(written[64].record.fields.at("signalCount"), "1");
    EXPECT_EQ(written[64].record.fields.at("signalDirection"), "controller");
    EXPECT_EQ(written[64].peer, "controller");
    EXPECT_EQ(written[127].record.fields.at("signalCount"), "64");
    EXPECT_EQ(written[0].record,
              (WebRTCIceDiagnosticRecord{"connection",
                                         {{"signalEvent", "sent"},
                                          {"signalType", "description.offer"},
                                          {"signalDirection", "host"},
                                          {"signalCount", "1"}}}));

    // Each event has its own count; candidates are sampled at powers of two.
    diagnostics.recordSignalLifecycle(Event::received, "description.offer", generation, Direction::host,
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // The `sent` budget for this type, generation and direction is already used up, yet a
    // `received` event is still written and counted from 1.
    EXPECT_EQ(entries().back().record.fields.at("signalEvent"), "received");
    EXPECT_EQ(entries().back().record.fields.at("signalCount"), "1");
    // Twenty candidates give five records, because the next count to be written would be 32.
    // Signals in between are counted without being written.
    for (int i = 0; i < 20; ++i) signal("candidate", other);
    EXPECT_EQ(countsOf("candidate"), (std::vector<std::string>{"1", "2", "4", "8", "16"}));
}

TEST_F(WebRTCConnectionDiagnosticsTest, SignalBudgetRemembersThe32NewestKeys) {
    // Uses the budget class directly, since its memory of keys can be seen without going through
    // the journal.
    SignalDiagnosticBudget budget;
    for (int key = 0; key <= 32; ++key) EXPECT_EQ(budget.admit("g" + std::to_string(key) + "/host", "close", "sent"), 1);
    // The 33rd key pushed out the first, which starts over; the third is still remembered.
    EXPECT_EQ(budget.admit("g0/host", "close", "sent"), 1);
    // Key g1 would not do here: bringing g0 back pushed it out as the oldest. That makes g2 the
    // oldest key still held, and its second signal counts 2.
    EXPECT_EQ(budget.admit("g2/host", "close", "sent"), 2);
    // Dropped events still count.
    for (int i = 2; i <= 64; ++i) EXPECT_EQ(budget.admit("g3/host", "close", "sent"), i);
    // The first loop admitted g3 once and the loop above took it from 2 to 64, so this is the 65th
    // signal and is refused.
    EXPECT_EQ(budget.admit("g3/host", "close", "sent"), std::nullopt);
    // The used-up count belongs to "close" signals; "candidate" under the same key starts at 1.
    EXPECT_EQ(budget.admit("g3/host", "candidate", "sent"), 1);
}

TEST_F(WebRTCConnectionDiagnosticsTest, SignalLifecycleOptionalFields) {
    const auto id = core::Uuid::fromText("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    struct Case {
        const char* name;
        std::optional<double> elapsed;
        std::optional<std::int64_t> depth;
        std::optional<std::string_view> reason;
        std::optional<core::Uuid> signalID;
        Fields expected;  // beyond the four fields every record has
    };
    // A value outside its limits is left out while the record itself is still written. Both upper
    // limits are inclusive: 600000.0 ms and a depth of 128 are kept, 600000.5 and 129 are not. NaN
    // has to be refused as well, although it compares false with any limit.
    const Case cases[] = {
        {"elapsed at the limit", 600'000.0, {}, {}, {}, {{"signalElapsedMs", "600000.0"}}},
        {"elapsed zero", 0.0, {}, {}, {}, {{"signalElapsedMs", "0.0"}}},
        {"elapsed above the limit", 600'000.5, {}, {}, {}, {}},
        {"negative elapsed", -1.0, {}, {}, {}, {}},
        {"NaN elapsed", std::nan(""), {}, {}, {}, {}},
        {"infinite elapsed", std::numeric_limits<double>::infinity(), {}, {}, {}, {}},
        {"depth at the limit", {}, 128, {}, {}, {{"signalQueueDepth", "128"}}},
        {"depth above the limit", {}, 129, {}, {}, {}},
        {"negative depth", {}, -1, {}, {}, {}},
        {"signal id in lower case", {}, {}, {}, id, {{"signalID", "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"}}},
        {"listed reason", {}, {}, "queue_full", {}, {{"signalReason", "queue_full"}}},
        {"unlisted reason is left out", {}, {}, "because", {}, {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(journal);
        // Each case gets its own generation because the budget survives the removal of the
        // journal. With a shared one the second case would be numbered 2 and no longer match the
        // expected count of "1".
        const Generation own{"generation-" + std::to_string(index++)};
        diagnostics.recordSignalLifecycle(Event::dropped, "natPunch", own, Direction::controller, c.elapsed, c.depth,
                                          c.reason, c.signalID);
        Fields expected{{"signalEvent", "dropped"},
                        {"signalType", "natPunch"},
                        {"signalDirection", "controller"},
                        {"signalCount", "1"}};
        expected.insert(c.expected.begin(), c.expected.end());
        const auto written = entries();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].record, (WebRTCIceDiagnosticRecord{"connection", expected}));
    }
}

TEST_F(WebRTCConnectionDiagnosticsTest, SignalingFailureNamesTheErrorDomain) {
    // The failure is described by its type and numbers, never by its message. A ping time-out has
    // no domain of its own, so it shares "other" and code 0 with unknown errors and differs from
    // them in `failureCause`. A file error is reported through the errno it carries, in the same
    // form as a POSIX error.
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::optional<std::int64_t> closeCode;
        bool host;
        Fields expected;
    };
    const Case cases[] = {
        {"URL error with a close code", [] { throw core::URLError(core::URLErrorCode::networkConnectionLost); }, 1006,
         false,
         {{"domain", "NSURLErrorDomain"},
          {"code", "-1005"},
          {"failurePhase", "read"},
          {"failureCause", "urlError"},
          {"closeCode", "1006"}}},
        {"ping time-out", [] { throw protocol::RemoteSignalPingError::timedOut(); }, std::nullopt, false,
         {{"domain", "other"}, {"code", "0"}, {"failurePhase", "read"}, {"failureCause", "pingTimeout"}}},
        {"another error", [] { throw std::runtime_error("x"); }, std::nullopt, true,
         {{"domain", "other"}, {"code", "0"}, {"failurePhase", "read"}, {"failureCause", "other"}}},
        {"POSIX error", [] { throw core::PosixError(ECONNRESET, "read"); }, std::nullopt, true,
         {{"domain", "NSPOSIXErrorDomain"},
          {"code", std::to_string(ECONNRESET)},
          {"failurePhase", "read"},
          {"failureCause", "posixError"}}},
        {"file error", [] { throw core::FileError(core::FileError::Kind::io, "/x", EIO); }, std::nullopt, true,
         {{"domain", "NSPOSIXErrorDomain"},
          {"code", std::to_string(EIO)},
          {"failurePhase", "read"},
          {"failureCause", "posixError"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(journal);
        // The error is thrown and caught by reference to its base class, so the recorder receives
        // a plain `std::exception` and has to find the real type itself. Catching by value would
        // slice that type away.
        try {
            c.fail();
        } catch (const std::exception& error) {
            diagnostics.recordSignalingFailure(error, generation, Diagnostics::SignalFailurePhase::read, c.closeCode,
                                               c.host);
        }
        const auto written = entries();
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].record, (WebRTCIceDiagnosticRecord{"signalFailure", c.expected}));
        EXPECT_EQ(written[0].peer, c.host ? diagnostics.capturePeerID() : "controller");
    }
}

TEST_F(WebRTCConnectionDiagnosticsTest, InputWriterBoundsItsOutstandingWrites) {
    // The executor is not running, so these 128 writes stay outstanding and fill the writer to its
    // limit.
    for (int i = 0; i < 128; ++i) diagnostics.recordInputProgress({{"sent", std::to_string(i)}}, generation, true);
    EXPECT_EQ(diagnostics.inputWriter().pending(), 128);
    // The 129th record is discarded at the call. It neither waits for room nor replaces an older
    // one, so the pending count stays at 128.
    diagnostics.recordInputProgress({{"sent", "dropped"}}, generation, true);
    EXPECT_EQ(diagnostics.inputWriter().pending(), 128);
    EXPECT_TRUE(entries().empty());  // nothing is written on the caller's thread

    // Running a single handler writes one record and frees one place, which the record after the
    // clock change then takes.
    ASSERT_EQ(writes.run_one(), 1u);
    EXPECT_EQ(diagnostics.inputWriter().pending(), 127);
    EXPECT_EQ(entries().size(), 1u);
    // Stamped at the call, not at the write.
    clock.setWall(core::WallPoint{kWall + std::chrono::hours(1)});
    diagnostics.recordInputProgress({{"sent", "accepted"}}, generation, false);
    EXPECT_EQ(diagnostics.inputWriter().pending(), 128);
    writes.run();
    EXPECT_EQ(diagnostics.inputWriter().pending(), 0);

    const auto written = entries();
    // The 128 first records and the one accepted later make 129; the discarded one is missing.
    // They appear in the order they were recorded.
    ASSERT_EQ(written.size(), 129u);
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(written[i].record, (WebRTCIceDiagnosticRecord{"connection", {{"sent", std::to_string(i)}}}));
        EXPECT_EQ(written[i].peer, diagnostics.capturePeerID());
        // Of these records 127 were written after the clock had moved on an hour, yet they carry
        // the earlier time.
        EXPECT_DOUBLE_EQ(written[i].timestamp, 1'772'356'527.25);
    }
    EXPECT_EQ(written[128].record.fields.at("sent"), "accepted");
    EXPECT_EQ(written[128].peer, "controller");
    // One hour is 3600 seconds: 1772356527.25 + 3600 = 1772360127.25.
    EXPECT_DOUBLE_EQ(written[128].timestamp, 1'772'360'127.25);
}

// Samples each enumeration's text form in one or both directions. Matching is exact, so "Sent"
// with a capital and an empty text give no value instead of a default.
TEST(WebRTCConnectionDiagnosticsEnums, RawValuesRoundTrip) {
    EXPECT_EQ(toWireText(Diagnostics::SignalFailurePhase::unknown), "unknown");
    EXPECT_EQ(signalFailurePhaseFromWireText("ping"), Diagnostics::SignalFailurePhase::ping);
    EXPECT_EQ(presentationStateFromWireText("resumed"), Diagnostics::PresentationState::resumed);
    EXPECT_EQ(timeoutFromWireText("transportConnect"), Diagnostics::Timeout::transportConnect);
    EXPECT_EQ(toWireText(Event::applyFailed), "applyFailed");
    EXPECT_EQ(signalLifecycleEventFromWireText("deferred"), Event::deferred);
    EXPECT_EQ(signalLifecycleDirectionFromWireText("host"), Direction::host);
    EXPECT_EQ(signalLifecycleEventFromWireText("Sent"), std::nullopt);
    EXPECT_EQ(timeoutFromWireText(""), std::nullopt);
}

}  // namespace
}  // namespace lumorra::webrtc
