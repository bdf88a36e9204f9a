/*
 * Turns connection events from the host and controller sides into named records of text fields and
 * journals them without letting an exception reach the caller. A recorder builds the fields,
 * chooses the peer identity for its side and calls write(), which adds wall time and uptime before
 * appending. Input progress is queued through inputWriter_ instead. Signal lifecycle events first
 * pass a check on their kind and then signalBudget_, which limits how many are kept per generation
 * and direction. The enum tables at the top supply the texts used in the records and the parsers
 * for reading them back.
 */
#include "LumorraRemoteWebRTC/diagnostics/WebRTCConnectionDiagnostics.h"

#include "LumorraCore/text/EnumTexts.h"
#include "LumorraCore/text/ShortestDecimal.h"
#include "LumorraCore/text/Utf8.h"
#include "LumorraRemoteProtocol/agent/RemoteAgentResolutionDiagnostics.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"
#include "LumorraRemoteWebRTC/diagnostics/DiagnosticErrorCode.h"
#include "LumorraRemoteWebRTC/diagnostics/RemoteDiagnosticExport.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticJournal.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"

#include <boost/asio/thread_pool.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <utility>

namespace lumorra::webrtc {

namespace {

using Diagnostics = WebRTCConnectionDiagnostics;

// N is the row count written out at each table. A new enumerator needs both a new row and a larger
// N, because the conversions in both directions use the table.
template <class E, std::size_t N>
using Texts = core::EnumTexts<E, N>;
using core::textOf;
using core::valueOf;

// These texts end up in journal records and are also what the parser accepts, so renaming one
// means text written earlier no longer maps back to its phase.
constexpr Texts<Diagnostics::SignalFailurePhase, 4> kPhases{{
    {Diagnostics::SignalFailurePhase::read, "read"},
    {Diagnostics::SignalFailurePhase::write, "write"},
    {Diagnostics::SignalFailurePhase::ping, "ping"},
    {Diagnostics::SignalFailurePhase::unknown, "unknown"},
}};
constexpr Texts<Diagnostics::PresentationState, 2> kPresentationStates{{
    {Diagnostics::PresentationState::paused, "paused"},
    {Diagnostics::PresentationState::resumed, "resumed"},
}};
constexpr Texts<Diagnostics::Timeout, 3> kTimeouts{{
    {Diagnostics::Timeout::transportConnect, "transportConnect"},
    {Diagnostics::Timeout::connectionDeadline, "connectionDeadline"},
    {Diagnostics::Timeout::signalWrite, "signalWrite"},
}};
// A text from this table is used twice per recorded event: as the signalEvent field and as the
// second half of the budget's counter key, as in "candidate/queued".
constexpr Texts<Diagnostics::SignalLifecycleEvent, 7> kLifecycleEvents{{
    {Diagnostics::SignalLifecycleEvent::queued, "queued"},
    {Diagnostics::SignalLifecycleEvent::sent, "sent"},
    {Diagnostics::SignalLifecycleEvent::received, "received"},
    {Diagnostics::SignalLifecycleEvent::handled, "handled"},
    {Diagnostics::SignalLifecycleEvent::dropped, "dropped"},
    {Diagnostics::SignalLifecycleEvent::deferred, "deferred"},
    {Diagnostics::SignalLifecycleEvent::applyFailed, "applyFailed"},
}};
constexpr Texts<Diagnostics::SignalLifecycleDirection, 2> kDirections{{
    {Diagnostics::SignalLifecycleDirection::controller, "controller"},
    {Diagnostics::SignalLifecycleDirection::host, "host"},
}};

std::string decimal(std::int64_t value) { return std::to_string(value); }

// Enumeration cases with payloads print as "name(...)"; only the bare name is journalled.
std::string caseNameOf(std::string_view printed) {
    // Without a parenthesis, find returns npos and substr keeps the whole text. "failed(timeout)"
    // gives "failed", while "" and "(x)" both leave an empty name and give "unknown".
    const std::string_view name = printed.substr(0, printed.find('('));
    return std::string(name.empty() ? std::string_view("unknown") : name);
}

// Limits text by grapheme clusters rather than bytes, so the cut does not split a multi-byte
// character or a combined one. For non-empty text the count must be at least 1, because the last
// kept cluster is looked up at count - 1.
std::string firstCharacters(std::string_view text, std::size_t count) {
    const auto clusters = core::graphemeClusters(text);
    if (clusters.size() <= count) return std::string(text);
    const auto& last = clusters[count - 1];
    // The clusters are views into text, so the pointer difference is a byte offset. Keeping 2
    // characters of "aéb", with é stored as two bytes, gives offset 1 plus size 2, so 3 bytes are
    // kept.
    return std::string(text.substr(0, static_cast<std::size_t>(last.data() - text.data()) + last.size()));
}

}  // namespace

std::string_view toWireText(Diagnostics::SignalFailurePhase phase) noexcept { return textOf(kPhases, phase); }
std::string_view toWireText(Diagnostics::PresentationState state) noexcept {
    return textOf(kPresentationStates, state);
}
std::string_view toWireText(Diagnostics::Timeout timeout) noexcept { return textOf(kTimeouts, timeout); }
std::string_view toWireText(Diagnostics::SignalLifecycleEvent event) noexcept {
    return textOf(kLifecycleEvents, event);
}
std::string_view toWireText(Diagnostics::SignalLifecycleDirection direction) noexcept {
    return textOf(kDirections, direction);
}
std::optional<Diagnostics::SignalFailurePhase> signalFailurePhaseFromWireText(std::string_view text) noexcept {
    return valueOf(kPhases, text);
}
std::optional<Diagnostics::PresentationState> presentationStateFromWireText(std::string_view text) noexcept {
    return valueOf(kPresentationStates, text);
}
std::optional<Diagnostics::Timeout> timeoutFromWireText(std::string_view text) noexcept {
    return valueOf(kTimeouts, text);
}
std::optional<Diagnostics::SignalLifecycleEvent> signalLifecycleEventFromWireText(std::string_view text) noexcept {
    return valueOf(kLifecycleEvents, text);
}
std::optional<Diagnostics::SignalLifecycleDirection> signalLifecycleDirectionFromWireText(
    std::string_view text) noexcept {
    return valueOf(kDirections, text);
}

// The path is copied into journalURL_ and then moved into inputWriter_, so the class must declare
// journalURL_ before inputWriter_; members are initialised in declaration order. capturePeerID_ is
// drawn at random for each instance, so host records from separate runs carry different peers.
WebRTCConnectionDiagnostics::WebRTCConnectionDiagnostics(std::filesystem::path journalURL, const core::Clock& clock,
                                                         core::asio::any_io_executor executor,
                                                         const WebRTCDiag& trace)
    : journalURL_(journalURL),
      clock_(clock),
      trace_(trace),
      capturePeerID_(core::Uuid::random().upperText()),
      inputWriter_(std::move(journalURL), clock, std::move(executor)) {}

WebRTCConnectionDiagnostics& WebRTCConnectionDiagnostics::shared() {
    // Never destroyed: recorders may run on any thread until the process ends.
    static auto* instance = [] {
        // The pool is leaked together with the instance because the executor taken from it must
        // not outlive it. With a single thread, handlers posted there run one at a time.
        auto* writerThread = new core::asio::thread_pool(1);
        return new WebRTCConnectionDiagnostics(WebRTCIceDiagnosticJournal::defaultURL(), core::systemClock(),
                                               writerThread->get_executor());
    }();
    return *instance;
}

// Appends on the calling thread and passes on the journal's success flag. It may throw, so the
// noexcept recorders call it inside a try block.
bool WebRTCConnectionDiagnostics::write(const WebRTCIceDiagnosticRecord& record, const std::string& peer,
                                        const Generation& generation) const {
    // Converting to duration<double> gives fractional seconds: 1500 ms becomes 1.5. Wall time can
    // jump when the system clock is set, so uptime is stored beside it.
    const double timestamp = std::chrono::duration<double>(clock_.wall().time_since_epoch()).count();
    const double uptime = std::chrono::duration<double>(clock_.uptime().time_since_epoch()).count();
    return WebRTCIceDiagnosticJournal(journalURL_, WebRTCIceDiagnosticJournal::kMaximumBytes)
        .append(record, peer, generation.rawValue, timestamp, uptime);
}

// Returns a reference to a member, so the result is valid only while this object lives.
const std::string& WebRTCConnectionDiagnostics::peerFor(bool host) const {
    return host ? capturePeerID_ : controllerPeer_;
}

void WebRTCConnectionDiagnostics::recordHostConnection(const Fields& fields, const Generation& generation) noexcept {
    // Building the record copies strings and can throw just as the write can, so both belong
    // inside the try. An exception leaving a noexcept function would end the process.
    try {
        write({"connection", fields}, capturePeerID_, generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordHostAnswerApplied(double elapsedMilliseconds,
                                                          const Generation& generation) noexcept {
    try {
        write({"connection", {{"answerApplyMs", core::shortestDecimal(elapsedMilliseconds)}}}, capturePeerID_,
              generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordCaptureStage(std::string_view stage, std::int64_t elapsedMilliseconds,
                                                     const Generation& generation) noexcept {
    try {
        write({"capture", {{"stage", std::string(stage)}, {"elapsedMs", decimal(elapsedMilliseconds)}}},
              capturePeerID_, generation);
    } catch (...) {
    }
}

// Shares the record name "capture" with recordCaptureStage. A reader tells them apart by their
// fields: "state" and "attempt" here, "stage" and "elapsedMs" there.
void WebRTCConnectionDiagnostics::recordCapture(bool interrupted, std::int64_t attempt,
                                                const Generation& generation) noexcept {
    try {
        write({"capture", {{"state", interrupted ? "interrupted" : "recovered"}, {"attempt", decimal(attempt)}}},
              capturePeerID_, generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordSignalingFailure(const std::exception& error, const Generation& generation,
                                                         SignalFailurePhase phase,
                                                         std::optional<std::int64_t> closeCode, bool host) noexcept {
    try {
        const DiagnosticErrorCode code = diagnosticError(error);
        std::string cause = "other";
        // The ping error type is tested before the domains, so such an error is reported as
        // "pingTimeout" whatever domain diagnosticError gives it. An error matching none of the
        // tests keeps "other", but its domain and code are still recorded.
        if (dynamic_cast<const protocol::RemoteSignalPingError*>(&error) != nullptr)
            cause = "pingTimeout";
        else if (code.domain == DiagnosticErrorCode::kURLDomain)
            cause = "urlError";
        else if (code.domain == DiagnosticErrorCode::kPOSIXDomain)
            cause = "posixError";
        Fields fields{{"domain", code.domain},
                      {"code", decimal(code.code)},
                      {"failurePhase", std::string(toWireText(phase))},
                      {"failureCause", cause}};
        // Without a close code the field is left out altogether, so a reader can tell "no code"
        // from a code of 0.
        if (closeCode) fields.emplace("closeCode", decimal(*closeCode));
        write({"signalFailure", std::move(fields)}, peerFor(host), generation);
    } catch (...) {
    }
}

// Takes the fields by value so that they can be moved into the queue without another copy. The
// record goes to inputWriter_ rather than through write(), so no success flag comes back here.
void WebRTCConnectionDiagnostics::recordInputProgress(Fields fields, const Generation& generation,
                                                      bool host) noexcept {
    try {
        inputWriter_.enqueue(std::move(fields), peerFor(host), generation.rawValue);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordAgentResolution(const Fields& fields, const Generation& generation,
                                                        bool host) noexcept {
    try {
        Fields kept = protocol::RemoteAgentResolutionDiagnostics::sanitized(fields);
        // When sanitizing leaves no fields, the whole record is skipped, so no entry appears with
        // only a peer and a generation.
        if (kept.empty()) return;
        write({"agentResolution", std::move(kept)}, peerFor(host), generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordSignalLifecycle(SignalLifecycleEvent event, std::string_view kind,
                                                        const Generation& generation,
                                                        SignalLifecycleDirection direction,
                                                        std::optional<double> elapsedMilliseconds,
                                                        std::optional<std::int64_t> queueDepth,
                                                        std::optional<std::string_view> reason,
                                                        std::optional<core::Uuid> signalID) noexcept {
    try {
        // Checked before the budget is touched, so a kind that is not allowed uses up no count and
        // cannot push another key out of the budget.
        if (!RemoteDiagnosticExport::allowsValue("signalType", kind)) return;
        const std::string_view eventText = toWireText(event);
        const std::string_view directionText = toWireText(direction);
        // The two directions have separate budgets: generation "g1" counts under "g1/host" and
        // "g1/controller". The count is spent here and is not given back if the write below fails.
        const auto count = signalBudget_.admit(generation.rawValue + "/" + std::string(directionText), kind, eventText);
        if (!count) return;

        // signalCount is the running count including skipped events, so a reader can see the
        // sampling: a candidate record with count 4 is followed by one with count 8.
        Fields fields{{"signalEvent", std::string(eventText)},
                      {"signalType", std::string(kind)},
                      {"signalDirection", std::string(directionText)},
                      {"signalCount", decimal(*count)}};
        // Written so that a NaN fails the range test.
        if (elapsedMilliseconds && *elapsedMilliseconds >= 0 && *elapsedMilliseconds <= kMaximumSignalElapsedMs)
            fields.emplace("signalElapsedMs", core::shortestDecimal(*elapsedMilliseconds));
        // An optional value that is out of range is dropped on its own; the record is still
        // written without it. The same holds for a reason that is not on the allowed list.
        if (queueDepth && *queueDepth >= 0 && *queueDepth <= kMaximumSignalQueueDepth)
            fields.emplace("signalQueueDepth", decimal(*queueDepth));
        if (signalID) fields.emplace("signalID", signalID->lowerText());
        if (reason && RemoteDiagnosticExport::allowsValue("signalReason", *reason))
            fields.emplace("signalReason", std::string(*reason));
        const std::string& peer =
            direction == SignalLifecycleDirection::host ? capturePeerID_ : controllerPeer_;
        write({"connection", std::move(fields)}, peer, generation);
    } catch (...) {
    }
}

// Uses the same record name as recordHostConnection; the peer shows which side wrote it.
void WebRTCConnectionDiagnostics::recordConnectionTiming(const Fields& fields, const Generation& generation) noexcept {
    try {
        write({"connection", fields}, controllerPeer_, generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordPresentationProgress(const Fields& fields,
                                                             const Generation& generation) noexcept {
    try {
        write({"presentation", fields}, controllerPeer_, generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordPresentationState(PresentationState state, const Generation& generation,
                                                          std::uint64_t acceptedVersion,
                                                          std::uint64_t presentedVersion,
                                                          bool transportReady) noexcept {
    try {
        // Field values are text, so the flag is spelled out. The versions use std::to_string
        // directly because decimal() takes a signed value and would show very large unsigned
        // versions as negative.
        write({"presentation",
               {{"state", std::string(toWireText(state))},
                {"acceptedVersion", std::to_string(acceptedVersion)},
                {"presentedVersion", std::to_string(presentedVersion)},
                {"transportReady", transportReady ? "true" : "false"}}},
              controllerPeer_, generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordStartupStage(std::string_view stage, std::int64_t elapsedMilliseconds,
                                                     const Generation& generation) noexcept {
    try {
        write({"controllerStartup",
               {{"stage", firstCharacters(stage, kStartupStageCharacters)},
                {"elapsedMs", decimal(elapsedMilliseconds)}}},
              controllerPeer_, generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordSignalStartupProbe(double elapsedMilliseconds,
                                                           const Generation& generation) noexcept {
    try {
        write({"connection", {{"startupPingMs", core::shortestDecimal(elapsedMilliseconds)}}}, controllerPeer_,
              generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordCandidateSent(const protocol::RemoteICECandidate& candidate,
                                                      const Generation& generation) noexcept {
    try {
        const auto record = WebRTCIceDiagnostics::candidate(candidate.candidate, "localSignalSent");
        // An empty result means the candidate text gave no record, and nothing is journalled for
        // it.
        if (!record) return;
        write(*record, controllerPeer_, generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordPublicProbeWindow(const Generation& generation) noexcept {
    try {
        write({"publicProbeWindow", {{"seconds", "12"}}}, controllerPeer_, generation);
    } catch (...) {
    }
}

// The one recorder that looks at the result of write(). The flag stays false both when the append
// reports failure and when an exception cuts it short, so either case leaves a trace line.
void WebRTCConnectionDiagnostics::recordTimeout(Timeout timeout, const Generation& generation) noexcept {
    bool written = false;
    try {
        written = write({"controllerTimeout", {{"stage", std::string(toWireText(timeout))}}}, controllerPeer_,
                        generation);
    } catch (...) {
    }
    // Can stand outside the try because WebRTCDiag::write is itself noexcept.
    if (!written) trace_.write("ice diagnostic write failed");
}

// Does not go through signalBudget_, so repeated drops are not thinned out as "dropped" events in
// recordSignalLifecycle are.
void WebRTCConnectionDiagnostics::recordSignalDrop(std::string_view reason, const Generation& generation) noexcept {
    try {
        write({"signalDrop", {{"reason", std::string(reason)}}}, controllerPeer_, generation);
    } catch (...) {
    }
}

void WebRTCConnectionDiagnostics::recordRejectedTransition(const protocol::RemoteControllerState& state,
                                                           const protocol::RemoteControllerEvent& event,
                                                           const Generation& generation) noexcept {
    try {
        // caseNameOf strips the payloads, so only the bare state and event names reach the
        // journal.
        write({"controllerTransitionRejected",
               {{"state", caseNameOf(state.caseName())}, {"event", caseNameOf(event.caseName())}}},
              controllerPeer_, generation);
        // A second record, attempted even if the first append returned false, but skipped if the
        // first one threw.
        write({"connection", {{"errorCode", "10001"}}}, controllerPeer_, generation);
    } catch (...) {
    }
}

}  // namespace lumorra::webrtc
