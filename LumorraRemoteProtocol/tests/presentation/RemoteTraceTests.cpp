/*
 * Checks how metric samples are reduced to a summary and how summaries and trace events travel
 * through JSON. Summaries are computed from samples by RemoteMetricSummary::of, while reading one
 * from JSON takes the stored numbers as they are. Round trips go through readBack, and failures
 * are compared by the code that thrownCode yields.
 */
#include "LumorraRemoteProtocol/presentation/RemoteMetricSummary.h"
#include "LumorraRemoteProtocol/presentation/RemoteTraceError.h"
#include "LumorraRemoteProtocol/presentation/RemoteTraceEvent.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace lumorra::protocol {
namespace {

using testing::readBack;
using testing::readJson;
using testing::thrownCode;

// The percentile is the sample at rank ceil(p * n) of the sorted series, with no interpolation.
// For ten samples p50 is rank 5, while p95 (9.5) and p99 (9.9) both round up to rank 10.
TEST(RemoteMetricSummaryTest, NearestRank) {
    struct Case {
        std::vector<double> samples;
        RemoteMetricSummary expected;
    };
    std::vector<double> hundred(100);
    std::iota(hundred.begin(), hundred.end(), 1.0);
    // Shuffled so that the result can't depend on the samples arriving in order; the fixed seed
    // gives the engine the same sequence in each run.
    std::shuffle(hundred.begin(), hundred.end(), std::mt19937(7));
    std::vector<double> ten(10);
    std::iota(ten.begin(), ten.end(), 1.0);
    // The expected values are count, p50, p95, p99 and maximum. In the last row the sorted series
    // is -2, -1.5, 0, 0: rank 2 gives -1.5 and rank ceil(3.8) = 4 gives 0.
    const Case cases[] = {
        {{7.0}, {1, 7, 7, 7, 7}},
        {hundred, {100, 50, 95, 99, 100}},
        {ten, {10, 5, 10, 10, 10}},
        {{3, 1, 2}, {3, 2, 3, 3, 3}},
        {{0, -2, -1.5, 0}, {4, -1.5, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteMetricSummary::of(c.samples), c.expected) << c.samples.size();
}

TEST(RemoteMetricSummaryTest, RefusesEmptyAndNonFiniteSeries) {
    EXPECT_EQ(thrownCode([] { RemoteMetricSummary::of({}); }), "no_metric_samples");
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        // The bad value sits between finite ones, so a check of the first or last sample alone
        // would miss it.
        const std::vector<double> samples{1, bad, 3};
        EXPECT_EQ(thrownCode([&] { RemoteMetricSummary::of(samples); }), "non_finite_metric_sample");
    }
    EXPECT_EQ(RemoteTraceError::noSamples(), RemoteTraceError::noSamples());
    EXPECT_FALSE(RemoteTraceError::noSamples() == RemoteTraceError::nonFiniteSample());
}

TEST(RemoteMetricSummaryTest, JsonIsReadWithoutRecomputing) {
    // No series could give a p50 of 9 with a maximum of 0, so equality here shows that reading
    // neither recomputes nor reorders the values.
    const auto summary = readJson<RemoteMetricSummary>(R"({"count":2,"p50":9,"p95":1,"p99":1.5,"maximum":0})");
    EXPECT_EQ(summary, (RemoteMetricSummary{2, 9, 1, 1.5, 0}));
    EXPECT_EQ(readBack(summary), summary);
    // maximum is missing, and it has no default: reading must throw.
    EXPECT_FALSE(thrownCode([] { readJson<RemoteMetricSummary>(R"({"count":2,"p50":9,"p95":1,"p99":1})"); }).empty());
}

TEST(RemoteTraceEventTest, OptionalNumbersAreLeftOutButAttributesAreAlwaysWritten) {
    const RemoteTraceEvent bare{"trace-1", 3, RemoteTraceStage::inputSent(), 123456789, {}, {}, {}};
    const nlohmann::json json = bare.toJson();
    // The whole object is compared, so an unset number written as null would fail just as a
    // missing attributes object would.
    EXPECT_EQ(json, nlohmann::json::parse(
                        R"({"traceId":"trace-1","sequence":3,"stage":"input.sent","monotonicNs":123456789,"attributes":{}})"));
    EXPECT_EQ(readBack(bare), bare);

    // UINT64_MAX has to survive the round trip exactly, which it would not if the sequence passed
    // through a double.
    const RemoteTraceEvent full{"trace-2",   UINT64_MAX, RemoteTraceStage("audio.played"), 5, 9, 11,
                                {{"codec", "h264"}, {"display", "2"}}};
    EXPECT_EQ(full.toJson()["stage"], "audio.played");
    EXPECT_EQ(full.toJson()["attributes"]["codec"], "h264");
    EXPECT_EQ(readBack(full), full);
}

TEST(RemoteTraceEventTest, ReadingRequiresEveryKeyButTheTwoNumbers) {
    const char* base = R"({"traceId":"t","sequence":1,"stage":"frame.encoded","monotonicNs":2,"attributes":{"a":"b"}})";
    const auto event = readJson<RemoteTraceEvent>(base);
    EXPECT_EQ(event.stage, RemoteTraceStage::encodedFrame());
    EXPECT_FALSE(event.frameId);
    EXPECT_EQ(event.attributes.at("a"), "b");
    for (const char* key : {"traceId", "sequence", "stage", "monotonicNs", "attributes"}) {
        // Parsed afresh for each key, so that exactly one key is missing each time.
        nlohmann::json json = nlohmann::json::parse(base);
        json.erase(key);
        EXPECT_FALSE(thrownCode([&] { RemoteTraceEvent::fromJson(core::JsonReader(json)); }).empty()) << key;
    }
}

}  // namespace
}  // namespace lumorra::protocol
