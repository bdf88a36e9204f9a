#include "LumorraRemoteProtocol/nat/RemoteNatPunchExchange.h"

#include "LumorraRemoteProtocol/nat/RemoteNatPunchPacket.h"

#include <gtest/gtest.h>

namespace lumorra::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kOwnToken(16, 0x11);
const Bytes kPeerToken = {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89};
const Bytes kOtherToken(16, 0x22);

RemoteNatPunchExchange exchange() {
    return {"gen-7", {RemoteNatKind::cone, "192.0.2.10", {50000}, 5000, std::nullopt}, {5001, 5002}, kOwnToken};
}

RemoteNatPunchPayload peerPayload(std::string token = "ABCDEF0123456789abcdef0123456789") {
    return {"gen-7", {RemoteNatKind::cone, "203.0.113.9", {61000}, 4000, std::nullopt}, {61001, 61002}, std::move(token)};
}

Bytes request(const Bytes& token) { return RemoteNatPunchPacket::encodeRequest(token); }
Bytes response(const Bytes& token) { return RemoteNatPunchPacket::encodeResponse(token); }

TEST(RemoteNatPunchExchange, OnlyNumericPublicIPv4AddressesArePunchTargets) {
    const std::pair<const char*, bool> rows[] = {
        {"203.0.113.5", true},   {"8.8.8.8", true},       {"localhost", false},   {"127.0.0.1", false},
        {"10.0.0.1", false},     {"172.16.0.1", false},   {"192.168.1.1", false}, {"169.254.1.1", false},
        {"100.64.0.1", false},   {"0.0.0.0", false},      {"224.0.0.1", false},   {"255.255.255.255", false},
        {"peer.example", false}, {"::1", false},          {"2001:db8::1", false}, {"203.0.113.5 ", false},
        {"203.0.113", false},    {"203.0.113.05", false}, {"0177.0.0.1", false}, {"", false},
    };
    for (const auto& [host, accepted] : rows) EXPECT_EQ(RemoteNatPunchExchange::isPunchTarget(host), accepted) << host;
}

TEST(RemoteNatPunchExchange, PayloadCarriesTheAttemptAndTheHexToken) {
    const RemoteNatPunchPayload payload = exchange().payload();
    EXPECT_EQ(payload, (RemoteNatPunchPayload{"gen-7",
                                              {RemoteNatKind::cone, "192.0.2.10", {50000}, 5000, std::nullopt},
                                              {5001, 5002},
                                              "11111111111111111111111111111111"}));
}

TEST(RemoteNatPunchExchange, PlansRequestsWithItsOwnTokenToTheRemoteAddress) {
    RemoteNatPunchPayload remote = peerPayload();
    remote.observedHost = "192.0.2.77";  // where the peer heard us from: never a target host
    remote.observedPort = 61003;
    const auto datagrams = exchange().datagramsToSend(remote);
    std::vector<RemoteNatPunchDatagram> expected;
    for (std::uint16_t port : {61000, 61001, 61002, 61003}) expected.push_back({"203.0.113.9", port, request(kOwnToken)});
    EXPECT_EQ(datagrams, expected);

    // Behind 16 extra ports the observed port is not read.
    remote.extraMappedPorts.assign(16, 61001);
    EXPECT_EQ(exchange().datagramsToSend(remote).size(), 2u);

    remote.generation = "GEN-7";
    EXPECT_TRUE(exchange().datagramsToSend(remote).empty());
}

TEST(RemoteNatPunchExchange, ARequestWithThePeersTokenIsAnsweredAndObserved) {
    RemoteNatPunchExchange punch = exchange();
    punch.acceptRemote(peerPayload());  // the peer's token in mixed letter case
    const RemoteNatPunchEvent event = punch.handleIncoming(request(kPeerToken), "198.51.100.4", 40000);
    EXPECT_EQ(event, RemoteNatPunchEvent::sendResponse("198.51.100.4", 40000, response(kPeerToken), true));
    EXPECT_EQ(punch.observedHost(), "198.51.100.4");
    EXPECT_EQ(punch.observedPort(), 40000);
    const RemoteNatPunchPayload payload = punch.payload();
    EXPECT_EQ(payload.observedHost, "198.51.100.4");
    EXPECT_EQ(payload.observedPort, 40000);

    // The latest matching request wins.
    punch.handleIncoming(request(kPeerToken), "198.51.100.5", 40001);
    EXPECT_EQ(punch.observedHost(), "198.51.100.5");
    EXPECT_EQ(punch.observedPort(), 40001);
}

