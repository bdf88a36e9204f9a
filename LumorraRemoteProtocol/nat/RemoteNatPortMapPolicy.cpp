#include "LumorraRemoteProtocol/nat/RemoteNatPortMapPolicy.h"

#include "LumorraCore/text/Text.h"

#include <array>
#include <optional>

namespace lumorra::protocol {

namespace {

std::optional<int> octet(std::string_view piece) noexcept {
    if (piece.empty()) return std::nullopt;
    int value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > 255) return std::nullopt;
    }
    return value;
}

std::optional<std::array<int, 4>> dottedQuad(std::string_view text) noexcept {
    std::array<int, 4> octets{};
    for (std::size_t index = 0; index < 4; ++index) {
        const std::size_t dot = text.find('.');
        const bool last = index == 3;
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const auto value = octet(text.substr(0, dot));
        if (!value) return std::nullopt;
        octets[index] = *value;
        if (!last) text.remove_prefix(dot + 1);
    }
    return octets;
}

}  // namespace

bool RemoteNatPortMapPolicy::isRfc1918(std::string_view address) noexcept {
    const auto quad = dottedQuad(address);
    if (!quad) return false;
    const int a = (*quad)[0];
    const int b = (*quad)[1];
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool RemoteNatPortMapPolicy::isPublicIPv4(std::string_view address) noexcept {
    const auto quad = dottedQuad(address);
    if (!quad) return false;
    const int a = (*quad)[0];
    const int b = (*quad)[1];
    const int c = (*quad)[2];
    if (a == 0) return false;
    if (a >= 224) return false;
    if (a == 127) return false;
    if (isRfc1918(address)) return false;
    if (a == 100 && b >= 64 && b <= 127) return false;
    if (a == 169 && b == 254) return false;
    if (a == 192 && b == 0 && c == 0) return false;
    if (a == 198 && (b == 18 || b == 19)) return false;
    return true;
}

bool RemoteNatPortMapPolicy::shouldMap(std::string_view address, std::string_view protocolName,
                                       std::string_view candidateType) {
    return core::asciiLowercased(protocolName) == "udp" && core::asciiLowercased(candidateType) == "host" &&
           isRfc1918(address);
}

}  // namespace lumorra::protocol
