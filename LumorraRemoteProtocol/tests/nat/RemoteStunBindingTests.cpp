#include "LumorraRemoteProtocol/nat/RemoteStunBinding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Mapped = RemoteStunBinding::MappedAddress;
using Endpoint = RemoteStunBinding::Endpoint;

const Bytes kId{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
const Bytes kIPv4Value{0x00, 0x01, 0xF5, 0x23, 0xEA, 0x12, 0xD5, 0x45};

Bytes attribute(std::uint16_t type, const Bytes& value, std::size_t padding = 0) {
    Bytes out{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
              static_cast<std::uint8_t>(value.size() >> 8), static_cast<std::uint8_t>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    out.resize(out.size() + padding, 0);
    return out;
}

// A Binding success response for kId whose L covers `attributes` exactly.
Bytes response(const std::vector<Bytes>& attributes, std::uint16_t type = 0x0101) {
    Bytes body;
    for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
    Bytes out{static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type),
              static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size()),
              0x21, 0x12, 0xA4, 0x42};
    out.insert(out.end(), kId.begin(), kId.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(RemoteStunBinding, RequestCarriesTheCookieAndATwelveByteIdentifier) {
    Bytes expected{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    Bytes withId = expected;
    withId.insert(withId.end(), kId.begin(), kId.end());
    EXPECT_EQ(RemoteStunBinding::request(kId), withId);

    Bytes zeroed = expected;
    zeroed.resize(20, 0);
    for (const Bytes& other : {Bytes(8, 0xFF), Bytes(13, 0xFF), Bytes{}})
        EXPECT_EQ(RemoteStunBinding::request(other), zeroed) << other.size();
}

TEST(RemoteStunBinding, MappedAddressTable) {
    const Bytes ipv6Value{0x00, 0x02, 0xF5, 0x23, 0xEA, 0x12, 0xD5, 0x45, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes zeroXorPort{0x00, 0x01, 0x21, 0x12, 0xEA, 0x12, 0xD5, 0x45};
    const std::optional<Mapped> xored = Mapped{"203.0.113.7", 54321};
    const std::optional<Mapped> plain = Mapped{"234.18.213.69", 62755};

    Bytes otherId = response({attribute(0x0020, kIPv4Value)});
    otherId[19] ^= 0xFF;
    Bytes noCookie = response({attribute(0x0020, kIPv4Value)});
    noCookie[7] = 0x43;
    Bytes emptyBody = response({});
    emptyBody.insert(emptyBody.end(), {0x00, 0x20, 0x00, 0x08});  // behind L = 0
    emptyBody.insert(emptyBody.end(), kIPv4Value.begin(), kIPv4Value.end());
    Bytes longL = response({attribute(0x0020, kIPv4Value)});
    longL[3] = 13;
    // The first attribute claims 200 value bytes; a valid one follows within L.
    Bytes overlong = response({attribute(0x8022, Bytes(4, 0)), attribute(0x0020, kIPv4Value)});
    overlong[22] = 0;
    overlong[23] = 200;
    // Within the datagram but past L: the value is still read.
    Bytes pastL = response({attribute(0x0020, kIPv4Value)});
    pastL[3] = 4;
    // A trailing attribute whose header lies past L is never looked at.
    Bytes headerPastL = response({attribute(0x8028, Bytes(4, 0))});
    const Bytes tail = attribute(0x0020, kIPv4Value);
    headerPastL.insert(headerPastL.end(), tail.begin(), tail.end());
    Bytes headerOnly = response({});
    headerOnly.resize(20);

    struct Case {
        const char* name;
        Bytes datagram;
        std::optional<Mapped> expected;
    };
    const Case cases[] = {
        {"xor-mapped", response({attribute(0x0020, kIPv4Value)}), xored},
        {"mapped", response({attribute(0x0001, kIPv4Value)}), plain},
        {"first that decodes wins", response({attribute(0x0001, kIPv4Value), attribute(0x0020, kIPv4Value)}), plain},
        {"ipv6 then ipv4", response({attribute(0x0020, ipv6Value), attribute(0x0001, kIPv4Value)}), plain},
        {"value longer than 8", response({attribute(0x0020, Bytes{0x00, 0x01, 0xF5, 0x23, 0xEA, 0x12, 0xD5, 0x45, 9, 9, 9, 9})}), xored},
        {"value shorter than 8", response({attribute(0x0020, Bytes{0x00, 0x01, 0xF5, 0x23}), attribute(0x0001, kIPv4Value)}), plain},
        {"padding after N = 5", response({attribute(0x8022, Bytes(5, 0xEE), 3), attribute(0x0020, kIPv4Value)}), xored},
        {"port 0 goes on", response({attribute(0x0020, zeroXorPort), attribute(0x0001, kIPv4Value)}), plain},
        {"port 0 alone", response({attribute(0x0020, zeroXorPort)}), std::nullopt},
        {"other attributes only", response({attribute(0x8028, Bytes(4, 0))}), std::nullopt},
        {"value past L", pastL, xored},
        {"header past L", headerPastL, std::nullopt},
        {"another identifier", otherId, std::nullopt},
        {"error response", response({attribute(0x0020, kIPv4Value)}, 0x0111), std::nullopt},
        {"request type", response({attribute(0x0020, kIPv4Value)}, 0x0001), std::nullopt},
        {"no cookie", noCookie, std::nullopt},
        {"L = 0", emptyBody, std::nullopt},
        {"L beyond the datagram", longL, std::nullopt},
        {"value beyond the datagram", overlong, std::nullopt},
        {"header only", headerOnly, std::nullopt},
        {"short", Bytes{0x01, 0x01, 0x00}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteStunBinding::mappedAddress(c.datagram, kId), c.expected) << c.name;

    // An identifier of another length never matches, not even a prefix of the right one.
    const Bytes good = response({attribute(0x0020, kIPv4Value)});
    EXPECT_EQ(RemoteStunBinding::mappedAddress(good, Bytes(kId.begin(), kId.begin() + 8)), std::nullopt);
    EXPECT_EQ(RemoteStunBinding::mappedAddress(good, Bytes{}), std::nullopt);
}

TEST(RemoteStunBinding, UdpEndpointTable) {
    struct Case {
        std::string url;
        std::optional<Endpoint> expected;
    };
    const Case cases[] = {
        {" STUN:Stun.Example.test:3478 ", Endpoint{"Stun.Example.test", 3478}},
        {"\n\tstun:stun.example.test:19302\r\n", Endpoint{"stun.example.test", 19302}},
        {"stun:192.0.2.1:65535", Endpoint{"192.0.2.1", 65535}},
        {"stun:abc:1", Endpoint{"abc", 1}},
        {"stun:" + std::string(253, 'a') + ":3478", Endpoint{std::string(253, 'a'), 3478}},
        {"stun:" + std::string(254, 'a') + ":3478", std::nullopt},
        {"stun:stun.example.test", std::nullopt},
        {"stun:stun.example.test:", std::nullopt},
        {"stun:stun.example.test:0", std::nullopt},
        {"stun:stun.example.test:65536", std::nullopt},
        {"stun:stun.example.test:3478?transport=udp", std::nullopt},
        {"stun:user@stun.example.test:3478", std::nullopt},
        {"stun:stun.example.test:3478/path", std::nullopt},
        {"stun:[2001:db8::1]:3478", std::nullopt},
        {"stun:ab:3478", std::nullopt},
        {"stun::3478", std::nullopt},
        {"stun:stun.example.test:+3478", std::nullopt},
        {"stuns:stun.example.test:3478", std::nullopt},
        {"turn:stun.example.test:3478", std::nullopt},
        {"stun", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteStunBinding::udpEndpoint(c.url), c.expected) << c.url;
}

}  // namespace
}  // namespace lumorra::protocol
