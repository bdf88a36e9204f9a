/*
 * Pins the wire form of a diagnostic event: its raw values, its duration buckets and its time,
 * which is cut to a whole minute. Encoding is lossy on purpose in these tests, so a decoded event
 * is compared with a rounded copy and not with the one that was encoded. Decoding is strict, and
 * two kinds of error are told apart: JsonReadError for a field that is missing or has an unknown
 * raw value, and MacFeedbackValidationError for a time in the wrong form.
 */
#include "LumorraMacKit/feedback/MacFeedbackDiagnosticEvent.h"

#include "LumorraCore/json/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace lumorra::mackit;
using namespace std::chrono;
using lumorra::core::JsonReadError;
using Bucket = MacFeedbackDurationBucket;

namespace {

// Insertion into the set fails on a repeated raw value, which shows up two cases sharing one text.
// The set keeps views and not copies, so rawValue must return text that outlives the loop.
template <class E>
void expectRawValuesDistinctAndReadBack() {
    std::set<std::string_view> seen;
    for (const E value : allCases<E>()) {
        EXPECT_TRUE(seen.insert(rawValue(value)).second) << rawValue(value);
        EXPECT_EQ(fromRawValue<E>(rawValue(value)), value) << rawValue(value);
    }
}

// A whole minute, 12:34:00, so rounding down leaves it unchanged.
const lumorra::core::WallPoint noon = sys_days(2024y / March / 5) + 12h + 34min;

// Holds the same values as the event in the encoding test, which lets the two be compared whole.
// Other tests spoil one field at a time.
nlohmann::json eventJson(std::string occurredAt) {
    return {{"category", "remote_session"},
            {"code", "remote_session_closed"},
            {"outcome", "success"},
            {"occurredAt", std::move(occurredAt)},
            {"duration", "10_30s"}};
}

}  // namespace

TEST(MacFeedbackDurationBucketing, EachBoundBelongsToTheHigherBucket) {
    const double inf = std::numeric_limits<double>::infinity();
    // Bounds are inclusive below: 0.0999 is under 100 ms while 0.1 already opens the next bucket.
    // Negative zero compares equal to zero and so counts as a duration, but -0.001, both
    // infinities and NaN have no bucket and give unknown.
    const std::pair<double, Bucket> cases[] = {
        {0, Bucket::under100Milliseconds},      {-0.0, Bucket::under100Milliseconds},
        {0.0999, Bucket::under100Milliseconds}, {0.1, Bucket::milliseconds100To500},
        {0.5, Bucket::milliseconds500To2Seconds}, {1.999, Bucket::milliseconds500To2Seconds},
        {2, Bucket::seconds2To10},              {10, Bucket::seconds10To30},
        {29.999, Bucket::seconds10To30},        {30, Bucket::over30Seconds},
        {1e9, Bucket::over30Seconds},           {-0.001, Bucket::unknown},
        {inf, Bucket::unknown},                 {-inf, Bucket::unknown},
        {std::nan(""), Bucket::unknown},
    };
    for (const auto& [seconds, bucket] : cases) {
        EXPECT_EQ(MacFeedbackDurationBucketing::bucket(seconds), bucket) << seconds;
    }
}

TEST(MacFeedbackDiagnosticEvent, RawValuesAreFixedAndDistinct) {
    expectRawValuesDistinctAndReadBack<MacFeedbackDiagnosticEventCategory>();
    expectRawValuesDistinctAndReadBack<MacFeedbackClientDiagnosticCode>();
    expectRawValuesDistinctAndReadBack<MacFeedbackDiagnosticOutcome>();
    expectRawValuesDistinctAndReadBack<MacFeedbackDurationBucket>();
    // The count and the last case together catch a code that is added or removed without this test
    // being updated.
    EXPECT_EQ(allCases<MacFeedbackClientDiagnosticCode>().size(), 38u);
    EXPECT_EQ(allCases<MacFeedbackClientDiagnosticCode>().back(), MacFeedbackClientDiagnosticCode::feedbackConfirmationUnknown);
    EXPECT_EQ(rawValue(MacFeedbackDiagnosticEventCategory::agentBridgeCloud), "agent_bridge_cloud");
    EXPECT_EQ(rawValue(MacFeedbackClientDiagnosticCode::tunnelPhoneBindingFailed), "tunnel_phone_binding_failed");
    EXPECT_EQ(rawValue(Bucket::milliseconds500To2Seconds), "500ms_2s");
    EXPECT_EQ(fromRawValue<MacFeedbackDiagnosticOutcome>("Success"), std::nullopt);
}

