#include "LumorraRemoteWebRTC/nat/WebRTCNativePortProbe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumorra::webrtc {
namespace {

using protocol::RemoteICECandidate;

std::string srflx(int port, std::string priority = "1677729535", std::string address = "203.0.113.7",
                  std::string attributes = "raddr 192.168.1.20 rport 55000 generation 0") {
    return "candidate:xyz 1 udp " + priority + " " + address + " " + std::to_string(port) + " typ srflx " + attributes;
}

RemoteICECandidate candidate(std::string text, std::optional<std::string> mid = "0",
                             std::optional<std::int64_t> line = 0) {
    return {std::move(text), std::move(mid), line};
}

// The port (token 5) of each pending prediction, oldest first.
std::vector<int> pendingPorts(const WebRTCNativePortProbe& probe) {
    std::vector<int> ports;
    for (const auto& c : probe.pending()) {
        std::size_t field = 0, start = 0;
        for (; field < 5; ++field) start = c.candidate.find(' ', start) + 1;
        ports.push_back(std::stoi(c.candidate.substr(start, c.candidate.find(' ', start) - start)));
    }
    return ports;
}

TEST(WebRTCNativePortProbe, WorkedExampleQueuesThirteenPredictionsInOrder) {
    WebRTCNativePortProbe probe;
    probe.observe(candidate(srflx(40001)));
    EXPECT_TRUE(probe.pending().empty());
    probe.observe(candidate(srflx(40003)));

    EXPECT_THAT(pendingPorts(probe), ::testing::ElementsAre(40005, 39999, 40007, 39997, 40009, 39995, 40011, 39993, 40002,
                                                          40000, 40004, 39998, 40006));
    const auto pending = probe.pending();
    EXPECT_EQ(pending[0], candidate("candidate:lumorraprobe1 1 udp 100000000 203.0.113.7 40005 typ srflx raddr "
                                    "192.168.1.20 rport 55000 generation 0"));
    EXPECT_EQ(pending[12].candidate.substr(0, 25), "candidate:lumorraprobe13 ");
    EXPECT_EQ(probe.proposedCount(), 13u);
    EXPECT_EQ(probe.observedCount(), 2u);
}

TEST(WebRTCNativePortProbe, PredictionKeepsTheTemplatesTokensJoinedBySingleSpaces) {
    WebRTCNativePortProbe probe;
    // The first candidate is the template: its transport spelling, spacing and attributes carry over.
    probe.observe(candidate("candidate:a\t1  UDP 5 203.0.113.7 40001 typ srflx raddr 10.0.0.2 rport 0055000 "
                            "ufrag u1\u00A0network-id 3",
                            std::nullopt, std::nullopt));
    probe.observe(candidate("candidate:b 1 udp 7 203.0.113.7 40030 typ srflx raddr 10.0.0.2 rport 55000 ufrag u1 "
                            "network-id 3",
                            std::nullopt, std::nullopt));
    ASSERT_FALSE(probe.pending().empty());
    EXPECT_EQ(probe.pending()[0], candidate("candidate:lumorraprobe1 1 UDP 6 203.0.113.7 40002 typ srflx raddr "
                                            "10.0.0.2 rport 0055000 ufrag u1 network-id 3",
                                            std::nullopt, std::nullopt));
}

TEST(WebRTCNativePortProbe, PriorityIsObservedMinusOneCappedAndOneGivesZero) {
    const struct {
        std::string priority;
        std::string expected;
    } cases[] = {{"1677729535", "100000000"}, {"100000001", "100000000"}, {"50", "49"}, {"1", "0"},
                 {"4294967295", "100000000"}};
    for (const auto& c : cases) {
        WebRTCNativePortProbe probe;
        probe.observe(candidate(srflx(40001)));
        probe.observe(candidate(srflx(40003, c.priority)));
        ASSERT_FALSE(probe.pending().empty()) << c.priority;
        EXPECT_EQ(probe.pending()[0].candidate.substr(0, 30 + c.expected.size() + 1),
                  "candidate:lumorraprobe1 1 udp " + c.expected + " ")
            << c.priority;
    }
}

TEST(WebRTCNativePortProbe, CandidatesThatDoNotQualifyChangeNothing) {
    const std::string base = "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ ";
    const std::string rest = " raddr 192.168.1.20 rport 55000 generation 0";
    const std::string cases[] = {
        base + "host" + rest,
        base + "relay" + rest,
        "candidate:xyz 1 tcp 1677729535 203.0.113.7 40003 typ srflx" + rest,
        "candidate:xyz 2 udp 1677729535 203.0.113.7 40003 typ srflx" + rest,
        "candidate:xyz 1 udp 1677729535 2001:db8::7 40003 typ srflx raddr 192.168.1.20 rport 55000 generation 0",
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx raddr 192.168.1.20 rport 55000 generation",  // 13
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx raddr 192.168.1.20 rport",                   // 11
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx raddr 192.168.1.20 raddr 192.168.1.21 rport 55000",
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx rport 55000 generation 0",
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx raddr 0.0.0.0 rport 55000 generation 0",
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx raddr 192.168.1.20 generation 0",
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx raddr 192.168.1.20 rport 0 generation 0",
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx raddr 192.168.1.20 rport 65536 generation 0",
        "candidate:xyz 1 udp 0 203.0.113.7 40003 typ srflx" + rest,
        "candidate:xyz 1 udp 4294967296 203.0.113.7 40003 typ srflx" + rest,
        "candidate:xyz 1 udp 1677729535 203.0.113.7 1023 typ srflx" + rest,
        "candidate:xyz 1 udp 1677729535 203.0.113.7 65536 typ srflx" + rest,
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 TYP srflx" + rest,
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ SRFLX" + rest,
        "xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx" + rest,
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx raddr 192.168.1.20 rport 55000 x " +
            std::string(4096, 'y'),
        "candidate:xyz 1 udp 1677729535 203.0.113.7 40003 typ srflx raddr 192.168.1.20 rport 55000 x \xFF",
    };
    for (const auto& text : cases) {
        WebRTCNativePortProbe probe;
        probe.observe(candidate(srflx(40001)));
        const WebRTCNativePortProbe before = probe;
        probe.observe(candidate(text));
        EXPECT_EQ(probe, before) << text;
    }
}

TEST(WebRTCNativePortProbe, FirstCandidateRecordsWithoutQueuingAndRepeatChangesNothing) {
    WebRTCNativePortProbe probe;
    probe.observe(candidate(srflx(40001)));
    EXPECT_EQ(probe.groupCount(), 1u);
    EXPECT_EQ(probe.observedCount(), 1u);
    EXPECT_TRUE(probe.pending().empty());
    const WebRTCNativePortProbe before = probe;
    probe.observe(candidate(srflx(40001)));
    EXPECT_EQ(probe, before);
    EXPECT_NE(probe, WebRTCNativePortProbe{});
}

TEST(WebRTCNativePortProbe, AbsentMediaIdentifiersAreEndpointsOfTheirOwn) {
    WebRTCNativePortProbe probe;
    probe.observe(candidate(srflx(40001), "0", 0));
    // Line absent and line 0 are two groups, so neither reaches a second port.
    probe.observe(candidate(srflx(40003), "0", std::nullopt));
    probe.observe(candidate(srflx(40005), std::nullopt, 0));
    EXPECT_EQ(probe.groupCount(), 3u);
    EXPECT_TRUE(probe.pending().empty());

    probe.observe(candidate(srflx(40003), "0", 0));
    ASSERT_EQ(probe.pending().size(), 13u);
    // The real 40005 of the other group does not clear the prediction of 40005 on line 0.
    probe.observe(candidate(srflx(40005), std::nullopt, 0));
    EXPECT_EQ(pendingPorts(probe).front(), 40005);
}

TEST(WebRTCNativePortProbe, RealCandidateClearsItsPendingPredictionButNotOneHandedOut) {
    WebRTCNativePortProbe probe;
    probe.observe(candidate(srflx(40001)));
    probe.observe(candidate(srflx(40003)));
    const auto first = probe.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->candidate.find(" 40005 "), std::string::npos);

