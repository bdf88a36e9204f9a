#include "rtc/RtcStatsRepair.h"

#include <gtest/gtest.h>

namespace lumorra::webrtc::rtc {
namespace {

RtcStatsEntry entry(std::string id, std::string type, std::map<std::string, RtcStatsMember> members) {
    RtcStatsEntry e;
    e.id = std::move(id);
    e.type = std::move(type);
    e.members = std::move(members);
    return e;
}

const RtcStatsEntry& find(const std::vector<RtcStatsEntry>& entries, const std::string& id) {
    for (const auto& e : entries)
        if (e.id == id) return e;
    throw std::runtime_error("no entry " + id);
}

// A report as webrtcbin 1.22 gives it for one bundled video and audio line.
std::vector<RtcStatsEntry> report() {
    return {
        entry("out-video", "outbound-rtp", {{"ssrc", std::uint64_t{1111}}, {"kind", std::string("audio")}}),
        entry("out-audio", "outbound-rtp", {{"ssrc", std::uint64_t{2222}}, {"kind", std::string("audio")}}),
        entry("in-video", "inbound-rtp", {{"ssrc", std::uint64_t{3333}}, {"kind", std::string("audio")}}),
        entry("remote-in-video", "remote-inbound-rtp", {{"ssrc", std::uint64_t{1111}}}),
        // The candidate entries carry the right types under swapped ids.
        entry("cand-remote", "local-candidate", {{"address", std::string("127.0.0.1")}}),
        entry("cand-local", "remote-candidate", {{"address", std::string("127.0.0.1")}}),
        entry("pair", "candidate-pair",
              {{"local-candidate-id", std::string("cand-local")}, {"remote-candidate-id", std::string("cand-remote")}}),
        entry("transport", "transport", {{"bytes-sent", std::uint64_t{0}}}),
    };
}

RtcStatsRepairFacts facts() {
    RtcStatsRepairFacts f;
    f.ssrcKinds = {{1111, "video"}, {2222, "audio"}, {3333, "video"}};
    f.videoSend[1111] = {300, 299, 1.5, 640, 360, 30.0};
    f.videoReceive[3333] = {298, 297, 1, 0.75};
    f.roundTripTimeSeconds = 0.002;
    f.availableOutgoingBps = 2'160'000;
    f.transportBytesSent = 123456;
    f.transportBytesReceived = 65432;
    return f;
}

TEST(RtcStatsRepair, KindsAndFrameCountersBySsrc) {
    auto entries = report();
    repairStatsEntries(entries, facts());
    EXPECT_EQ(find(entries, "out-video").members.at("kind"), RtcStatsMember(std::string("video")));
    EXPECT_EQ(find(entries, "out-audio").members.at("kind"), RtcStatsMember(std::string("audio")));
    EXPECT_EQ(find(entries, "in-video").members.at("kind"), RtcStatsMember(std::string("video")));
    EXPECT_EQ(find(entries, "remote-in-video").members.at("kind"), RtcStatsMember(std::string("video")));

    const auto& out = find(entries, "out-video").members;
    EXPECT_EQ(out.at("frames-encoded"), RtcStatsMember(std::uint64_t{300}));
    EXPECT_EQ(out.at("frames-sent"), RtcStatsMember(std::uint64_t{299}));
    EXPECT_EQ(out.at("total-encode-time"), RtcStatsMember(1.5));
    EXPECT_EQ(out.at("frame-width"), RtcStatsMember(std::int64_t{640}));
    EXPECT_EQ(out.at("frame-height"), RtcStatsMember(std::int64_t{360}));
    EXPECT_EQ(out.at("frames-per-second"), RtcStatsMember(30.0));
    EXPECT_FALSE(find(entries, "out-audio").members.contains("frames-encoded"));
    const auto& in = find(entries, "in-video").members;
    EXPECT_EQ(in.at("frames-received"), RtcStatsMember(std::uint64_t{298}));
    EXPECT_EQ(in.at("frames-decoded"), RtcStatsMember(std::uint64_t{297}));
    EXPECT_EQ(in.at("frames-dropped"), RtcStatsMember(std::uint64_t{1}));
    EXPECT_EQ(in.at("total-decode-time"), RtcStatsMember(0.75));
}

TEST(RtcStatsRepair, SelectedPairAndTransport) {
    auto entries = report();
    repairStatsEntries(entries, facts());
    const auto& pair = find(entries, "pair").members;
    EXPECT_EQ(pair.at("local-candidate-id"), RtcStatsMember(std::string("cand-remote")));
    EXPECT_EQ(pair.at("remote-candidate-id"), RtcStatsMember(std::string("cand-local")));
    EXPECT_EQ(pair.at("nominated"), RtcStatsMember(true));
    EXPECT_EQ(pair.at("state"), RtcStatsMember(std::string("succeeded")));
    EXPECT_EQ(pair.at("current-round-trip-time"), RtcStatsMember(0.002));
    EXPECT_EQ(pair.at("available-outgoing-bitrate"), RtcStatsMember(std::int64_t{2'160'000}));
    const auto& transport = find(entries, "transport").members;
    EXPECT_EQ(transport.at("bytes-sent"), RtcStatsMember(std::uint64_t{123456}));
    EXPECT_EQ(transport.at("bytes-received"), RtcStatsMember(std::uint64_t{65432}));
}

TEST(RtcStatsRepair, LeavesWhatItDoesNotKnowAlone) {
    auto entries = report();
    entries.push_back(entry("other-pair", "candidate-pair",
                            {{"local-candidate-id", std::string("cand-remote")},
                             {"remote-candidate-id", std::string("cand-local")}}));
    entries.back().members.erase("remote-candidate-id");
    // A transport that names its pair: only that one is the selected pair.
    for (auto& e : entries)
        if (e.type == "transport") e.members["selected-candidate-pair-id"] = std::string("pair");
    const auto before = entries;
    repairStatsEntries(entries, {});
    EXPECT_EQ(find(entries, "out-video").members.at("kind"), RtcStatsMember(std::string("audio")));
    EXPECT_FALSE(find(entries, "out-video").members.contains("frames-encoded"));
    EXPECT_FALSE(find(entries, "pair").members.contains("current-round-trip-time"));
    EXPECT_EQ(find(entries, "pair").members.at("nominated"), RtcStatsMember(true));
    EXPECT_FALSE(find(entries, "other-pair").members.contains("nominated"));
    EXPECT_EQ(find(entries, "other-pair"), find(before, "other-pair"));
    EXPECT_EQ(find(entries, "transport"), find(before, "transport"));
}

TEST(RtcStatsRepair, ATransportEntryForAConnectionWithoutMediaLines) {
    std::vector<RtcStatsEntry> entries = {entry("peer-connection-stats", "peer-connection", {})};
    entries[0].timestampMs = 1234;
    repairStatsEntries(entries, facts());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].type, "transport");
    EXPECT_EQ(entries[1].timestampMs, 1234);
    EXPECT_EQ(entries[1].members.at("bytes-sent"), RtcStatsMember(std::uint64_t{123456}));
    std::vector<RtcStatsEntry> none;
    repairStatsEntries(none, {});
    EXPECT_TRUE(none.empty());
}