TEST(MacFeedbackDiagnosticEvent, EncodesTheTimeRoundedDownToTheMinuteInUtc) {
    const MacFeedbackDiagnosticEvent event{MacFeedbackDiagnosticEventCategory::remoteSession,
                                           MacFeedbackClientDiagnosticCode::remoteSessionClosed,
                                           MacFeedbackDiagnosticOutcome::success, noon + 56s + 789ms,
                                           Bucket::seconds10To30};
    EXPECT_EQ(event.toJson(), eventJson("2024-03-05T12:34:00.000Z"));

    // The 56.789 seconds are lost in the text, so the round trip can only return 12:34:00.
    MacFeedbackDiagnosticEvent rounded = event;
    rounded.occurredAt = noon;
    EXPECT_EQ(MacFeedbackDiagnosticEvent::fromJson(event.toJson()), rounded);
    // Half a minute before the epoch is -30 s. Truncating towards zero would give
    // 1970-01-01T00:00, so this needs a true floor.
    EXPECT_EQ(MacFeedbackDiagnosticEvent::minuteText(sys_days(1969y / December / 31) + 23h + 59min + 30s),
              "1969-12-31T23:59:00.000Z");
}

TEST(MacFeedbackDiagnosticEvent, DecodesOnlyAWholeUtcMinuteInExactlyTheWrittenForm) {
    // 2024 is a leap year, so this day exists; the same day in 2023 is among the refused texts
    // below.
    EXPECT_EQ(MacFeedbackDiagnosticEvent::fromJson(eventJson("2024-02-29T23:59:00.000Z")).occurredAt,
              sys_days(2024y / February / 29) + 23h + 59min);
    for (const char* text : {
             "2024-03-05T12:34:30.000Z",       // seconds
             "2024-03-05T12:34:00Z",           // no milliseconds
             "2024-03-05T12:34:00.000+00:00",  // an offset for the zone
             "2024-03-05T12:34:00.001Z",
             "2024-13-05T12:34:00.000Z",  // month 13
             "2023-02-29T12:34:00.000Z",  // no such day
             "2024-04-31T12:34:00.000Z",
             "2024-03-05T24:00:00.000Z",
             "2024-03-05T12:60:00.000Z",
             "2024-03-05t12:34:00.000z",
             " 2024-03-05T12:34:00.000Z",
             "2024-3-05T12:34:00.000Z",
             "",
         }) {
        try {
            MacFeedbackDiagnosticEvent::fromJson(eventJson(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const MacFeedbackValidationError& error) {
            EXPECT_EQ(error.kind(), MacFeedbackValidationError::Kind::invalidRequest) << text;
        }
    }
}

TEST(MacFeedbackDiagnosticEvent, AnUnknownRawValueIsTheDecodersOwnErrorAndComesFirst) {
    for (const char* key : {"category", "code", "outcome", "duration"}) {
        // The time is invalid as well, so a JsonReadError proves that the spoiled field is
        // reported before the time is validated.
        nlohmann::json value = eventJson("not a time");
        value[key] = "nope";
        EXPECT_THROW(MacFeedbackDiagnosticEvent::fromJson(value), JsonReadError) << key;
        value.erase(key);
        EXPECT_THROW(MacFeedbackDiagnosticEvent::fromJson(value), JsonReadError) << key;
    }
    // An absent time is a decoding error, unlike an empty one, which is refused as an invalid
    // request.
    nlohmann::json missingTime = eventJson("");
    missingTime.erase("occurredAt");
    EXPECT_THROW(MacFeedbackDiagnosticEvent::fromJson(missingTime), JsonReadError);
}
