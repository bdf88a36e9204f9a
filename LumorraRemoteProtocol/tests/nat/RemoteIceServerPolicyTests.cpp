#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Servers = std::vector<RemoteICEServer>;
using Policy = RemoteIceServerPolicy;

TEST(RemoteIceServerPolicy, DirectOnlyKeepsStunUrlsAsWrittenWithoutCredentials) {
    const Servers servers{{{"turn:t", "STUN:Upper", "stuns:s", "http://x"}, "u", "c"}, {{"turn:t"}, "u", "c"}, {{}, "u", "c"}};
    EXPECT_EQ(Policy::directOnly(servers), (Servers{{{"STUN:Upper", "stuns:s"}, std::nullopt, std::nullopt}}));
}

TEST(RemoteIceServerPolicy, ConnectionServersSplitStunAndCredentialledTurn) {
    const RemoteICEServer mixed{{"stun:s", "turn:t", "turns:t2", "ftp:x"}, "u", "c"};
    EXPECT_EQ(Policy::connectionServers({mixed}),
              (Servers{{{"stun:s"}, std::nullopt, std::nullopt}, {{"turn:t", "turns:t2"}, "u", "c"}}));
    RemoteICEServer noCredential = mixed;
    noCredential.credential = "";
    EXPECT_EQ(Policy::connectionServers({noCredential}), (Servers{{{"stun:s"}, std::nullopt, std::nullopt}}));
    EXPECT_EQ(Policy::connectionServers({{{"turn:t"}, std::nullopt, "c"}}), Servers{});
    EXPECT_EQ(Policy::connectionServers({{{"TURNS:t"}, "u", "c"}}), (Servers{{{"TURNS:t"}, "u", "c"}}));
}

TEST(RemoteIceServerPolicy, RestLeaseReadsExpiryColonScope) {
    EXPECT_EQ(Policy::restLease("1700000000:scope"), (Policy::Lease{1700000000.0, "scope"}));
    EXPECT_EQ(Policy::restLease("5:a:b"), (Policy::Lease{5.0, "a:b"}));
    for (const char* username : {"0:scope", ":scope", "5:", "x5:scope", "+5:scope", "-5:scope", "scope", "18446744073709551616:s"})
        EXPECT_EQ(Policy::restLease(std::string(username)), std::nullopt) << username;
    EXPECT_EQ(Policy::restLease(std::nullopt), std::nullopt);
}

TEST(RemoteIceServerPolicy, RefreshKeepsCurrentCredentialsOnlyWhileTheyHoldMoreThanTheMargin) {
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
    const RemoteICEServer proposed{{"turn:t"}, "1002000:scope", "new"};
    const auto refreshed = [&](const std::string& currentUsername, const std::vector<std::string>& urls) {
        return Policy::refreshedServers({{urls, currentUsername, "old"}}, {proposed}, now).at(0).credential.value();
    };
    EXPECT_EQ(refreshed("1000121:scope", {"turn:t"}), "old");
    EXPECT_EQ(refreshed("1000120:scope", {"turn:t"}), "new");
    EXPECT_EQ(refreshed("1000500:other", {"turn:t"}), "new");
    EXPECT_EQ(refreshed("1002000:scope", {"turn:t"}), "new");
    EXPECT_EQ(refreshed("1003000:scope", {"turn:t"}), "new");
    EXPECT_EQ(refreshed("1000500:scope", {"turn:t", "turns:t"}), "new");
    EXPECT_EQ(refreshed("nolease", {"turn:t"}), "new");

    // The proposed list is normalised first; entries without a lease are taken as proposed.
    const Servers result = Policy::refreshedServers({{{"turn:t"}, "1000500:scope", "old"}},
                                                    {{{"stun:s", "turn:t"}, "1002000:scope", "new"}}, now);
    EXPECT_EQ(result, (Servers{{{"stun:s"}, std::nullopt, std::nullopt}, {{"turn:t"}, "1000500:scope", "old"}}));
}

TEST(RemoteIceServerPolicy, OnlyLanAndP2pAreDirect) {
    EXPECT_TRUE(Policy::isDirectPath(RemoteTransportPath::lan()));
    EXPECT_TRUE(Policy::isDirectPath(RemoteTransportPath::p2p()));
    EXPECT_FALSE(Policy::isDirectPath(RemoteTransportPath::relay()));
    EXPECT_FALSE(Policy::isDirectPath(RemoteTransportPath::tcpFallback()));
    EXPECT_FALSE(Policy::isDirectPath(RemoteTransportPath("LAN")));
    EXPECT_FALSE(Policy::isDirectPath(std::nullopt));
}

}  // namespace
}  // namespace lumorra::protocol
