/*
 * Turns feedback diagnostic events into JSON and back, using fixed texts for the enum values and
 * times cut to the minute. One table per enum drives both directions: rawValue looks up the text,
 * fromRawValue the enumerator, and allCases lists the entries. fromJson is strict and throws on an
 * unknown text or a time in another form, while toJson drops the seconds, so a round trip keeps
 * only the minute. Durations are stored as coarse buckets, not as measured numbers.
 */
#include "LumorraMacKit/feedback/MacFeedbackDiagnosticEvent.h"

#include "LumorraCore/json/JsonReader.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <utility>

namespace lumorra::mackit {

namespace {

template <class E>
using RawTable = std::span<const std::pair<E, std::string_view>>;

using Category = MacFeedbackDiagnosticEventCategory;
using Code = MacFeedbackClientDiagnosticCode;
using Outcome = MacFeedbackDiagnosticOutcome;
using Bucket = MacFeedbackDurationBucket;

// These texts are what toJson writes and fromJson accepts, so changing one makes events written
// earlier unreadable. The same holds for the three tables below.
constexpr std::pair<Category, std::string_view> kCategories[] = {
    {Category::auth, "auth"},
    {Category::remoteEnrollment, "remote_enrollment"},
    {Category::remotePresence, "remote_presence"},
    {Category::remoteSession, "remote_session"},
    {Category::agentBridgeLocal, "agent_bridge_local"},
    {Category::agentBridgeCloud, "agent_bridge_cloud"},
    {Category::tunnel, "tunnel"},
    {Category::feedbackSubmit, "feedback_submit"},
};

// An enumerator left out of this table would be written as an empty text, which fromJson then
// refuses.
constexpr std::pair<Code, std::string_view> kCodes[] = {
    {Code::operationSucceeded, "operation_succeeded"},
    {Code::operationCancelled, "operation_cancelled"},
    {Code::unknownError, "unknown_error"},
    {Code::authSignedOut, "auth_signed_out"},
    {Code::authTokenExpired, "auth_token_expired"},
    {Code::authRefreshFailed, "auth_refresh_failed"},
    {Code::authAccountInactive, "auth_account_inactive"},
    {Code::remoteEnrollmentPending, "remote_enrollment_pending"},
    {Code::remotePermissionsMissing, "remote_permissions_missing"},
    {Code::remoteEnrollmentFailed, "remote_enrollment_failed"},
    {Code::remoteAccessRevoked, "remote_access_revoked"},
    {Code::remotePresenceUnreachable, "remote_presence_unreachable"},
    {Code::remotePresenceStale, "remote_presence_stale"},
    {Code::remotePresenceReconnecting, "remote_presence_reconnecting"},
    {Code::remoteSessionConnectFailed, "remote_session_connect_failed"},
    {Code::remoteSessionInterrupted, "remote_session_interrupted"},
    {Code::remoteSessionClosed, "remote_session_closed"},
    {Code::bridgeNotInstalled, "bridge_not_installed"},
    {Code::bridgeInstalling, "bridge_installing"},
    {Code::bridgeProcessOffline, "bridge_process_offline"},
    {Code::bridgeNeedsRepair, "bridge_needs_repair"},
    {Code::bridgeSnapshotStale, "bridge_snapshot_stale"},
    {Code::bridgePendingTakeover, "bridge_pending_takeover"},
    {Code::bridgeConnectedElsewhere, "bridge_connected_elsewhere"},
    {Code::bridgeCloudUnreachable, "bridge_cloud_unreachable"},
    {Code::bridgeBindingRejected, "bridge_binding_rejected"},
    {Code::tunnelDisconnected, "tunnel_disconnected"},
    {Code::tunnelConnecting, "tunnel_connecting"},
    {Code::tunnelLocalInstallFailed, "tunnel_local_install_failed"},
    {Code::tunnelLocalChannelFailed, "tunnel_local_channel_failed"},
    {Code::tunnelCloudRelayFailed, "tunnel_cloud_relay_failed"},
    {Code::tunnelPhoneBindingFailed, "tunnel_phone_binding_failed"},
    {Code::tunnelSnapshotStale, "tunnel_snapshot_stale"},
    {Code::feedbackNetworkUnavailable, "feedback_network_unavailable"},
    {Code::feedbackUnauthorized, "feedback_unauthorized"},
    {Code::feedbackRateLimited, "feedback_rate_limited"},
    {Code::feedbackServerUnavailable, "feedback_server_unavailable"},
    {Code::feedbackConfirmationUnknown, "feedback_confirmation_unknown"},
};

constexpr std::pair<Outcome, std::string_view> kOutcomes[] = {
    {Outcome::success, "success"},
    {Outcome::failure, "failure"},
    {Outcome::cancelled, "cancelled"},
    {Outcome::unknown, "unknown"},
};

// The texts name ranges whose limits are set in MacFeedbackDurationBucketing::bucket; the two must
// be changed together.
constexpr std::pair<Bucket, std::string_view> kBuckets[] = {
    {Bucket::under100Milliseconds, "under_100ms"},
    {Bucket::milliseconds100To500, "100_500ms"},
    {Bucket::milliseconds500To2Seconds, "500ms_2s"},
    {Bucket::seconds2To10, "2_10s"},
    {Bucket::seconds10To30, "10_30s"},
    {Bucket::over30Seconds, "over_30s"},
    {Bucket::unknown, "unknown"},
};

// Declared without a body, so using an enum that has no specialization below fails at link time
// instead of yielding an empty table.
template <class E>
RawTable<E> tableOf();
template <>
RawTable<Category> tableOf<Category>() { return kCategories; }
template <>
RawTable<Code> tableOf<Code>() { return kCodes; }
template <>
RawTable<Outcome> tableOf<Outcome>() { return kOutcomes; }
template <>
RawTable<Bucket> tableOf<Bucket>() { return kBuckets; }

// Returns an empty view for a value missing from the table, since a noexcept function cannot
// report it by throwing.
template <class E>
std::string_view rawOf(E value) noexcept {
    for (const auto& [item, text] : tableOf<E>()) {
        if (item == value) return text;
    }
    return {};
}

template <class E>
E readRaw(const core::JsonReader& object, std::string_view key) {
    const core::JsonReader member = object.field(key);
    const std::optional<E> value = fromRawValue<E>(member.read<std::string>());
    // Passes the member's own coding path, so the error points at the field and not at the whole
    // event.
    if (!value) throw core::JsonReadError(core::JsonReadError::Kind::dataCorrupted, member.codingPath(), "not a raw value");
    return *value;
}

// Accepts ASCII digits only and does not depend on the locale, unlike std::isdigit, which is also
// undefined for negative char values.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view rawValue(Category value) noexcept { return rawOf(value); }
std::string_view rawValue(Code value) noexcept { return rawOf(value); }
std::string_view rawValue(Outcome value) noexcept { return rawOf(value); }
std::string_view rawValue(Bucket value) noexcept { return rawOf(value); }

// Matches the exact text, including case: "success" is found, "Success" gives nullopt.
template <class E>
std::optional<E> fromRawValue(std::string_view text) noexcept {
    for (const auto& [item, raw] : tableOf<E>()) {
        if (raw == text) return item;
    }
    return std::nullopt;
}

// The order is that of the table, so moving table rows changes what callers see.
template <class E>
std::vector<E> allCases() {
    std::vector<E> cases;
    for (const auto& entry : tableOf<E>()) cases.push_back(entry.first);
    return cases;
}

// The template bodies and tables exist only in this source file, so other files can link only
// against the instantiations listed here. A new enum needs a table, a tableOf specialization and
// its own two lines.
template std::optional<Category> fromRawValue<Category>(std::string_view) noexcept;
template std::optional<Code> fromRawValue<Code>(std::string_view) noexcept;
template std::optional<Outcome> fromRawValue<Outcome>(std::string_view) noexcept;
template std::optional<Bucket> fromRawValue<Bucket>(std::string_view) noexcept;
template std::vector<Category> allCases<Category>();
template std::vector<Code> allCases<Code>();
template std::vector<Outcome> allCases<Outcome>();
template std::vector<Bucket> allCases<Bucket>();

MacFeedbackDurationBucket MacFeedbackDurationBucketing::bucket(double seconds) noexcept {
    // NaN compares false with every limit, so without this check it would end up in the bucket for
    // over 30 seconds.
    if (!std::isfinite(seconds) || seconds < 0) return Bucket::unknown;
    // Each limit belongs to the bucket above it: 0.1 falls in 100 to 500 milliseconds, and exactly
    // 30 in over 30 seconds.
    if (seconds < 0.1) return Bucket::under100Milliseconds;
    if (seconds < 0.5) return Bucket::milliseconds100To500;
    if (seconds < 2) return Bucket::milliseconds500To2Seconds;
    if (seconds < 10) return Bucket::seconds2To10;
    if (seconds < 30) return Bucket::seconds10To30;
    return Bucket::over30Seconds;
}

std::string_view MacFeedbackValidationError::caseName(Kind kind) noexcept {
    switch (kind) {
        case Kind::payloadTooLarge: return "payloadTooLarge";
        case Kind::forbiddenPayload: return "forbiddenPayload";
        case Kind::invalidRequest: return "invalidRequest";
    }
    return "unknown";
}

std::string MacFeedbackDiagnosticEvent::minuteText(core::WallPoint time) {
    using namespace std::chrono;
    // Rounds towards the past, also before 1970: 12:34:56 becomes 12:34, and one second before the
    // epoch becomes 23:59 on 31 December 1969.
    const auto minute = floor<minutes>(time);
    const auto day = floor<days>(minute);
    const year_month_day date{day};
    // Subtracting the start of the day leaves a span from 0 up to 23 hours 59 minutes, so the
    // clock fields stay in range.
    const hh_mm_ss<minutes> clock{minute - day};
    std::array<char, 40> text{};
    // Seconds and milliseconds are literal zeros. A four-digit year gives 24 characters, well
    // within the buffer.
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:00.000Z", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()));
    return text.data();
}

std::optional<core::WallPoint> MacFeedbackDiagnosticEvent::parseMinuteText(std::string_view text) {
    using namespace std::chrono;
    // ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:00\.000Z$
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:00.000Z";
    // The equal length makes every index used below valid.
    if (text.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A 'd' in the shape stands for any digit; other characters must match exactly, which also
        // forces the seconds to zero.
        if (shape[i] == 'd' ? !isDigit(text[i]) : text[i] != shape[i]) return std::nullopt;
    }
    // Relies on the shape check, as it does not test for digits itself. For
    // 2024-03-09T17:05:00.000Z, number(11, 2) reads 1 and 7 and gives 17.
    const auto number = [text](std::size_t at, std::size_t count) {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    const year_month_day date{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                              day(static_cast<unsigned>(number(8, 2)))};
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    // The shape still lets through impossible values such as 2023-02-30 or 24:00. They must be
    // refused before the conversion, where sys_days would turn that date into 2 March.
    if (!date.ok() || hour > 23 || minute > 59) return std::nullopt;
    const core::WallPoint time = sys_days(date) + hours(hour) + minutes(minute);
    // Formatting again must give the same text (a whole minute in exactly this form).
    if (minuteText(time) != text) return std::nullopt;
    return time;
}

nlohmann::json MacFeedbackDiagnosticEvent::toJson() const {
    return {{"category", rawValue(category)},
            {"code", rawValue(code)},
            {"outcome", rawValue(outcome)},
            {"occurredAt", minuteText(occurredAt)},
            {"duration", rawValue(duration)}};
}

// Throws JsonReadError for an unknown enum text but MacFeedbackValidationError for a malformed
// time, so callers have to expect both. No partly filled event is ever returned.
MacFeedbackDiagnosticEvent MacFeedbackDiagnosticEvent::fromJson(const nlohmann::json& value) {
    const core::JsonReader object = core::JsonReader(value).object();
    MacFeedbackDiagnosticEvent event;
    event.category = readRaw<Category>(object, "category");
    event.code = readRaw<Code>(object, "code");
    event.outcome = readRaw<Outcome>(object, "outcome");
    event.duration = readRaw<Bucket>(object, "duration");
    const std::string occurredAt = object.required<std::string>("occurredAt");
    const std::optional<core::WallPoint> time = parseMinuteText(occurredAt);
    if (!time) throw MacFeedbackValidationError(MacFeedbackValidationError::Kind::invalidRequest, "occurredAt");
    event.occurredAt = *time;
    return event;
}

}  // namespace lumorra::mackit
