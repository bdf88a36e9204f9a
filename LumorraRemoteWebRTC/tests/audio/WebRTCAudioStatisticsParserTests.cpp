/*
 * Checks how raw statistics reports become per-tick audio figures, how those figures are written
 * out, and when a silent inbound transport asks for recovery. The parser keeps the previous audio
 * statistics and subtracts them from the current ones, so the tests parse at least twice wherever
 * they expect a delta. The silence policy also carries state between ticks, which is why its test
 * is one long sequence and not a table.
 */
#include "LumorraRemoteWebRTC/audio/WebRTCAudioStatisticsParser.h"
#include "LumorraRemoteWebRTC/audio/WebRTCInboundSilencePolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using Report = std::vector<WebRTCStatistic>;

// The id is a parameter because the parser matches statistics by id between ticks; a different id
// stands for a new stream with nothing to subtract from.
WebRTCStatistic outbound(double packets, double bytes, std::string id = "OA1") {
    return {std::move(id), "outbound-rtp", 0, {{"kind", "audio"}, {"packetsSent", packets}, {"bytesSent", bytes}}};
}

WebRTCStatistic inbound(double packets, double bytes, double samples, double concealed, double level,
                        std::string id = "IA1") {
    return {std::move(id), "inbound-rtp", 0,
            {{"kind", "audio"},
             {"packetsReceived", packets},
             {"bytesReceived", bytes},
             {"totalSamplesReceived", samples},
             {"concealedSamples", concealed},
             {"audioLevel", level}}};
}

