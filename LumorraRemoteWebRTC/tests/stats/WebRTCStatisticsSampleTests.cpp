/*
 * Pins how a statistics sample is turned into what other code reads: the text fields of a
 * diagnostic record, a network snapshot and the connection statistics. Every test builds its own
 * sample, so they share no state and run in any order. The results are compared as whole values,
 * so an extra or a missing entry fails a test just as a wrong one does.
 */
#include "LumorraRemoteWebRTC/stats/WebRTCStatisticsSample.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteTransportPath;
using protocol::RemoteVideoCodec;

TEST(WebRTCStatisticsSample, RecordWritesOnlyPresentFieldsInTheirTextForms) {
    WebRTCStatisticsSample sample;
    sample.roundTripTimeMs = 12.0;
    // In binary floating point this sum is not exactly 0.3. The text expected below,
    // 0.30000000000000004, pins that a double is written with enough digits to read back as the
    // same value.
    sample.packetLossFraction = 0.1 + 0.2;
    // The field is set but not finite, and the expected map has no encodeMs: infinity is left out
    // like an absent value.
    sample.averageEncodeTimeMs = std::numeric_limits<double>::infinity();
    sample.bytesSentDelta = 250'000;
    sample.framesPerSecond = 30;
    sample.qualityLimitationReason = WebRTCQualityLimitationReason::cpu;

    const WebRTCIceDiagnosticRecord record = sample.diagnosticRecord();
    EXPECT_EQ(record.kind, "media");
    // The path and the limitation reason are written in any case: path reads unknown though no ICE
    // path was set. A whole double keeps its decimal part (12.0), while integers are written
    // without one or any digit separator.
    EXPECT_EQ(record.fields, (std::map<std::string, std::string>{{"path", "unknown"},
                                                                 {"limited", "cpu"},
                                                                 {"rttMs", "12.0"},
                                                                 {"loss", "0.30000000000000004"},
                                                                 {"bytesSent", "250000"},
                                                                 {"fps", "30"}}));
}

TEST(WebRTCStatisticsSample, RecordNamesEveryField) {
    // Most numbers follow the field's place in this list (4 for the fourth, 18.5 for the
    // eighteenth) and no two are alike, so two fields swapped in the record show up. Designated
    // initializers must keep the order of declaration, so reordering the struct stops this from
    // compiling.
    const WebRTCStatisticsSample sample{
        .sampleIntervalSeconds = 1.0,
        .roundTripTimeMs = 2.5,
        .packetLossFraction = 0.25,
        .availableOutgoingBitrateBps = 4,
        .bytesSentDelta = 5,
        .bytesReceivedDelta = 6,
        .averageEncodeTimeMs = 7.5,
        .averageDecodeTimeMs = 8.5,
        .averageJitterBufferDelayMs = 9.5,
        .framesPerSecond = 10,
        .frameWidth = 11,
        .frameHeight = 12,
        .framesSentDelta = 13,
        .framesEncodedDelta = 14,
        .framesDecodedDelta = 15,
        .framesRenderedDelta = 16,
        .framesDroppedDelta = 17,
        .averageProcessingDelayMs = 18.5,
        .qualityLimitationReason = WebRTCQualityLimitationReason::bandwidth,
        .icePath = RemoteTransportPath::tcpFallback(),
        .privateHostPair = true,
        .framesReceivedDelta = 22,
        .averagePacketSendDelayMs = 23.5,
        .packetsSentDelta = 24,
        .packetsReceivedDelta = 25,
        .retransmittedPacketsSentDelta = 26,
        .nacksReceivedDelta = 27,
        .nacksSentDelta = 28,
        .receiverReportAgeMs = 29.5,
        .mediaRoundTripTimeMs = 30.5,
        .videoCodec = RemoteVideoCodec::h265,
        .averageJitterBufferTargetDelayMs = 32.5,
        .averageJitterBufferMinimumDelayMs = 33.5,
        .freezeCountDelta = -34,
        .transportBytesReceivedDelta = 35,
        .freezeDurationMsDelta = 36.5,
        .networkPathClass = "wifi",
    };
    // A negative count is written as it stands (-34), not dropped or clamped to zero.
    // privateHostPair is set above but has no entry of its own here.
    EXPECT_EQ(sample.diagnosticRecord().fields,
              (std::map<std::string, std::string>{
                  {"path", "tcpFallback"},       {"limited", "bandwidth"},      {"videoCodec", "h265"},
                  {"networkPathClass", "wifi"},  {"intervalSeconds", "1.0"},    {"rttMs", "2.5"},
                  {"loss", "0.25"},              {"encodeMs", "7.5"},           {"decodeMs", "8.5"},
                  {"jitterMs", "9.5"},           {"processingMs", "18.5"},      {"sendQueueMs", "23.5"},
                  {"receiverReportAgeMs", "29.5"}, {"mediaRttMs", "30.5"},      {"jitterTargetMs", "32.5"},
                  {"jitterMinimumMs", "33.5"},   {"freezeMs", "36.5"},          {"availableBps", "4"},
                  {"bytesSent", "5"},            {"bytesReceived", "6"},        {"encoded", "14"},
                  {"decoded", "15"},             {"receivedFrames", "22"},      {"rendered", "16"},
                  {"dropped", "17"},             {"width", "11"},               {"height", "12"},
                  {"fps", "10"},                 {"sentFrames", "13"},          {"sentPackets", "24"},
                  {"receivedPackets", "25"},     {"retransmittedPackets", "26"}, {"nacksReceived", "27"},
                  {"nacksSent", "28"},           {"freezes", "-34"},            {"transportBytesReceived", "35"},
              }));
}

