#include "LumorraRemoteProtocol/nat/RemoteStunBinding.h"

#include "LumorraCore/text/Text.h"

#include <algorithm>
#include <array>

namespace lumorra::protocol {

namespace {

constexpr std::array<std::uint8_t, 4> kCookie{0x21, 0x12, 0xA4, 0x42};
constexpr std::size_t kHeaderLength = 20;
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::uint8_t kFamilyIPv4 = 0x01;
constexpr std::size_t kMinimumHostBytes = 3;
constexpr std::size_t kMaximumHostBytes = 253;

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Digits only, 1 to 65,535.
std::optional<std::uint16_t> parsePort(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<RemoteStunBinding::MappedAddress> decodeAddress(std::span<const std::uint8_t> value, bool xored) {
    if (value.size() < 8 || value[1] != kFamilyIPv4) return std::nullopt;
    std::uint16_t port = read16(value, 2);
    if (xored) port ^= static_cast<std::uint16_t>((kCookie[0] << 8) | kCookie[1]);
    if (port == 0) return std::nullopt;
    std::string address;
    for (std::size_t index = 0; index < 4; ++index) {
        if (index > 0) address += '.';
        const std::uint8_t byte = xored ? static_cast<std::uint8_t>(value[4 + index] ^ kCookie[index]) : value[4 + index];
        address += std::to_string(byte);
    }
    return RemoteStunBinding::MappedAddress{std::move(address), port};
}

}  // namespace

std::optional<RemoteStunBinding::Endpoint> RemoteStunBinding::udpEndpoint(std::string_view url) {
    const std::string_view trimmed = core::trimmedWhiteSpaceByCodePoint(url);
    // The scheme is ASCII, so its five bytes are its five characters.
    if (core::asciiLowercased(trimmed.substr(0, 5)) != "stun:") return std::nullopt;
    const std::string_view rest = trimmed.substr(5);
    if (rest.find_first_of("/@") != std::string_view::npos) return std::nullopt;
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, colon);
    if (host.size() < kMinimumHostBytes || host.size() > kMaximumHostBytes) return std::nullopt;
    const auto port = parsePort(rest.substr(colon + 1));
    if (!port) return std::nullopt;
    return Endpoint{std::string(host), *port};
}

std::vector<std::uint8_t> RemoteStunBinding::request(std::span<const std::uint8_t> transactionId) {
    std::vector<std::uint8_t> message{0x00, 0x01, 0x00, 0x00};
    message.reserve(kHeaderLength);
    message.insert(message.end(), kCookie.begin(), kCookie.end());
    if (transactionId.size() == transactionIdLength) {
        message.insert(message.end(), transactionId.begin(), transactionId.end());
    } else {
        message.resize(kHeaderLength, 0);
    }
    return message;
}

std::optional<RemoteStunBinding::MappedAddress> RemoteStunBinding::mappedAddress(
    std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> transactionId) {
    if (datagram.size() < kHeaderLength) return std::nullopt;
    if (datagram[0] != 0x01 || datagram[1] != 0x01) return std::nullopt;
    if (!std::equal(kCookie.begin(), kCookie.end(), datagram.begin() + 4)) return std::nullopt;
    if (transactionId.size() != transactionIdLength ||
        !std::equal(transactionId.begin(), transactionId.end(), datagram.begin() + 8))
        return std::nullopt;

    const std::size_t length = read16(datagram, 2);
    if (length < 4 || datagram.size() < kHeaderLength + length) return std::nullopt;
    const std::size_t end = kHeaderLength + length;

    std::size_t offset = kHeaderLength;
    while (offset + 4 <= end) {
        const std::uint16_t type = read16(datagram, offset);
        const std::size_t valueLength = read16(datagram, offset + 2);
        const std::size_t valueStart = offset + 4;
        // Only the datagram bounds a value; one that runs past the declared length is still read.
        if (valueStart + valueLength > datagram.size()) return std::nullopt;
        if (type == kXorMappedAddress || type == kMappedAddress) {
            if (auto address = decodeAddress(datagram.subspan(valueStart, valueLength), type == kXorMappedAddress))
                return address;
        }
        offset = valueStart + valueLength + (4 - valueLength % 4) % 4;
    }
    return std::nullopt;
}

}  // namespace lumorra::protocol
