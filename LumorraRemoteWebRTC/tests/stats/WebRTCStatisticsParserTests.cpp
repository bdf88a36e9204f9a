#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteTransportPath;
using protocol::RemoteVideoCodec;
using Report = std::vector<WebRTCStatistic>;
using Sample = WebRTCStatisticsSample;

// The cumulative figures of one host report: an outbound video stream, its receiver report, one
// transport with its selected pair and candidates, and the codec.
struct Host {
    double timestampUs = 1'000'000;
    double remoteTimestampUs = 900'000;
    std::string outboundID = "OT01V";
    double bytesSent = 100'000;
    double packetsSent = 1'000;
    double framesEncoded = 30;
    double totalEncodeTime = 0.25;
    double framesSent = 30;
    double retransmitted = 10;
    double nacks = 5;
    double packetSendDelay = 1.0;
    double transportBytes = 5'000;
    double remotePacketsLost = 10;

    // One second of sending, with the receiver report one second newer.
    Host next(double elapsedUs = 1'000'000) const {
        Host later = *this;
        later.timestampUs += elapsedUs;
        later.remoteTimestampUs += elapsedUs;
        later.bytesSent += 250'000;
        later.packetsSent += 300;
        later.framesEncoded += 25;
        later.totalEncodeTime += 0.125;
        later.framesSent += 25;
        later.retransmitted += 3;
        later.nacks += 2;
        later.packetSendDelay += 0.75;
        later.transportBytes += 4'000;
        return later;
    }

    Report report() const {
        return {
            {outboundID, "outbound-rtp", timestampUs,
             {{"kind", "video"}, {"transportId", "T01"}, {"codecId", "COT01"}, {"bytesSent", bytesSent},
              {"packetsSent", packetsSent}, {"framesEncoded", framesEncoded}, {"totalEncodeTime", totalEncodeTime},
              {"framesSent", framesSent}, {"retransmittedPacketsSent", retransmitted}, {"nackCount", nacks},
              {"totalPacketSendDelay", packetSendDelay}, {"framesPerSecond", 30.0}, {"frameWidth", 1920.0},
              {"frameHeight", 1080.0}, {"qualityLimitationReason", "none"}}},
            {"RI01V", "remote-inbound-rtp", remoteTimestampUs,
             {{"kind", "video"}, {"localId", outboundID}, {"fractionLost", 0.02}, {"packetsLost", remotePacketsLost},
              {"roundTripTime", 0.015}}},
            {"T01", "transport", timestampUs, {{"selectedCandidatePairId", "CP01"}, {"bytesReceived", transportBytes}}},
            {"CP01", "candidate-pair", timestampUs,
             {{"currentRoundTripTime", 0.02}, {"availableOutgoingBitrate", 3'000'000.0}, {"localCandidateId", "L1"},
              {"remoteCandidateId", "R1"}}},
            {"L1", "local-candidate", timestampUs, {{"candidateType", "host"}, {"address", "192.168.1.10"}, {"protocol", "udp"}}},
            {"R1", "remote-candidate", timestampUs, {{"candidateType", "srflx"}, {"ip", "10.0.0.7"}, {"protocol", "udp"}}},
            {"COT01", "codec", timestampUs, {{"mimeType", "video/H264"}}},
        };
    }
};

WebRTCStatistic& entry(Report& report, const std::string& id) {
    for (WebRTCStatistic& candidate : report) {
        if (candidate.id == id) return candidate;
    }
    throw std::logic_error("no entry " + id);
}

Report with(Report report, const std::string& id, const std::string& member, WebRTCStatisticValue value) {
    entry(report, id).values.insert_or_assign(member, std::move(value));
    return report;
}

Report without(Report report, const std::string& id, const std::string& member) {
    entry(report, id).values.erase(member);
    return report;
}

