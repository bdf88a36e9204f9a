#include "LumorraRemoteWebRTC/diagnostics/WebRTCIceDiagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace lumorra::webrtc {
namespace {

using Fields = std::map<std::string, std::string>;
using Values = std::map<std::string, WebRTCStatisticValue>;

constexpr const char* kHost = "candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host";

WebRTCStatistic stat(std::string id, std::string type, Values values = {}) {
    return {.id = std::move(id), .type = std::move(type), .timestampUs = 1.7e15, .values = std::move(values)};
}

// The candidate text padded with an ignored attribute to exactly `size` bytes.
std::string candidateOfSize(std::size_t size) {
    std::string text = std::string(kHost) + " ufrag ";
    text += std::string(size - text.size(), 'u');
    return text;
}

TEST(WebRTCIceDiagnosticsCandidate, Table) {
    const Fields host = {{"direction", "remoteReceived"}, {"component", "1"}, {"protocol", "udp"},
                         {"address", "192.0.2.1"},        {"port", "54400"},  {"candidateType", "host"}};
    const auto with = [](Fields fields, Fields more) {
        for (auto& [key, value] : more) fields[key] = value;
        return fields;
    };
    const struct {
        std::string text;
        std::optional<Fields> fields;  // nullopt: no record
    } cases[] = {
        {kHost, host},
        {"candidate:1 1 UDP 2122260223 192.0.2.1 54400 typ host", host},
        {"  candidate:1\t1  udp 2122260223\n192.0.2.1 54400 typ host  ", host},
        {"candidate:1 1 udp 2122260223 192.0.2.1 54400 typ", std::nullopt},
        {"candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host raddr", host},
        {"candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host raddr 0.0.0.0",
         with(host, {{"relatedAddress", "0.0.0.0"}})},
        {"candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host rport 0", with(host, {{"relatedPort", "0"}})},
        {"candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host raddr 10.0.0.1 rport 9 raddr 10.0.0.2 rport 09",
         with(host, {{"relatedAddress", "10.0.0.2"}, {"relatedPort", "9"}})},
        {"candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host rport 1 rport x rport 65536 raddr " +
             std::string(254, 'a'),
         with(host, {{"relatedPort", "1"}})},
        {"candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host generation 0 ufrag abcd network-id 1", host},
        // Names are read at even offsets only: "raddr" as a value is not a name.
        {"candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host x raddr 10.0.0.1", host},
        {"candidate:1 1 udp 2122260223 192.0.2.1 54400 typ SRFLX", std::nullopt},
        {"candidate:1 1 udp 2122260223 192.0.2.1 54400 Typ host", std::nullopt},
        {"candidate:1 1 sctp 2122260223 192.0.2.1 54400 typ host", std::nullopt},
        {"candidate:1 1 udp 2122260223 192.0.2.1 0 typ host", std::nullopt},
        {"candidate:1 1 udp 2122260223 192.0.2.1 65536 typ host", std::nullopt},
        {"candidate:1 1 udp 2122260223 192.0.2.1 +80 typ host", std::nullopt},
        {"candidate:1 1 udp 2122260223 192.0.2.1 080 typ host", with(host, {{"port", "80"}})},
        {"candidate:1 1 udp 2122260223 192.0.2.1 65535 typ host", with(host, {{"port", "65535"}})},
        {"candidate 1 1 udp 2122260223 192.0.2.1 54400 typ host", std::nullopt},
        {"a=candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host", std::nullopt},
        {"candidate:1 RTP tcp 1 h.example 9 typ relay",
         Fields{{"direction", "remoteReceived"}, {"component", "RTP"}, {"protocol", "tcp"},
                {"address", "h.example"}, {"port", "9"}, {"candidateType", "relay"}}},
        {"candidate:1 1 udp 1 " + std::string(253, 'a') + " 9 typ prflx",
         with(host, {{"address", std::string(253, 'a')}, {"port", "9"}, {"candidateType", "prflx"}})},
        {"candidate:1 1 udp 1 " + std::string(254, 'a') + " 9 typ prflx", std::nullopt},
        {candidateOfSize(4096), host},
        {candidateOfSize(4097), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 120));
        const auto record = WebRTCIceDiagnostics::candidate(c.text, "remoteReceived");
        ASSERT_EQ(record.has_value(), c.fields.has_value());
        if (!record) continue;
        EXPECT_EQ(record->kind, "candidate");
        EXPECT_EQ(record->fields, *c.fields);
    }
}