TEST(WebRTCAudioStatisticsParser, FormsDeltasOnlyAgainstThePreviousStatisticOfTheSameId) {
    WebRTCAudioStatisticsParser parser;
    const WebRTCAudioEvidence capture{48'000, 12'000};
    const WebRTCAudioEvidence playout{9'600, 0};
    // Comes first in the report with a far larger packet count, so picking a statistic by its type
    // alone would give visibly wrong deltas.
    const WebRTCStatistic video{"OV1", "outbound-rtp", 0, {{"kind", "video"}, {"packetsSent", 5000.0}}};

    // First tick after a reset: no deltas, but the level and the evidence.
    auto first = parser.parse(Report{video, outbound(100, 10'000), inbound(40, 4'000, 960, 0, 0.25)}, capture, playout);
    EXPECT_EQ(first, (WebRTCAudioStatisticsSample{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                  std::nullopt, 0.25, capture, playout}));

    // The empty evidence arguments show that capture and playout belong to a single tick: they are
    // passed through and not remembered from the first call.
    auto second = parser.parse(Report{video, outbound(150, 15'000.5), inbound(90, 9'000, 1'920, 2.5, 0.5)}, {}, {});
    EXPECT_EQ(second.packetsSentDelta, 50);
    EXPECT_EQ(second.bytesSentDelta, 5'001);  // 5000.5 rounds away from zero
    EXPECT_EQ(second.packetsReceivedDelta, 50);
    EXPECT_EQ(second.bytesReceivedDelta, 5'000);
    EXPECT_EQ(second.samplesReceivedDelta, 960);
    EXPECT_EQ(second.concealedSamplesDelta, 3);  // 2.5 gives 3
    EXPECT_EQ(second.capture, std::nullopt);

    // A new outbound stream: no outbound deltas for one tick; the inbound ones go on.
    auto renamed = parser.parse(Report{outbound(10, 1'000, "OA2"), inbound(100, 9'500, 2'880, 2.5, 0.5)}, {}, {});
    EXPECT_EQ(renamed.packetsSentDelta, std::nullopt);
    EXPECT_EQ(renamed.bytesSentDelta, std::nullopt);
    EXPECT_EQ(renamed.packetsReceivedDelta, 10);
    // This report has no inbound statistic, which clears the remembered one as well as the current
    // figures. An inbound stream that returns later therefore gets no deltas on its first tick,
    // even under its old id.
    auto after = parser.parse(Report{outbound(20, 2'000, "OA2")}, {}, {});
    EXPECT_EQ(after.packetsSentDelta, 10);
    EXPECT_EQ(after.packetsReceivedDelta, std::nullopt);
    EXPECT_EQ(after.audioLevel, std::nullopt);
    EXPECT_EQ(parser.previousInbound, std::nullopt);
}

TEST(WebRTCAudioStatisticsParser, DropsDeltasOfCountersThatWentBackOrAreNotFiniteNumbers) {
    struct Case {
        const char* name;
        WebRTCStatisticValue before;
        WebRTCStatisticValue now;
        std::optional<std::int64_t> expected;
    };
    // A missing delta and a delta of 0 mean different things: 0 says that both readings were
    // usable and equal. The last row fails because 1e19 is above the largest signed 64-bit value,
    // about 9.22e18, so it cannot be converted.
    const Case cases[] = {
        {"100 to 90 gives none", 100.0, 90.0, std::nullopt},
        {"no change gives 0", 100.0, 100.0, 0},
        {"a text gives none", 100.0, "110", std::nullopt},
        {"a Boolean gives none", true, 110.0, std::nullopt},
        {"infinity gives none", 100.0, std::numeric_limits<double>::infinity(), std::nullopt},
        {"NaN gives none", std::numeric_limits<double>::quiet_NaN(), 110.0, std::nullopt},
        {"a difference past 64 bits gives none", 0.0, 1e19, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebRTCAudioStatisticsParser parser;
        WebRTCStatistic stat{"OA1", "outbound-rtp", 0, {{"mediaType", "audio"}, {"packetsSent", c.before}}};
        // The first parse only stores the starting value; its result holds no delta and is
        // dropped.
        parser.parse(Report{stat}, {}, {});
        // Changes the value inside the same statistic, so the id stays equal and only the counter
        // can decide whether a delta appears.
        stat.values.insert_or_assign("packetsSent", c.now);
        EXPECT_EQ(parser.parse(Report{stat}, {}, {}).packetsSentDelta, c.expected);
    }
}

TEST(WebRTCAudioStatisticsParser, PicksTheAudioStatisticByKindElseMediaType) {
    struct Case {
        const char* name;
        std::map<std::string, WebRTCStatisticValue> kindValues;
        bool audio;
    };
    // An audio mediaType is enough even when kind says video, so a kind that is present but not
    // audio does not end the search.
    const Case cases[] = {
        {"kind audio", {{"kind", "audio"}}, true},
        {"kind video but mediaType audio", {{"kind", "video"}, {"mediaType", "audio"}}, true},
        {"mediaType audio alone", {{"mediaType", "audio"}}, true},
        {"kind video", {{"kind", "video"}}, false},
        {"neither", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebRTCStatistic stat{"IA1", "inbound-rtp", 0, c.kindValues};
        // The level needs no earlier statistic, so a single parse shows whether this one was
        // picked as audio.
        stat.values.insert_or_assign("audioLevel", 0.125);
        WebRTCAudioStatisticsParser parser;
        EXPECT_EQ(parser.parse(Report{stat}, {}, {}).audioLevel, c.audio ? std::optional<double>(0.125) : std::nullopt);
    }
}

TEST(WebRTCAudioStatisticsSample, WritesTheLogSuffixAndTheAudioRecord) {
    struct Case {
        const char* name;
        WebRTCAudioStatisticsSample sample;
        std::string suffix;
        std::map<std::string, std::string> fields;
    };
    using S = WebRTCAudioStatisticsSample;
    // Builds a sample from an empty one, so each case names just the fields it needs and the rest
    // stay absent.
    auto with = [](auto set) {
        S sample;
        set(sample);
        return sample;
    };
    // Within a printed part, absent values appear as question marks, while the record leaves their
    // keys out. A direction with no evidence or counters gets no log part at all, and a level
    // alone does not open the receive part. In the log, a present 0 is still written as 0, as in
    // concealed=0.
    const Case cases[] = {
        {"nothing present", {}, "", {}},
        {"capture evidence only", with([](S& s) { s.capture = WebRTCAudioEvidence{48'000, 12'000}; }),
         " audioTx=?pk captured=48000/12000",
         {{"audioCaptureFrames", "48000"}, {"audioCaptureNonSilentFrames", "12000"}}},
        {"50 packets sent with capture evidence",
         with([](S& s) {
             s.packetsSentDelta = 50;
             s.capture = WebRTCAudioEvidence{48'000, 12'000};
         }),
         " audioTx=50pk captured=48000/12000",
         {{"audioSentPackets", "50"}, {"audioCaptureFrames", "48000"}, {"audioCaptureNonSilentFrames", "12000"}}},
        {"receiving only, with the level",
         with([](S& s) {
             s.packetsReceivedDelta = 50;
             s.bytesReceivedDelta = 4'000;
             s.concealedSamplesDelta = 0;
             s.audioLevel = 0.1;
         }),
         " audioRx=50pk samples=? concealed=0 played=?/?",
         {{"audioReceivedPackets", "50"}, {"audioReceivedBytes", "4000"}, {"audioConcealedSamples", "0"},
          {"audioLevel", "0.1"}}},
        {"both parts",
         with([](S& s) {
             s.packetsSentDelta = 1;
             s.bytesSentDelta = 90;
             s.samplesReceivedDelta = 480;
             s.playout = WebRTCAudioEvidence{480, 480};
         }),
         " audioTx=1pk captured=?/? audioRx=?pk samples=480 concealed=? played=480/480",
         {{"audioSentPackets", "1"}, {"audioSentBytes", "90"}, {"audioReceivedSamples", "480"},
          {"audioPlayoutFrames", "480"}, {"audioPlayoutNonSilentFrames", "480"}}},
        {"a level alone gives no log part", with([](S& s) { s.audioLevel = 0.0; }), "", {{"audioLevel", "0.0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.sample.logSuffix(), c.suffix);
        EXPECT_EQ(c.sample.diagnosticRecord(), (WebRTCIceDiagnosticRecord{"audio", c.fields}));
        // The level is tested for presence and not for its value, so a sample holding only a level
        // of 0.0 still counts as having a field.
        EXPECT_EQ(c.sample.hasAnyField(), c.sample.audioLevel.has_value() || !c.fields.empty());
    }
}

TEST(WebRTCInboundSilencePolicy, RecoversOncePerSilentStretchOfTwoSeconds) {
    auto tick = [](std::optional<double> interval, std::optional<std::int64_t> received) {
        WebRTCStatisticsSample sample;
        sample.sampleIntervalSeconds = interval;
        sample.transportBytesReceivedDelta = received;
        return sample;
    };
    WebRTCInboundSilencePolicy policy;
    std::vector<bool> results;
    // Two silent ticks of 1 s reach the limit and give the first true; further silence gives false
    // until the 500 bytes end the stretch. The next two silent ticks give the second true. The
    // tick with an unknown byte count ends that stretch too, so the third true comes from 1 + 1.5
    // = 2.5 s.
    for (const auto& sample : {tick(1, 0), tick(1, 0), tick(1, 0), tick(1, 0), tick(1, 500), tick(1, 0), tick(1, 0),
                               tick(1, 0), tick(std::nullopt, 0), tick(1, 0), tick(1, std::nullopt), tick(1, 0),
                               tick(1.5, 0), tick(0.5, 0)})
        results.push_back(policy.observe(sample));
    EXPECT_EQ(results, (std::vector<bool>{false, true, false, false, false, false, true, false, false, false, false,
                                          false, true, false}));
    // The total goes on growing after the answer: 1 + 1.5 + 0.5 = 3.0 s since the tick with the
    // unknown byte count.
    EXPECT_EQ(policy.silentSeconds, 3.0);
}

}  // namespace
}  // namespace lumorra::webrtc