    probe.observe(candidate(srflx(39999)));  // pending: removed
    probe.observe(candidate(srflx(40005)));  // handed out already: nothing to take back
    const auto ports = pendingPorts(probe);
    EXPECT_THAT(ports, ::testing::Not(::testing::Contains(39999)));
    EXPECT_EQ(ports.front(), 40007);
    EXPECT_EQ(probe.submittedCount(), 1);
    // 39999 and 40005 are observed now; they are never proposed again.
    EXPECT_EQ(probe.observedCount(), 4u);
}

TEST(WebRTCNativePortProbe, FifthGroupIsIgnoredButStillClearsItsPendingEndpoint) {
    WebRTCNativePortProbe probe;
    probe.observe(candidate(srflx(40001)));
    probe.observe(candidate(srflx(40003)));
    for (int i = 2; i <= 4; ++i) {
        probe.observe(candidate(srflx(40001, "1677729535", "203.0.113.7", "raddr 192.168.1." + std::to_string(i) +
                                                                              " rport 55000 generation 0")));
    }
    ASSERT_EQ(probe.groupCount(), 4u);
    const std::size_t observed = probe.observedCount();

    // Same endpoint as the pending 40007, but a fifth group (another related address).
    probe.observe(candidate(srflx(40007, "1677729535", "203.0.113.7", "raddr 192.168.1.99 rport 55000 generation 0")));
    EXPECT_EQ(probe.groupCount(), 4u);
    EXPECT_EQ(probe.observedCount(), observed);
    EXPECT_THAT(pendingPorts(probe), ::testing::Not(::testing::Contains(40007)));
    EXPECT_EQ(probe.pending().size(), 12u);
}

TEST(WebRTCNativePortProbe, NinthPortOfAGroupIsIgnored) {
    WebRTCNativePortProbe probe;
    for (int k = 0; k < 8; ++k) probe.observe(candidate(srflx(20000 + 100 * k)));
    EXPECT_EQ(probe.observedCount(), 8u);
    WebRTCNativePortProbe before = probe;
    probe.observe(candidate(srflx(30000)));
    EXPECT_EQ(probe, before);
}