TEST(WebRTCIceDiagnosticsCandidate, ServerEndpointOnlyWhenLoggable) {
    const auto fromServer = WebRTCIceDiagnostics::candidate(kHost, "localGenerated", "STUN:Stun.Example.org:3478");
    ASSERT_TRUE(fromServer);
    EXPECT_EQ(fromServer->fields.at("serverEndpoint"), "stun:stun.example.org:3478");
    EXPECT_EQ(fromServer->fields.at("direction"), "localGenerated");

    const auto withUser = WebRTCIceDiagnostics::candidate(kHost, "localGenerated", "turn:user@h:3478");
    ASSERT_TRUE(withUser);
    EXPECT_FALSE(withUser->fields.contains("serverEndpoint"));
}

TEST(WebRTCIceDiagnosticsServerEndpoint, Table) {
    const struct {
        std::optional<std::string> url;
        std::optional<std::string> endpoint;
    } cases[] = {
        {"TURNS:[2001:DB8::1]:5349?transport=tcp", "turns:[2001:db8::1]:5349"},
        {"turn:192.0.2.10:3478?transport=udp", "turn:192.0.2.10:3478"},
        {"stun:stun.example.org", "stun:stun.example.org"},
        {"stuns:Stun.Example.org:65535", "stuns:stun.example.org:65535"},
        {"stun:h:080", "stun:h:080"},
        {"turn:user@192.0.2.10:3478", std::nullopt},
        {"turn:192.0.2.10:3478/path", std::nullopt},
        {"turn:192.0.2.10:0", std::nullopt},
        {"turn:192.0.2.10:65536", std::nullopt},
        {"turn:192.0.2.10:99999999999999999999", std::nullopt},
        {"turn:[2001:db8::1", std::nullopt},
        {"turn:2001:db8::1", std::nullopt},
        {"turn::3478", std::nullopt},
        {"turn:", std::nullopt},
        {"turn:?transport=udp", std::nullopt},
        {"http:example.org:80", std::nullopt},
        {"turn", std::nullopt},
        {"turn:h%41:3478", std::nullopt},
        {std::nullopt, std::nullopt},
        {"stun:" + std::string(1019, 'a'), "stun:" + std::string(1019, 'a')},
        {"stun:" + std::string(1020, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.value_or("<none>").substr(0, 60));
        EXPECT_EQ(WebRTCIceDiagnostics::serverEndpoint(c.url), c.endpoint);
    }
}

TEST(WebRTCIceDiagnosticsReport, SelectedPairIDsAreDistinctSortedAndBounded) {
    const std::vector<WebRTCStatistic> report = {
        stat("t1", "transport", {{"selectedCandidatePairId", "pair-b"}}),
        stat("t2", "transport", {{"selectedCandidatePairId", "pair-a"}}),
        stat("t3", "transport", {{"selectedCandidatePairId", "pair-b"}}),
        stat("t4", "transport", {{"selectedCandidatePairId", ""}}),
        stat("t5", "transport", {{"selectedCandidatePairId", std::string(257, 'p')}}),
        stat("t6", "transport", {{"selectedCandidatePairId", 7.0}}),
        stat("x", "candidate-pair", {{"selectedCandidatePairId", "pair-c"}}),
    };
    EXPECT_EQ(WebRTCIceDiagnostics::selectedPairIDs(report), (std::vector<std::string>{"pair-a", "pair-b"}));
}

TEST(WebRTCIceDiagnosticsReport, SnapshotPutsRelevantEntriesFirstAndConvertsValues) {
    const std::vector<WebRTCStatistic> report = {
        stat("transport", "transport", {{"dtlsState", "connected"}}),
        stat("a-local", "local-candidate", {{"address", "192.0.2.1"}, {"port", 5000.0}, {"state", "x"}}),
        stat("z-pair", "candidate-pair",
             {{"nominated", true},
              {"localCandidateId", "y-local"},
              {"remoteCandidateId", "x-remote"},
              {"bytesSent", 1.5e19},
              {"bytesReceived", -1.0},
              {"requestsSent", 2.9},
              {"responsesSent", 9223372036854774784.0},
              {"state", std::string(257, 's')},
              {"address", "not a pair key"}}),
        stat("x-remote", "remote-candidate", {{"candidateType", "srflx"}, {"relatedPort", std::nan("")}}),
        stat("b-pair", "candidate-pair", {{"nominated", false}, {"state", std::string(256, 's')}}),
        stat("y-local", "local-candidate", {{"networkType", "ethernet"}}),
        stat("m-codec", "codec", {{"mimeType", "video/H264"}}),
    };
    const std::vector<WebRTCIceDiagnosticRecord> expected = {
        {"remote-candidate", {{"id", "x-remote"}, {"candidateType", "srflx"}}},
        {"local-candidate", {{"id", "y-local"}, {"networkType", "ethernet"}}},
        {"candidate-pair",
         {{"id", "z-pair"},
          {"nominated", "true"},
          {"localCandidateId", "y-local"},
          {"remoteCandidateId", "x-remote"},
          {"requestsSent", "2"},
          {"responsesSent", "9223372036854774784"}}},
        {"local-candidate", {{"id", "a-local"}, {"address", "192.0.2.1"}, {"port", "5000"}}},
        {"candidate-pair", {{"id", "b-pair"}, {"nominated", "false"}, {"state", std::string(256, 's')}}},
    };
    EXPECT_EQ(WebRTCIceDiagnostics::snapshot(report), expected);
}

TEST(WebRTCIceDiagnosticsReport, SnapshotKeepsEqualIdsInReportOrder) {
    const std::vector<WebRTCStatistic> report = {
        stat("same", "remote-candidate", {{"port", 2.0}}),
        stat("same", "local-candidate", {{"port", 1.0}}),
    };
    const auto records = WebRTCIceDiagnostics::snapshot(report);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, "remote-candidate");
    EXPECT_EQ(records[1].kind, "local-candidate");
}

