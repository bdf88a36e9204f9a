#include "LumorraRemoteProtocol/nat/RemoteNatPmp.h"

#include "LumorraRemoteProtocol/nat/RemoteNatPortMapPolicy.h"

namespace lumorra::protocol {

namespace {

constexpr std::uint8_t kVersion = 0;
constexpr std::uint8_t kMapUdp = 1;
constexpr std::uint8_t kResponseBit = 128;
constexpr std::size_t kPublicAddressResponseLength = 12;
constexpr std::size_t kMapResponseLength = 16;

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return (std::uint32_t{read16(bytes, at)} << 16) | read16(bytes, at + 2);
}

void write16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Version 0, the response opcode of `requestOpcode` and result 0 (success).
bool isSuccess(std::span<const std::uint8_t> datagram, std::uint8_t requestOpcode) noexcept {
    return datagram[0] == kVersion && datagram[1] == (requestOpcode | kResponseBit) && read16(datagram, 2) == 0;
}

}  // namespace

const std::vector<std::uint8_t>& RemoteNatPmp::publicAddressRequest() noexcept {
    static const std::vector<std::uint8_t> request{kVersion, 0};
    return request;
}

std::vector<std::uint8_t> RemoteNatPmp::mapRequest(std::uint16_t internalPort, std::uint32_t lifetimeSeconds,
                                                   std::optional<std::uint16_t> externalPort) {
    const std::uint16_t suggested = lifetimeSeconds == 0 ? 0 : externalPort.value_or(internalPort);
    std::vector<std::uint8_t> request{kVersion, kMapUdp, 0, 0};
    request.reserve(12);
    write16(request, internalPort);
    write16(request, suggested);
    write16(request, static_cast<std::uint16_t>(lifetimeSeconds >> 16));
    write16(request, static_cast<std::uint16_t>(lifetimeSeconds));
    return request;
}

std::optional<std::string> RemoteNatPmp::parsePublicAddressResponse(std::span<const std::uint8_t> datagram) {
    if (datagram.size() != kPublicAddressResponseLength || !isSuccess(datagram, 0)) return std::nullopt;
    std::string address;
    for (std::size_t index = 8; index < 12; ++index) {
        if (index > 8) address += '.';
        address += std::to_string(datagram[index]);
    }
    if (!RemoteNatPortMapPolicy::isPublicIPv4(address)) return std::nullopt;
    return address;
}

std::optional<RemoteNatPmpMapping> RemoteNatPmp::parseMapResponse(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < kMapResponseLength || !isSuccess(datagram, kMapUdp)) return std::nullopt;
    const RemoteNatPmpMapping mapping{read16(datagram, 8), read16(datagram, 10), read32(datagram, 12)};
    if (mapping.internalPort == 0 || mapping.externalPort == 0 || mapping.lifetimeSeconds == 0) return std::nullopt;
    return mapping;
}

}  // namespace lumorra::protocol
