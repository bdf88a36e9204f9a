#include "LumorraRemoteProtocol/nat/RemoteNatPunchPacket.h"

#include "LumorraRemoteProtocol/nat/RemoteNatPunchExchange.h"
#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>

namespace lumorra::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::bytes;

Bytes sequence(std::size_t length) {
    Bytes token(length);
    std::iota(token.begin(), token.end(), std::uint8_t{0});
    return token;
}

Bytes concat(std::string_view magic, const Bytes& rest) {
    Bytes out(magic.begin(), magic.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

TEST(RemoteNatPunchPacket, EncodesMagicAndTokenAndZerosAWrongToken) {
    EXPECT_EQ(RemoteNatPunchPacket::encodeRequest(sequence(16)), concat("LMP1", sequence(16)));
    EXPECT_EQ(RemoteNatPunchPacket::encodeResponse(sequence(16)), concat("LMR1", sequence(16)));
    for (std::size_t length : {0, 15, 17})
        EXPECT_EQ(RemoteNatPunchPacket::encodeRequest(sequence(length)), concat("LMP1", Bytes(16, 0))) << length;
}

TEST(RemoteNatPunchPacket, DecodesOnlyTwentyBytesWithAKnownMagic) {
    EXPECT_EQ(RemoteNatPunchPacket::decode(concat("LMR1", sequence(16))),
              (RemoteNatPunchPacket{RemoteNatPunchPacket::Kind::response, sequence(16)}));
    EXPECT_EQ(RemoteNatPunchPacket::decode(concat("LMP1", sequence(16))),
              (RemoteNatPunchPacket{RemoteNatPunchPacket::Kind::request, sequence(16)}));
    const std::vector<Bytes> refused = {concat("LMP1", sequence(15)), concat("LMP1", sequence(17)),
                                        concat("LMX1", sequence(16)), concat("lmp1", sequence(16)), Bytes{}};
    for (const Bytes& datagram : refused) EXPECT_EQ(RemoteNatPunchPacket::decode(datagram), std::nullopt);
}

TEST(RemoteNatPunchPacket, HexIsLowerCaseTwoDigitsPerByte) {
    EXPECT_EQ(RemoteNatPunchExchange::hex(Bytes{0x00, 0x0A, 0xFF}), "000aff");
    EXPECT_EQ(RemoteNatPunchExchange::hex(sequence(16)), "000102030405060708090a0b0c0d0e0f");
}

}  // namespace
}  // namespace lumorra::protocol