TEST(WebRTCIceDiagnosticsReport, SnapshotIdIsItsFirst256Characters) {
    std::string decomposed;  // "e" + U+0301: one character, three bytes
    for (int i = 0; i < 300; ++i) decomposed += "e\xCC\x81";
    const auto records = WebRTCIceDiagnostics::snapshot(std::vector{stat(decomposed, "local-candidate")});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fields.at("id"), decomposed.substr(0, 256 * 3));
}

TEST(WebRTCIceDiagnosticsReport, SnapshotCapKeepsEveryRelevantEntry) {
    // 200 candidates whose ids sort before the relevant ones, then the selected pair, its two
    // candidates and a nominated pair at the end of the report.
    std::vector<WebRTCStatistic> report;
    for (int i = 0; i < 196; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "a%03d", i);
        report.push_back(stat(id, i % 2 ? "local-candidate" : "remote-candidate"));
    }
    report.push_back(stat("transport", "transport", {{"selectedCandidatePairId", "z-selected"}}));
    report.push_back(stat("z-selected", "candidate-pair", {{"localCandidateId", "z-local"}, {"remoteCandidateId", "z-remote"}}));
    report.push_back(stat("z-local", "local-candidate"));
    report.push_back(stat("z-remote", "remote-candidate"));
    report.push_back(stat("z-nominated", "candidate-pair", {{"nominated", true}}));

    const auto records = WebRTCIceDiagnostics::snapshot(report);
    ASSERT_EQ(records.size(), WebRTCIceDiagnostics::snapshotLimit);
    std::vector<std::string> leading;
    for (std::size_t i = 0; i < 4; ++i) leading.push_back(records[i].fields.at("id"));
    EXPECT_EQ(leading, (std::vector<std::string>{"z-local", "z-nominated", "z-remote", "z-selected"}));
    EXPECT_EQ(records[4].fields.at("id"), "a000");
    EXPECT_EQ(records.back().fields.at("id"), "a123");
}

TEST(WebRTCIceDiagnosticsReport, SummaryOfAnEmptyReport) {
    const WebRTCIceDiagnosticRecord summary = WebRTCIceDiagnostics::summary({});
    EXPECT_EQ(summary.kind, "iceSummary");
    const Fields zeros = {{"localCandidates", "0"}, {"remoteCandidates", "0"}, {"candidatePairs", "0"},
                          {"localHost", "0"},       {"localSrflx", "0"},       {"localRelay", "0"},
                          {"remoteHost", "0"},      {"remoteSrflx", "0"},      {"remoteRelay", "0"},
                          {"succeededPairs", "0"},  {"selectedPairs", "0"}};
    EXPECT_EQ(summary.fields, zeros);
    EXPECT_TRUE(WebRTCIceDiagnostics::snapshot({}).empty());
}

