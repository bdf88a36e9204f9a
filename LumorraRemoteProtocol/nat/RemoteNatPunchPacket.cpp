#include "LumorraRemoteProtocol/nat/RemoteNatPunchPacket.h"

#include <algorithm>
#include <array>

namespace lumorra::protocol {

namespace {

constexpr std::size_t kMagicLength = 4;
constexpr std::array<std::uint8_t, kMagicLength> kRequestMagic{'L', 'M', 'P', '1'};
constexpr std::array<std::uint8_t, kMagicLength> kResponseMagic{'L', 'M', 'R', '1'};

std::vector<std::uint8_t> encode(const std::array<std::uint8_t, kMagicLength>& magic,
                                 std::span<const std::uint8_t> token) {
    std::vector<std::uint8_t> datagram(magic.begin(), magic.end());
    if (token.size() == RemoteNatPunchPacket::tokenLength)
        datagram.insert(datagram.end(), token.begin(), token.end());
    else
        datagram.resize(kMagicLength + RemoteNatPunchPacket::tokenLength, 0);
    return datagram;
}

}  // namespace

std::vector<std::uint8_t> RemoteNatPunchPacket::encodeRequest(std::span<const std::uint8_t> token) {
    return encode(kRequestMagic, token);
}

std::vector<std::uint8_t> RemoteNatPunchPacket::encodeResponse(std::span<const std::uint8_t> token) {
    return encode(kResponseMagic, token);
}

std::optional<RemoteNatPunchPacket> RemoteNatPunchPacket::decode(std::span<const std::uint8_t> datagram) {
    if (datagram.size() != kMagicLength + tokenLength) return std::nullopt;
    const auto magic = datagram.first(kMagicLength);
    Kind kind;
    if (std::equal(magic.begin(), magic.end(), kRequestMagic.begin()))
        kind = Kind::request;
    else if (std::equal(magic.begin(), magic.end(), kResponseMagic.begin()))
        kind = Kind::response;
    else
        return std::nullopt;
    const auto token = datagram.subspan(kMagicLength);
    return RemoteNatPunchPacket{kind, {token.begin(), token.end()}};
}

}  // namespace lumorra::protocol