void expectNoDifferences(const Sample& sample) {
    EXPECT_FALSE(sample.sampleIntervalSeconds);
    for (const auto& difference :
         {sample.bytesSentDelta, sample.bytesReceivedDelta, sample.framesSentDelta, sample.framesEncodedDelta,
          sample.framesDecodedDelta, sample.framesRenderedDelta, sample.framesDroppedDelta, sample.framesReceivedDelta,
          sample.packetsSentDelta, sample.packetsReceivedDelta, sample.retransmittedPacketsSentDelta,
          sample.nacksReceivedDelta, sample.nacksSentDelta, sample.freezeCountDelta, sample.transportBytesReceivedDelta}) {
        EXPECT_FALSE(difference);
    }
    for (const auto& average : {sample.averageEncodeTimeMs, sample.averageDecodeTimeMs, sample.averageJitterBufferDelayMs,
                                sample.averageProcessingDelayMs, sample.averagePacketSendDelayMs,
                                sample.averageJitterBufferTargetDelayMs, sample.averageJitterBufferMinimumDelayMs,
                                sample.freezeDurationMsDelta}) {
        EXPECT_FALSE(average);
    }
}

void expectNoPair(const Sample& sample) {
    EXPECT_FALSE(sample.roundTripTimeMs);
    EXPECT_FALSE(sample.availableOutgoingBitrateBps);
    EXPECT_FALSE(sample.icePath);
    EXPECT_FALSE(sample.privateHostPair);
}

struct Case {
    const char* name;
    std::vector<Report> reports;  // parsed in order by one parser; the last sample is checked
    std::function<void(const Sample&)> check;
};

