#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/session/RemoteControllerEvent.h"
#include "LumorraRemoteProtocol/session/RemoteControllerState.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteWebRTC/diagnostics/InputDiagnosticWriter.h"
#include "LumorraRemoteWebRTC/diagnostics/SignalDiagnosticBudget.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCDiag.h"
#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnosticRecord.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumorra::webrtc {

// The ready-made recorders of connection, signalling, capture, input, presentation and agent-resolution
// records. Each one builds one record (kind and text fields), stamps it with the wall-clock time and the
// uptime of the call and appends it to the journal (whose default file also feeds the upload mirror).
// Recorders never fail their callers and return nothing; a record the journal refuses is lost. They may
// be called from any thread: all but input progress write on the caller's thread.
class WebRTCConnectionDiagnostics {
public:
    using Fields = std::map<std::string, std::string>;
    using Generation = protocol::RemoteConnectionGeneration;

    enum class SignalFailurePhase { read, write, ping, unknown };
    enum class PresentationState { paused, resumed };
    enum class Timeout { transportConnect, connectionDeadline, signalWrite };
    enum class SignalLifecycleEvent { queued, sent, received, handled, dropped, deferred, applyFailed };
    enum class SignalLifecycleDirection { controller, host };

    static constexpr std::string_view kControllerPeer = "controller";
    static constexpr std::size_t kStartupStageCharacters = 64;
    static constexpr double kMaximumSignalElapsedMs = 600'000;
    static constexpr std::int64_t kMaximumSignalQueueDepth = 128;

    // Records go to a journal on `journalURL`, input progress through a writer on `executor`; a
    // refused timeout record is traced through `trace`. A fresh capture peer id is made here. The clock
    // and the trace writer must outlive this object and its queued writes.
    WebRTCConnectionDiagnostics(std::filesystem::path journalURL, const core::Clock& clock,
                                core::asio::any_io_executor executor, const WebRTCDiag& trace = WebRTCDiag::shared());

    // The process's recorders: the journal's default file, the system clock, a writer thread of their
    // own and one capture peer id. Created on first use and never freed.
    static WebRTCConnectionDiagnostics& shared();

    // An upper-case random UUID: the peer of every record the host writes about itself.
    const std::string& capturePeerID() const noexcept { return capturePeerID_; }
    SignalDiagnosticBudget& signalBudget() noexcept { return signalBudget_; }
    InputDiagnosticWriter& inputWriter() noexcept { return inputWriter_; }

    // Host side.
    void recordHostConnection(const Fields& fields, const Generation& generation) noexcept;
    void recordHostAnswerApplied(double elapsedMilliseconds, const Generation& generation) noexcept;
    void recordCaptureStage(std::string_view stage, std::int64_t elapsedMilliseconds,
                            const Generation& generation) noexcept;
    void recordCapture(bool interrupted, std::int64_t attempt, const Generation& generation) noexcept;
    void recordSignalingFailure(const std::exception& error, const Generation& generation, SignalFailurePhase phase,
                                std::optional<std::int64_t> closeCode, bool host) noexcept;
    void recordInputProgress(Fields fields, const Generation& generation, bool host) noexcept;
    void recordAgentResolution(const Fields& fields, const Generation& generation, bool host) noexcept;
    void recordSignalLifecycle(SignalLifecycleEvent event, std::string_view kind, const Generation& generation,
                               SignalLifecycleDirection direction, std::optional<double> elapsedMilliseconds,
                               std::optional<std::int64_t> queueDepth, std::optional<std::string_view> reason,
                               std::optional<core::Uuid> signalID) noexcept;

    // Controller side (peer "controller").
    void recordConnectionTiming(const Fields& fields, const Generation& generation) noexcept;
    void recordPresentationProgress(const Fields& fields, const Generation& generation) noexcept;
    void recordPresentationState(PresentationState state, const Generation& generation,
                                 std::uint64_t acceptedVersion, std::uint64_t presentedVersion,
                                 bool transportReady) noexcept;
    void recordStartupStage(std::string_view stage, std::int64_t elapsedMilliseconds,
                            const Generation& generation) noexcept;
    void recordSignalStartupProbe(double elapsedMilliseconds, const Generation& generation) noexcept;
    void recordCandidateSent(const protocol::RemoteICECandidate& candidate, const Generation& generation) noexcept;
    void recordPublicProbeWindow(const Generation& generation) noexcept;
    void recordTimeout(Timeout timeout, const Generation& generation) noexcept;
    void recordSignalDrop(std::string_view reason, const Generation& generation) noexcept;
    void recordRejectedTransition(const protocol::RemoteControllerState& state,
                                  const protocol::RemoteControllerEvent& event,
                                  const Generation& generation) noexcept;

private:
    bool write(const WebRTCIceDiagnosticRecord& record, const std::string& peer, const Generation& generation) const;
    const std::string& peerFor(bool host) const;

    std::filesystem::path journalURL_;
    const core::Clock& clock_;
    const WebRTCDiag& trace_;
    std::string capturePeerID_;
    std::string controllerPeer_{kControllerPeer};
    SignalDiagnosticBudget signalBudget_;
    InputDiagnosticWriter inputWriter_;
};

// The raw values used verbatim in the records; any other text gives nullopt.
std::string_view toWireText(WebRTCConnectionDiagnostics::SignalFailurePhase phase) noexcept;
std::string_view toWireText(WebRTCConnectionDiagnostics::PresentationState state) noexcept;
std::string_view toWireText(WebRTCConnectionDiagnostics::Timeout timeout) noexcept;
std::string_view toWireText(WebRTCConnectionDiagnostics::SignalLifecycleEvent event) noexcept;
std::string_view toWireText(WebRTCConnectionDiagnostics::SignalLifecycleDirection direction) noexcept;
std::optional<WebRTCConnectionDiagnostics::SignalFailurePhase> signalFailurePhaseFromWireText(
    std::string_view text) noexcept;
std::optional<WebRTCConnectionDiagnostics::PresentationState> presentationStateFromWireText(
    std::string_view text) noexcept;
std::optional<WebRTCConnectionDiagnostics::Timeout> timeoutFromWireText(std::string_view text) noexcept;
std::optional<WebRTCConnectionDiagnostics::SignalLifecycleEvent> signalLifecycleEventFromWireText(
    std::string_view text) noexcept;
std::optional<WebRTCConnectionDiagnostics::SignalLifecycleDirection> signalLifecycleDirectionFromWireText(
    std::string_view text) noexcept;

}  // namespace lumorra::webrtc
