#include "LumorraRemoteProtocol/nat/RemoteNatPmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A public-address success response reporting a.b.c.d.
Bytes publicAddressResponse(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {0, 128, 0, 0, 0, 0, 0x12, 0x34, a, b, c, d};
}

// A mapping success response: internal 50000, external 61000, lifetime 7200.
Bytes mapResponse() { return {0, 129, 0, 0, 0, 0, 0x12, 0x34, 0xC3, 0x50, 0xEE, 0x48, 0x00, 0x00, 0x1C, 0x20}; }

TEST(RemoteNatPmp, BuildsBothRequests) {
    EXPECT_EQ(RemoteNatPmp::publicAddressRequest(), (Bytes{0x00, 0x00}));
    struct Case {
        std::uint32_t lifetime;
        std::optional<std::uint16_t> external;
        Bytes expected;
    };
    const Case cases[] = {
        {120, std::nullopt, {0x00, 0x01, 0x00, 0x00, 0xC3, 0x50, 0xC3, 0x50, 0x00, 0x00, 0x00, 0x78}},
        {3600, 61000, {0x00, 0x01, 0x00, 0x00, 0xC3, 0x50, 0xEE, 0x48, 0x00, 0x00, 0x0E, 0x10}},
        {0, 61000, {0x00, 0x01, 0x00, 0x00, 0xC3, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, std::nullopt, {0x00, 0x01, 0x00, 0x00, 0xC3, 0x50, 0xC3, 0x50, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteNatPmp::mapRequest(50000, c.lifetime, c.external), c.expected) << c.lifetime;
}

TEST(RemoteNatPmp, PublicAddressResponseNeedsExactlyTwelveSuccessBytesAndAPublicAddress) {
    EXPECT_EQ(RemoteNatPmp::parsePublicAddressResponse(publicAddressResponse(203, 0, 113, 7)), "203.0.113.7");
    EXPECT_EQ(RemoteNatPmp::parsePublicAddressResponse(publicAddressResponse(100, 128, 0, 1)), "100.128.0.1");
    EXPECT_EQ(RemoteNatPmp::parsePublicAddressResponse(publicAddressResponse(100, 63, 255, 255)), "100.63.255.255");

    Bytes longer = publicAddressResponse(203, 0, 113, 7);
    longer.resize(16);
    Bytes shorter = publicAddressResponse(203, 0, 113, 7);
    shorter.pop_back();
    Bytes wrongVersion = publicAddressResponse(203, 0, 113, 7);
    wrongVersion[0] = 1;
    Bytes wrongOpcode = publicAddressResponse(203, 0, 113, 7);
    wrongOpcode[1] = 129;
    Bytes refusedResult = publicAddressResponse(203, 0, 113, 7);
    refusedResult[3] = 2;
    Bytes highResult = publicAddressResponse(203, 0, 113, 7);
    highResult[2] = 1;
    const Bytes refused[] = {longer,
                             shorter,
                             wrongVersion,
                             wrongOpcode,
                             refusedResult,
                             highResult,
                             publicAddressResponse(10, 1, 2, 3),
                             publicAddressResponse(100, 70, 0, 1),
                             publicAddressResponse(0, 0, 0, 0),
                             Bytes{}};
    for (const Bytes& datagram : refused) EXPECT_EQ(RemoteNatPmp::parsePublicAddressResponse(datagram), std::nullopt);
}

TEST(RemoteNatPmp, MapResponseNeedsSixteenSuccessBytesAndNonZeroFields) {
    const RemoteNatPmpMapping expected{50000, 61000, 7200};
    EXPECT_EQ(RemoteNatPmp::parseMapResponse(mapResponse()), expected);
    Bytes longer = mapResponse();
    longer.insert(longer.end(), {0xAA, 0xBB, 0xCC, 0xDD});
    EXPECT_EQ(RemoteNatPmp::parseMapResponse(longer), expected);

    // The response with bytes [from, to) set to `value`.
    const auto changed = [](std::size_t from, std::size_t to, std::uint8_t value) {
        Bytes datagram = mapResponse();
        std::fill(datagram.begin() + from, datagram.begin() + to, value);
        return datagram;
    };
    Bytes shorter = mapResponse();
    shorter.pop_back();
    const Bytes refused[] = {shorter,
                             changed(0, 1, 1),     // version
                             changed(1, 2, 128),   // opcode of the public-address response
                             changed(3, 4, 2),     // result: not authorised
                             changed(8, 10, 0),    // internal port
                             changed(10, 12, 0),   // external port
                             changed(12, 16, 0),   // lifetime, the answer to a deletion
                             Bytes{}};
    for (const Bytes& datagram : refused) EXPECT_EQ(RemoteNatPmp::parseMapResponse(datagram), std::nullopt);
}

}  // namespace
}  // namespace lumorra::protocol
