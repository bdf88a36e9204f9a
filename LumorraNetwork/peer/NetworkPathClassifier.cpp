/*
 * Sorts a pair of connection candidates into a path class, by type first and then by address. The
 * order of the checks decides: a relay on either side wins, an unknown type gives no class, then a
 * tailnet address on the local side counts, and the rest is lan or direct.
 */
#include "LumorraNetwork/peer/NetworkPathClassifier.h"

#include "LumorraRemoteProtocol/nat/RemoteIcePathPolicy.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace lumorra::network {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// The platform's standard parse of an unsigned 8-bit number: one optional sign, then decimal digits
// only, 0 to 255 (a minus sign only before zero).
std::optional<unsigned> parseOctet(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Rejects a lone sign too, and the empty part that "100..0.1" yields.
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so a long text cannot overflow the value; leading zeros pass,
        // "064" being 64.
        if (value > 255) return std::nullopt;
    }
    if (negative && value != 0) return std::nullopt;
    return value;
}

bool isKnownDirectType(const std::string& type) { return type == "host" || type == "srflx" || type == "prflx"; }

}  // namespace

bool NetworkPathClassifier::isTailnet(std::string_view address) {
    const std::string text = lower(address);
    if (text.starts_with("fd7a:115c:a1e0:")) return true;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(std::string_view(text).substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return false;
    std::array<unsigned, 4> numbers{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<unsigned> number = parseOctet(parts[i]);
        if (!number) return false;
        numbers[i] = *number;
    }
    return numbers[0] == 100 && numbers[1] >= 64 && numbers[1] <= 127;
}

std::optional<NetworkPath> NetworkPathClassifier::path(const NetworkCandidatePair& pair) {
    const std::string local = lower(pair.localType);
    const std::string remote = lower(pair.remoteType);
    if (local == "relay" || remote == "relay") return NetworkPath::turn;
    if (!isKnownDirectType(local) || !isKnownDirectType(remote)) return std::nullopt;
    if (pair.localAddress && isTailnet(*pair.localAddress)) return NetworkPath::tailnet;
    if (local == "host" && remote == "host") {
        return protocol::RemoteIcePathPolicy::isPrivateHostPair(pair.localAddress, pair.remoteAddress)
                   ? NetworkPath::lan
                   : NetworkPath::direct;
    }
    return NetworkPath::direct;
}

}  // namespace lumorra::network