TEST(WebRTCStatisticsSample, SnapshotNeedsAllThreeNetworkFigures) {
    WebRTCStatisticsSample sample;
    sample.roundTripTimeMs = 20;
    sample.packetLossFraction = 0.01;
    // Two of the three figures are set, and the snapshot is still empty until the bitrate joins
    // them.
    EXPECT_FALSE(sample.networkSnapshot());
    sample.availableOutgoingBitrateBps = 3'000'000;
    // The sample was given nothing about a decoder queue, and its depth is expected as 0.
    EXPECT_EQ(sample.networkSnapshot(), (protocol::RemoteNetworkSnapshot{.roundTripTimeMs = 20,
                                                                          .packetLossFraction = 0.01,
                                                                          .availableOutgoingBitrateBps = 3'000'000,
                                                                          .decoderQueueDepth = 0}));
}

TEST(WebRTCStatisticsSample, ReceivedBitrateNeedsAnIntervalAndAByteDifference) {
    // The first row gives the formula: 1,000 bytes over 0.5 s is 1,000 * 8 / 0.5 = 16,000 bits per
    // second. The other rows must give no bitrate: a missing interval, a zero one that cannot be
    // divided by, missing bytes, and a byte difference below zero.
    const struct {
        std::optional<double> interval;
        std::optional<std::int64_t> bytes;
        std::optional<double> bitrate;
    } cases[] = {
        {0.5, 1'000, 16'000.0},
        {std::nullopt, 1'000, std::nullopt},
        {0.0, 1'000, std::nullopt},
        {1.0, std::nullopt, std::nullopt},
        {1.0, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        WebRTCStatisticsSample sample;
        // The round trip time is the same in every row, so only the bitrate can make the results
        // differ.
        sample.roundTripTimeMs = 20;
        sample.sampleIntervalSeconds = c.interval;
        sample.bytesReceivedDelta = c.bytes;
        EXPECT_EQ(sample.connectionStatistics(), protocol::RemoteConnectionStatistics(20.0, std::nullopt, c.bitrate));
    }
}

}  // namespace
}  // namespace lumorra::webrtc