TEST(RemoteNatPunchExchange, OtherRequestsAreAnsweredButNotObserved) {
    const auto answeredOnly = [](RemoteNatPunchExchange punch, const Bytes& token) {
        const RemoteNatPunchEvent event = punch.handleIncoming(request(token), "198.51.100.4", 40000);
        EXPECT_EQ(event, RemoteNatPunchEvent::sendResponse("198.51.100.4", 40000, response(token), false));
        EXPECT_EQ(punch.observedHost(), std::nullopt);
        EXPECT_EQ(punch.observedPort(), std::nullopt);
        EXPECT_EQ(punch.payload().observedHost, std::nullopt);
    };
    RemoteNatPunchExchange accepted = exchange();
    accepted.acceptRemote(peerPayload());
    answeredOnly(accepted, kOtherToken);
    answeredOnly(accepted, kOwnToken);

    // Before any peer payload, even the token that will come is only answered.
    answeredOnly(exchange(), kPeerToken);

    RemoteNatPunchExchange otherGeneration = exchange();
    RemoteNatPunchPayload stale = peerPayload();
    stale.generation = "gen-6";
    otherGeneration.acceptRemote(stale);
    answeredOnly(otherGeneration, kPeerToken);

    // A newer payload of this generation replaces the token; one whose token cannot be read clears it.
    RemoteNatPunchExchange replaced = exchange();
    replaced.acceptRemote(peerPayload());
    replaced.acceptRemote(peerPayload(std::string(32, '2')));  // kOtherToken
    answeredOnly(replaced, kPeerToken);
    EXPECT_EQ(replaced.handleIncoming(request(kOtherToken), "198.51.100.6", 1),
              RemoteNatPunchEvent::sendResponse("198.51.100.6", 1, response(kOtherToken), true));
    RemoteNatPunchExchange cleared = exchange();
    cleared.acceptRemote(peerPayload());
    cleared.acceptRemote(peerPayload(std::string(32, 'g')));
    answeredOnly(cleared, kPeerToken);
}

TEST(RemoteNatPunchExchange, RepliesWithOurTokenEstablishFromAnySource) {
    RemoteNatPunchExchange punch = exchange();
    EXPECT_EQ(punch.handleIncoming(response(kOwnToken), "203.0.113.9", 61000),
              RemoteNatPunchEvent::established("203.0.113.9", 61000));
    EXPECT_EQ(punch.established(), (RemoteNatPunchDatagram{"203.0.113.9", 61000, response(kOwnToken)}));
    EXPECT_EQ(punch.handleIncoming(response(kOwnToken), "192.0.2.200", 7), RemoteNatPunchEvent::established("192.0.2.200", 7));
    EXPECT_EQ(punch.established(), (RemoteNatPunchDatagram{"192.0.2.200", 7, response(kOwnToken)}));
}

TEST(RemoteNatPunchExchange, AnythingElseIsIgnoredAndChangesNothing) {
    RemoteNatPunchExchange punch = exchange();
    punch.acceptRemote(peerPayload());
    const RemoteNatPunchExchange before = punch;
    Bytes stunRequest = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    stunRequest.resize(20, 0x5A);
    for (const Bytes& datagram : {response(kOtherToken), response(kPeerToken), stunRequest, Bytes{}}) {
        EXPECT_EQ(punch.handleIncoming(datagram, "198.51.100.4", 40000), RemoteNatPunchEvent::ignore());
        EXPECT_EQ(punch, before);
    }
}

}  // namespace
}  // namespace lumorra::protocol