TEST(WebRTCNativePortProbe, LargeStepGivesNeighboursOnly) {
    WebRTCNativePortProbe probe;
    probe.observe(candidate(srflx(40001)));
    probe.observe(candidate(srflx(40030)));
    EXPECT_THAT(pendingPorts(probe), ::testing::ElementsAre(40002, 40000, 40003, 39999, 40004, 39998, 40005, 39997,  //
                                                          40031, 40029, 40032, 40028, 40033, 40027, 40034, 40026));
}

TEST(WebRTCNativePortProbe, PredictionsOutsideThePortRangeAreSkippedWithoutCounting) {
    WebRTCNativePortProbe probe;
    probe.observe(candidate(srflx(1024)));
    probe.observe(candidate(srflx(1026)));
    // Steps: 1028, 1022, 1030, 1020, ...; below 1,024 all skipped. Neighbours: 1025, 1023, ...
    EXPECT_THAT(pendingPorts(probe), ::testing::ElementsAre(1028, 1030, 1032, 1034, 1025, 1027, 1029));
    EXPECT_EQ(probe.proposedCount(), 7u);
    EXPECT_EQ(probe.pending()[6].candidate.substr(0, 24), "candidate:lumorraprobe7 ");

    WebRTCNativePortProbe high;
    high.observe(candidate(srflx(65533)));
    high.observe(candidate(srflx(65535)));
    EXPECT_THAT(pendingPorts(high), ::testing::ElementsAre(65531, 65529, 65527, 65525, 65534, 65532, 65530));
}

TEST(WebRTCNativePortProbe, AfterThirtyTwoProposalsPortsAreRecordedButNothingIsQueued) {
    const auto inGroup = [](int port, int group) {
        return candidate(srflx(port, "1677729535", "203.0.113.7",
                               "raddr 192.168.1." + std::to_string(group) + " rport 55000 generation 0"));
    };
    WebRTCNativePortProbe probe;
    probe.observe(inGroup(40001, 1));
    probe.observe(inGroup(40003, 1));  // 13
    probe.observe(inGroup(41001, 2));
    probe.observe(inGroup(41003, 2));  // 26
    probe.observe(inGroup(42001, 3));
    probe.observe(inGroup(42003, 3));  // stops at 32 within this list
    EXPECT_EQ(probe.proposedCount(), 32u);
    ASSERT_EQ(probe.pending().size(), 32u);
    EXPECT_EQ(probe.pending().back().candidate.substr(0, 25), "candidate:lumorraprobe32 ");
    EXPECT_EQ(pendingPorts(probe).back(), 41995);  // the sixth prediction of group 3

    const std::size_t observed = probe.observedCount();
    probe.observe(inGroup(43001, 4));
    probe.observe(inGroup(43003, 4));
    EXPECT_EQ(probe.observedCount(), observed + 2);
    EXPECT_EQ(probe.proposedCount(), 32u);
    EXPECT_EQ(probe.pending().size(), 32u);
}

TEST(WebRTCNativePortProbe, NextHandsOutOldestFirstAndCountsOnlyWhatItHandsOut) {
    WebRTCNativePortProbe probe;
    EXPECT_EQ(probe.next(), std::nullopt);
    EXPECT_EQ(probe.submittedCount(), 0);

    probe.observe(candidate(srflx(40001)));
    probe.observe(candidate(srflx(40030)));
    const auto expected = probe.pending();
    std::vector<RemoteICECandidate> handed;
    while (auto next = probe.next()) handed.push_back(*next);
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(probe.submittedCount(), 16);
    EXPECT_EQ(probe.next(), std::nullopt);
    EXPECT_EQ(probe.submittedCount(), 16);
    EXPECT_EQ(probe.proposedCount(), 16u);
}

TEST(WebRTCNativePortProbe, UnicastAddressReader) {
    const struct {
        std::string address;
        bool accepted;
    } cases[] = {
        {"01.2.3.4", false},   {"1.2.3", false},       {"1.2.3.4.5", false}, {"1..2.3", false},
        {"256.1.1.1", false},  {"127.0.0.1", false},   {"0.1.2.3", false},   {"224.0.0.1", false},
        {"169.254.1.1", false}, {"1.2.3.", false},     {"+1.2.3.4", false},  {"1.2.3.04", false},
        {"169.253.1.1", true}, {"10.0.0.1", true},     {"100.64.0.1", true}, {"223.255.255.255", true},
        {"192.168.0.0", true},
    };
    for (const auto& c : cases) {
        // As the connection address and as the related address.
        WebRTCNativePortProbe asAddress;
        asAddress.observe(candidate(srflx(40001, "1677729535", c.address)));
        EXPECT_EQ(asAddress.observedCount() == 1, c.accepted) << c.address;

        WebRTCNativePortProbe asRelated;
        asRelated.observe(candidate(srflx(40001, "1677729535", "203.0.113.7", "raddr " + c.address + " rport 9")));
        EXPECT_EQ(asRelated.observedCount() == 1, c.accepted) << c.address;
    }
}

}  // namespace
}  // namespace lumorra::webrtc
