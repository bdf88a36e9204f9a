#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/errors/CaseError.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// Every enumeration here has a raw value per case (rawValue, fromRawValue) and lists its cases in their
// declared order (allCases).

enum class MacFeedbackDiagnosticEventCategory {
    auth,
    remoteEnrollment,
    remotePresence,
    remoteSession,
    agentBridgeLocal,
    agentBridgeCloud,
    tunnel,
    feedbackSubmit,
};

enum class MacFeedbackClientDiagnosticCode {
    operationSucceeded,
    operationCancelled,
    unknownError,
    authSignedOut,
    authTokenExpired,
    authRefreshFailed,
    authAccountInactive,
    remoteEnrollmentPending,
    remotePermissionsMissing,
    remoteEnrollmentFailed,
    remoteAccessRevoked,
    remotePresenceUnreachable,
    remotePresenceStale,
    remotePresenceReconnecting,
    remoteSessionConnectFailed,
    remoteSessionInterrupted,
    remoteSessionClosed,
    bridgeNotInstalled,
    bridgeInstalling,
    bridgeProcessOffline,
    bridgeNeedsRepair,
    bridgeSnapshotStale,
    bridgePendingTakeover,
    bridgeConnectedElsewhere,
    bridgeCloudUnreachable,
    bridgeBindingRejected,
    tunnelDisconnected,
    tunnelConnecting,
    tunnelLocalInstallFailed,
    tunnelLocalChannelFailed,
    tunnelCloudRelayFailed,
    tunnelPhoneBindingFailed,
    tunnelSnapshotStale,
    feedbackNetworkUnavailable,
    feedbackUnauthorized,
    feedbackRateLimited,
    feedbackServerUnavailable,
    feedbackConfirmationUnknown,
};

enum class MacFeedbackDiagnosticOutcome { success, failure, cancelled, unknown };

enum class MacFeedbackDurationBucket {
    under100Milliseconds,
    milliseconds100To500,
    milliseconds500To2Seconds,
    seconds2To10,
    seconds10To30,
    over30Seconds,
    unknown,
};

std::string_view rawValue(MacFeedbackDiagnosticEventCategory value) noexcept;
std::string_view rawValue(MacFeedbackClientDiagnosticCode value) noexcept;
std::string_view rawValue(MacFeedbackDiagnosticOutcome value) noexcept;
std::string_view rawValue(MacFeedbackDurationBucket value) noexcept;

// Defined for the four enumerations above.
template <class E>
std::optional<E> fromRawValue(std::string_view text) noexcept;
template <class E>
std::vector<E> allCases();

struct MacFeedbackDurationBucketing {
    // Elapsed seconds to their bucket; each bound belongs to the higher bucket, and anything that is not
    // a finite, non-negative duration is `unknown` (negative zero counts as zero).
    static MacFeedbackDurationBucket bucket(double seconds) noexcept;
};

enum class MacFeedbackValidationErrorKind { payloadTooLarge, forbiddenPayload, invalidRequest };

class MacFeedbackValidationError : public core::CaseError<MacFeedbackValidationError, MacFeedbackValidationErrorKind> {
public:
    using Kind = MacFeedbackValidationErrorKind;
    static constexpr std::string_view kTypeName = "MacFeedbackValidationError";
    static std::string_view caseName(Kind kind) noexcept;

    MacFeedbackValidationError(Kind kind, std::string detail) : CaseError(kind, std::move(detail)) {}
};

// The outcome of one operation that matters for support: fixed codes, a duration bucket and a time
// rounded down to the minute, so an event carries nothing personal and no precise timing.
struct MacFeedbackDiagnosticEvent {
    MacFeedbackDiagnosticEventCategory category = MacFeedbackDiagnosticEventCategory::auth;
    MacFeedbackClientDiagnosticCode code = MacFeedbackClientDiagnosticCode::unknownError;
    MacFeedbackDiagnosticOutcome outcome = MacFeedbackDiagnosticOutcome::unknown;
    core::WallPoint occurredAt;
    MacFeedbackDurationBucket duration = MacFeedbackDurationBucket::unknown;
    bool operator==(const MacFeedbackDiagnosticEvent&) const = default;

    // {"category", "code", "outcome", "occurredAt", "duration"}: raw values, and the time rounded down
    // to the minute as "YYYY-MM-DDTHH:MM:00.000Z" (UTC).
    nlohmann::json toJson() const;
    // Reads "category", "code", "outcome" and "duration" (core::JsonReadError for a missing member or an
    // unknown raw value), then "occurredAt", which must be a whole UTC minute in exactly the written
    // form (MacFeedbackValidationError invalidRequest otherwise).
    static MacFeedbackDiagnosticEvent fromJson(const nlohmann::json& value);

    // The text form of `occurredAt` after rounding down; nothing for text that is not exactly one.
    static std::string minuteText(core::WallPoint time);
    static std::optional<core::WallPoint> parseMinuteText(std::string_view text);
};

}  // namespace lumorra::mackit