TEST(WebRTCIceDiagnosticsReport, SummaryCountsSumsAndSelectedCandidate) {
    const std::vector<WebRTCStatistic> report = {
        stat("t", "transport", {{"dtlsState", "connected"}, {"selectedCandidatePairId", "p2"}}),
        stat("l1", "local-candidate", {{"candidateType", "host"}, {"protocol", "tcp"}}),
        stat("l2", "local-candidate",
             {{"candidateType", "relay"}, {"protocol", "udp"}, {"relayProtocol", "tls"}}),
        stat("l2", "local-candidate", {{"candidateType", "host"}, {"protocol", "ignored: not the first"}}),
        stat("l3", "local-candidate", {{"candidateType", "prflx"}}),
        stat("r1", "remote-candidate", {{"candidateType", "srflx"}}),
        stat("r2", "remote-candidate", {{"candidateType", "SRFLX"}}),
        stat("p1", "candidate-pair",
             {{"state", "succeeded"}, {"requestsSent", 1.0}, {"responsesSent", -1.0}, {"localCandidateId", "l1"}}),
        stat("p2", "candidate-pair",
             {{"state", "in-progress"},
              {"requestsSent", 2.0},
              {"requestsReceived", std::numeric_limits<double>::infinity()},
              {"localCandidateId", "l2"}}),
        stat("p3", "candidate-pair", {{"state", "succeeded"}, {"requestsSent", "4"}, {"responsesReceived", 0.5}}),
    };
    const Fields expected = {
        {"dtlsState", "connected"}, {"localCandidates", "4"}, {"remoteCandidates", "2"}, {"candidatePairs", "3"},
        {"localHost", "2"},         {"localSrflx", "0"},      {"localRelay", "1"},       {"remoteHost", "0"},
        {"remoteSrflx", "1"},       {"remoteRelay", "0"},     {"succeededPairs", "2"},   {"selectedPairs", "1"},
        {"requestsSent", "3.0"},    {"responsesReceived", "0.5"},
        {"protocol", "udp"},        {"relayProtocol", "tls"}, {"candidateType", "relay"},
    };
    EXPECT_EQ(WebRTCIceDiagnostics::summary(report).fields, expected);
}

TEST(WebRTCIceDiagnosticsReport, SummaryDtlsStateNeedsOneTransportAndAKnownState) {
    const auto dtls = [](std::vector<WebRTCStatistic> report) -> std::optional<std::string> {
        const auto fields = WebRTCIceDiagnostics::summary(report).fields;
        const auto found = fields.find("dtlsState");
        return found == fields.end() ? std::nullopt : std::optional(found->second);
    };
    for (const char* state : {"new", "connecting", "connected", "closed", "failed"})
        EXPECT_EQ(dtls({stat("t", "transport", {{"dtlsState", state}})}), state);
    EXPECT_EQ(dtls({stat("t", "transport", {{"dtlsState", "connected"}}), stat("u", "transport")}), std::nullopt);
    EXPECT_EQ(dtls({stat("t", "transport", {{"dtlsState", "Connected"}})}), std::nullopt);
    EXPECT_EQ(dtls({stat("t", "transport", {{"dtlsState", "checking"}})}), std::nullopt);
    EXPECT_EQ(dtls({stat("t", "transport", {{"dtlsState", 1.0}})}), std::nullopt);
}

TEST(WebRTCIceDiagnosticsReport, SummaryLeavesOutSelectedFieldsWhenAStepFindsNothing) {
    const auto selectedFields = [](std::vector<WebRTCStatistic> report) {
        auto fields = WebRTCIceDiagnostics::summary(report).fields;
        return fields.contains("protocol") || fields.contains("relayProtocol") || fields.contains("candidateType");
    };
    const auto transport = stat("t", "transport", {{"selectedCandidatePairId", "p"}});
    // No pair with the selected id; a pair without a local id; a local id no candidate has.
    EXPECT_FALSE(selectedFields({transport, stat("l", "local-candidate", {{"protocol", "udp"}})}));
    EXPECT_FALSE(selectedFields({transport, stat("p", "candidate-pair"), stat("l", "local-candidate", {{"protocol", "udp"}})}));
    EXPECT_FALSE(selectedFields({transport, stat("p", "candidate-pair", {{"localCandidateId", "l"}}),
                                 stat("l", "remote-candidate", {{"protocol", "udp"}})}));
    EXPECT_TRUE(selectedFields({transport, stat("p", "candidate-pair", {{"localCandidateId", "l"}}),
                                stat("l", "local-candidate", {{"protocol", "udp"}})}));
}

}  // namespace
}  // namespace lumorra::webrtc
