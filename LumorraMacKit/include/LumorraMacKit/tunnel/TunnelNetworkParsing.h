#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// Pure readers of what the tunnel probes see: lsof's field output, port texts and loopback addresses.
namespace TunnelNetworkParsing {

// One listening process of `lsof -F pun`.
struct ListenerRecord {
    std::optional<std::int64_t> pid;
    std::optional<std::uint32_t> uid;
    std::vector<std::string> addresses;  // as lsof printed them, in order
    bool operator==(const ListenerRecord&) const = default;
};

// A base-10 integer (one optional sign, nothing else) in 1...65535.
std::optional<int> validPort(std::string_view text);
std::vector<ListenerRecord> parseLsofListeners(std::string_view text);
// Four dot-separated parts of 1 to 3 digits, each at most 255, the first 127.
bool isLoopbackIPv4(std::string_view text);
// http, a loopback host, any port, and nothing after it but an optional "/".
bool isLoopbackHTTPBaseURL(std::string_view text);

}  // namespace TunnelNetworkParsing
}  // namespace lumorra::mackit