TEST(RtcStatsRepair, RoundTripFromTheVideoReceiverReportWhenNoneIsGiven) {
    auto entries = report();
    entries.push_back(entry("remote-in-audio", "remote-inbound-rtp",
                            {{"ssrc", std::uint64_t{2222}}, {"round-trip-time", 0.5}}));
    for (auto& e : entries)
        if (e.id == "remote-in-video") e.members["round-trip-time"] = 0.004;
    auto f = facts();
    f.roundTripTimeSeconds.reset();
    repairStatsEntries(entries, f);
    EXPECT_EQ(find(entries, "pair").members.at("current-round-trip-time"), RtcStatsMember(0.004));
}

// With bundled lines webrtcbin keeps one report block per remote source: the other streams' loss comes
// from the blocks we read ourselves.
TEST(RtcStatsRepair, AReceiverReportBlockGivesAStreamWithoutOneItsRemoteInboundEntry) {
    auto entries = report();
    auto f = facts();
    f.reportedFractionLost = {{1111, 0.5}, {2222, 0.25}};
    repairStatsEntries(entries, f);
    std::size_t remoteInbound = 0;
    for (const auto& e : entries) remoteInbound += e.type == "remote-inbound-rtp";
    EXPECT_EQ(remoteInbound, 2u);  // the video stream's own entry stays the only one for it
    EXPECT_FALSE(find(entries, "remote-in-video").members.contains("fraction-lost"));

    const auto& audio = find(entries, "out-audio").members;
    ASSERT_TRUE(audio.contains("remote-id"));
    const auto& remote = find(entries, std::get<std::string>(audio.at("remote-id"))).members;
    EXPECT_EQ(remote.at("local-id"), RtcStatsMember(std::string("out-audio")));
    EXPECT_EQ(remote.at("fraction-lost"), RtcStatsMember(0.25));
    EXPECT_EQ(remote.at("kind"), RtcStatsMember(std::string("audio")));
}

}  // namespace
}  // namespace lumorra::webrtc::rtc
