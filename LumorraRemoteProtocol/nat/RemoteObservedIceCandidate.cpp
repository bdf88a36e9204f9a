#include "LumorraRemoteProtocol/nat/RemoteObservedIceCandidate.h"

#include <array>
#include <cstddef>

namespace lumorra::protocol {

namespace {

bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The first `N` non-empty pieces between blanks, and how many pieces there are in all (up to N).
template <std::size_t N>
std::size_t firstPieces(std::string_view line, std::array<std::string_view, N>& pieces) noexcept {
    std::size_t count = 0;
    std::size_t index = 0;
    while (count < N) {
        while (index < line.size() && isBlank(line[index])) ++index;
        if (index == line.size()) break;
        const std::size_t start = index;
        while (index < line.size() && !isBlank(line[index])) ++index;
        pieces[count++] = line.substr(start, index - start);
    }
    return count;
}

bool isUdp(std::string_view piece) noexcept {
    if (piece.size() != 3) return false;
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return upper(piece[0]) == 'U' && upper(piece[1]) == 'D' && upper(piece[2]) == 'P';
}

std::optional<std::uint16_t> decimalPort(std::string_view piece) noexcept {
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65'535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

RemoteICECandidate RemoteObservedIceCandidate::udp(const std::string& host, std::uint16_t port) {
    return {"candidate:obs 1 UDP 1677729535 " + host + " " + std::to_string(port) +
                " typ srflx raddr 0.0.0.0 rport 0",
            "0", 0};
}

std::optional<std::uint16_t> RemoteObservedIceCandidate::udpPort(std::string_view candidateLine) noexcept {
    std::array<std::string_view, 6> pieces;
    if (firstPieces(candidateLine, pieces) < pieces.size()) return std::nullopt;
    if (!isUdp(pieces[2])) return std::nullopt;
    return decimalPort(pieces[5]);
}

}  // namespace lumorra::protocol