TEST(WebRTCStatisticsParser, ParsesEachReportAgainstThePreviousOne) {
    const Host first;
    const Host second = first.next();
    const Report twoSelectedPairs = [&] {
        Report report = without(first.report(), "T01", "selectedCandidatePairId");
        entry(report, "CP01").values.insert_or_assign("selected", true);
        report.push_back({"CP02", "candidate-pair", first.timestampUs, {{"selected", true}, {"currentRoundTripTime", 0.5}}});
        return without(report, "OT01V", "transportId");
    }();
    const Report nominatedPair = [&] {
        Report report = without(without(first.report(), "T01", "selectedCandidatePairId"), "OT01V", "transportId");
        entry(report, "CP01").values.insert({{"nominated", true}, {"state", "succeeded"}});
        report.push_back({"CP02", "candidate-pair", first.timestampUs, {{"nominated", true}, {"state", "in-progress"}}});
        return report;
    }();
    const Report twoTransports = [&] {
        Report report = without(first.report(), "OT01V", "transportId");
        report.push_back({"T02", "transport", first.timestampUs, {{"selectedCandidatePairId", "CP02"}}});
        report.push_back({"CP02", "candidate-pair", first.timestampUs, {{"currentRoundTripTime", 0.5}}});
        return report;
    }();
    // The remote report stays at its old timestamp and carries its own packet counters.
    const auto staleReport = [](const Host& host, double received, double lost) {
        Report report = with(host.report(), "RI01V", "packetsReceived", received);
        entry(report, "RI01V").timestampUs = 900'000;
        return with(report, "RI01V", "packetsLost", lost);
    };
    Host twelveSecondsLater = first.next(12'000'000);
    Host renamed = second;
    renamed.outboundID = "OT02V";
    Host decreasing = second;
    decreasing.bytesSent = 50'000;

    const std::vector<Case> cases = {
        {"first host report", {first.report()}, [](const Sample& s) {
             expectNoDifferences(s);
             EXPECT_DOUBLE_EQ(*s.roundTripTimeMs, 20.0);
             EXPECT_EQ(s.availableOutgoingBitrateBps, 3'000'000);
             EXPECT_EQ(s.framesPerSecond, 30);
             EXPECT_EQ(s.frameWidth, 1920);
             EXPECT_EQ(s.frameHeight, 1080);
             EXPECT_EQ(s.qualityLimitationReason, WebRTCQualityLimitationReason::none);
             EXPECT_EQ(s.icePath, RemoteTransportPath::p2p());
             EXPECT_TRUE(s.privateHostPair);
             EXPECT_EQ(s.videoCodec, RemoteVideoCodec::h264);
             EXPECT_EQ(s.packetLossFraction, 0.02);
             EXPECT_EQ(s.receiverReportAgeMs, 100.0);
             EXPECT_DOUBLE_EQ(*s.mediaRoundTripTimeMs, 15.0);
             EXPECT_FALSE(s.networkPathClass);
         }},
        {"first report whose receiver report has no timestamp",
         {[&] {
             Report report = first.report();
             entry(report, "RI01V").timestampUs = 0;
             return report;
         }()},
         [](const Sample& s) { EXPECT_FALSE(s.packetLossFraction); }},
        {"second report one second later", {first.report(), second.report()}, [](const Sample& s) {
             EXPECT_EQ(s.sampleIntervalSeconds, 1.0);
             EXPECT_EQ(s.bytesSentDelta, 250'000);
             EXPECT_EQ(s.framesEncodedDelta, 25);
             EXPECT_EQ(s.framesSentDelta, 25);
             EXPECT_EQ(s.packetsSentDelta, 300);
             EXPECT_EQ(s.retransmittedPacketsSentDelta, 3);
             EXPECT_EQ(s.nacksReceivedDelta, 2);
             EXPECT_EQ(s.transportBytesReceivedDelta, 4'000);
             EXPECT_EQ(s.averageEncodeTimeMs, 5.0);
             EXPECT_EQ(s.averagePacketSendDelayMs, 2.5);
             EXPECT_EQ(s.packetLossFraction, 0.02);  // the fresh receiver report
         }},
        {"nothing received over the interval gives no round trip and no loss",
         {first.report(), [&] {
              Host silent = second;
              silent.transportBytes = first.transportBytes;
              return silent.report();
          }()},
         [](const Sample& s) {
             EXPECT_EQ(s.transportBytesReceivedDelta, 0);
             EXPECT_FALSE(s.roundTripTimeMs);
             EXPECT_FALSE(s.packetLossFraction);
             EXPECT_FALSE(s.networkSnapshot());
             EXPECT_EQ(s.bytesSentDelta, 250'000);
         }},
        {"same receiver report timestamp gives the counter loss",
         {staleReport(first, 1'000, 10), staleReport(second, 1'095, 15)},
         [](const Sample& s) { EXPECT_DOUBLE_EQ(*s.packetLossFraction, 0.05); }},
        {"same receiver report timestamp and no packets gives no loss",
         {staleReport(first, 1'000, 10), staleReport(second, 1'000, 10)},
         [](const Sample& s) {
             EXPECT_FALSE(s.packetLossFraction);
             EXPECT_EQ(s.bytesSentDelta, 250'000);
         }},
        {"reports twelve seconds apart", {first.report(), twelveSecondsLater.report()}, [](const Sample& s) {
             EXPECT_FALSE(s.sampleIntervalSeconds);
             EXPECT_FALSE(s.packetsSentDelta);
             EXPECT_FALSE(s.retransmittedPacketsSentDelta);
             EXPECT_FALSE(s.nacksReceivedDelta);
             EXPECT_FALSE(s.transportBytesReceivedDelta);
             EXPECT_EQ(s.bytesSentDelta, 250'000);
             EXPECT_EQ(s.framesEncodedDelta, 25);
             EXPECT_EQ(s.averageEncodeTimeMs, 5.0);
             EXPECT_EQ(s.averagePacketSendDelayMs, 2.5);
         }},
        {"a decreasing counter drops only its own difference", {first.report(), decreasing.report()},
         [](const Sample& s) {
             EXPECT_FALSE(s.bytesSentDelta);
             EXPECT_EQ(s.framesEncodedDelta, 25);
             EXPECT_EQ(s.packetsSentDelta, 300);
         }},
        {"a changed outbound stream starts over", {first.report(), renamed.report()},
         [](const Sample& s) {
             expectNoDifferences(s);
             EXPECT_EQ(s.receiverReportAgeMs, 100.0);
         }},
        {"the report after a changed outbound stream has differences again",
         {first.report(), renamed.report(), renamed.next().report()},
         [](const Sample& s) {
             EXPECT_EQ(s.sampleIntervalSeconds, 1.0);
             EXPECT_EQ(s.bytesSentDelta, 250'000);
         }},
        {"an empty report forgets the baseline", {first.report(), {}, second.report()},
         [](const Sample& s) { expectNoDifferences(s); }},
        {"an empty report", {{}}, [](const Sample& s) {
             EXPECT_EQ(s, Sample{});
             EXPECT_EQ(s.qualityLimitationReason, WebRTCQualityLimitationReason::unknown);
         }},
        {"two transports naming different pairs", {twoTransports}, expectNoPair},
        {"two selected pairs", {twoSelectedPairs}, expectNoPair},
        {"a single nominated succeeded pair", {nominatedPair},
         [](const Sample& s) { EXPECT_EQ(s.availableOutgoingBitrateBps, 3'000'000); }},
        {"a stream transport that is missing tries nothing else",
         {[&] {
             Report report = with(first.report(), "OT01V", "transportId", "T09");
             return with(report, "CP01", "selected", true);
         }()},
         expectNoPair},
        {"rtt 0.0123 s", {with(first.report(), "CP01", "currentRoundTripTime", 0.0123)},
         [](const Sample& s) { EXPECT_DOUBLE_EQ(*s.roundTripTimeMs, 12.3); }},
        {"negative rtt", {with(first.report(), "CP01", "currentRoundTripTime", -0.01)},
         [](const Sample& s) { EXPECT_FALSE(s.roundTripTimeMs); }},
        {"non-finite rtt", {with(first.report(), "CP01", "currentRoundTripTime", std::numeric_limits<double>::infinity())},
         [](const Sample& s) { EXPECT_FALSE(s.roundTripTimeMs); }},
        {"bitrate rounds half away from zero", {with(first.report(), "CP01", "availableOutgoingBitrate", 2'500'000.5)},
         [](const Sample& s) { EXPECT_EQ(s.availableOutgoingBitrateBps, 2'500'001); }},
        {"zero bitrate", {with(first.report(), "CP01", "availableOutgoingBitrate", 0.0)},
         [](const Sample& s) { EXPECT_FALSE(s.availableOutgoingBitrateBps); }},
        {"bitrate of 2^63", {with(first.report(), "CP01", "availableOutgoingBitrate", 9223372036854775808.0)},
         [](const Sample& s) { EXPECT_FALSE(s.availableOutgoingBitrateBps); }},
        {"bandwidth limitation", {with(first.report(), "OT01V", "qualityLimitationReason", "bandwidth")},
         [](const Sample& s) { EXPECT_EQ(s.qualityLimitationReason, WebRTCQualityLimitationReason::bandwidth); }},
        {"unknown limitation text", {with(first.report(), "OT01V", "qualityLimitationReason", "Bandwidth")},
         [](const Sample& s) { EXPECT_EQ(s.qualityLimitationReason, WebRTCQualityLimitationReason::unknown); }},
        {"H265 codec", {with(first.report(), "COT01", "mimeType", "video/H265")},
         [](const Sample& s) { EXPECT_EQ(s.videoCodec, RemoteVideoCodec::h265); }},
        {"VP8 codec", {with(first.report(), "COT01", "mimeType", "video/VP8")},
         [](const Sample& s) { EXPECT_FALSE(s.videoCodec); }},
        {"kind audio with media type video counts as video",
         {with(with(first.report(), "OT01V", "kind", "audio"), "OT01V", "mediaType", "video")},
         [](const Sample& s) { EXPECT_EQ(s.framesPerSecond, 30); }},
        {"a kind other than video is not video", {with(first.report(), "OT01V", "kind", "audio")},
         [](const Sample& s) {
             EXPECT_FALSE(s.framesPerSecond);
             EXPECT_FALSE(s.receiverReportAgeMs);
         }},
        {"an outbound frame rate of 0 does not take the inbound one",
         {[&] {
             Report report = with(first.report(), "OT01V", "framesPerSecond", 0.0);
             report.push_back({"IT01V", "inbound-rtp", first.timestampUs, {{"kind", "video"}, {"framesPerSecond", 24.0}}});
             return report;
         }()},
         [](const Sample& s) { EXPECT_FALSE(s.framesPerSecond); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebRTCStatisticsParser parser;
        Sample sample;
        for (const Report& report : c.reports) sample = parser.parse(report);
        c.check(sample);
    }
}

// The receiving side forms its differences and averages from the inbound stream.
TEST(WebRTCStatisticsParser, ControllerReportsFormInboundDifferences) {
    const auto report = [](double timestampUs, double scale) {
        return Report{
            {"IT01V", "inbound-rtp", timestampUs,
             {{"mediaType", "video"}, {"bytesReceived", 40'000 * scale}, {"packetsReceived", 95 * scale},
              {"packetsLost", 5 * scale}, {"framesReceived", 30 * scale}, {"framesDecoded", 25 * scale},
              {"framesRendered", 24 * scale}, {"framesDropped", 1 * scale}, {"totalDecodeTime", 0.125 * scale},
              {"totalProcessingDelay", 0.25 * scale}, {"jitterBufferDelay", 0.5 * scale},
              {"jitterBufferEmittedCount", 25 * scale}, {"jitterBufferTargetDelay", 0.375 * scale},
              {"jitterBufferMinimumDelay", 0.125 * scale}, {"nackCount", 2 * scale}, {"freezeCount", scale},
              {"totalFreezesDuration", 0.25 * scale}, {"frameWidth", 1280.0}}},
        };
    };
    WebRTCStatisticsParser parser;
    parser.parse(report(500'000, 1));
    const Sample s = parser.parse(report(1'000'000, 2));

    EXPECT_EQ(s.sampleIntervalSeconds, 0.5);
    EXPECT_EQ(s.bytesReceivedDelta, 40'000);
    EXPECT_EQ(s.packetsReceivedDelta, 95);
    EXPECT_DOUBLE_EQ(*s.packetLossFraction, 0.05);
    EXPECT_EQ(s.framesReceivedDelta, 30);
    EXPECT_EQ(s.framesDecodedDelta, 25);
    EXPECT_EQ(s.framesRenderedDelta, 24);
    EXPECT_EQ(s.framesDroppedDelta, 1);
    EXPECT_EQ(s.nacksSentDelta, 2);
    EXPECT_EQ(s.freezeCountDelta, 1);
    EXPECT_EQ(s.freezeDurationMsDelta, 250.0);
    EXPECT_EQ(s.averageDecodeTimeMs, 5.0);
    EXPECT_EQ(s.averageProcessingDelayMs, 10.0);
    EXPECT_EQ(s.averageJitterBufferDelayMs, 20.0);
    EXPECT_EQ(s.averageJitterBufferTargetDelayMs, 15.0);
    EXPECT_EQ(s.averageJitterBufferMinimumDelayMs, 5.0);
    EXPECT_EQ(s.frameWidth, 1280);
    EXPECT_FALSE(s.bytesSentDelta);
    EXPECT_FALSE(s.receiverReportAgeMs);
    // 40,000 bytes in half a second.
    EXPECT_EQ(s.connectionStatistics().receivedVideoBitrateBps(), 640'000.0);
}

TEST(WebRTCStatisticsParser, DeltaRoundsHalfAwayFromZeroAndRefusesWhatIsNoCount) {
    constexpr double kTwoToThe63 = 9223372036854775808.0;
    const struct {
        std::optional<double> current;
        std::optional<double> previous;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {10, 4, 6},          {2.5, 0, 3},       {7.4, 7, 0},     {5, 5, 0},
        {4, 5, std::nullopt}, {std::nullopt, 1, std::nullopt}, {1, std::nullopt, std::nullopt},
        {kTwoToThe63, 0, std::nullopt}, {kTwoToThe63 - 1024, 0, 9223372036854774784},
    };
    for (const auto& c : cases) EXPECT_EQ(WebRTCStatisticsParser::delta(c.current, c.previous), c.expected);
}

}  // namespace
}  // namespace lumorra::webrtc
