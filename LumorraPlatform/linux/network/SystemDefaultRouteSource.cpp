/*
 * Answers two questions about IPv4: which interface and gateway carry the default route, and which
 * addresses an interface has. The route comes from the text of the kernel's route table, parsed by
 * a function that touches no system state, so it can be run on any text. The addresses come from
 * getifaddrs. Failures show up as an empty optional or an empty list.
 */
#include "LumorraPlatform/network/SystemDefaultRouteSource.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

namespace lumorra::platform {

namespace {

constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

// The tokens are views into `line` and stay valid only as long as its text does.
std::vector<std::string_view> tokensOf(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        tokens.push_back(line.substr(start, end - start));
        at = end;
    }
    return tokens;
}

template <class T>
std::optional<T> numberOf(std::string_view text, int base) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole token has to be a number: "12x", an empty token and a value too large for T all
    // give nullopt.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

const SystemDefaultRouteSource& SystemDefaultRouteSource::shared() {
    static const SystemDefaultRouteSource source;
    return source;
}

std::optional<DefaultRoute> SystemDefaultRouteSource::parseRouteTable(std::string_view text) {
    std::optional<DefaultRoute> best;
    std::uint64_t bestMetric = std::numeric_limits<std::uint64_t>::max();
    bool header = true;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // The clamp covers a last line without a newline: with 3 characters left, end is 3 and end
        // + 1 would go past the text.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (header) {
            header = false;
            continue;
        }
        // Iface Destination Gateway Flags RefCnt Use Metric ...
        const auto tokens = tokensOf(line);
        if (tokens.size() < 7 || tokens[1] != "00000000") continue;
        const auto gateway = numberOf<std::uint32_t>(tokens[2], 16);
        const auto flags = numberOf<unsigned>(tokens[3], 16);
        const auto metric = numberOf<std::uint64_t>(tokens[6], 10);
        if (!gateway || !flags || !metric || (*flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway))
            continue;
        // A lower metric wins, and on a tie the earlier line stays. Testing `best` first lets a
        // first route with the largest possible metric still be taken.
        if (best && *metric >= bestMetric) continue;
        // The lowest byte is the first octet: 0101A8C0 splits into C0, A8, 01, 01 and becomes
        // 192.168.1.1.
        const std::uint32_t g = *gateway;
        best = DefaultRoute{std::string(tokens[0]), std::to_string(g & 0xFF) + "." + std::to_string((g >> 8) & 0xFF) + "." +
                                                         std::to_string((g >> 16) & 0xFF) + "." + std::to_string(g >> 24)};
        bestMetric = *metric;
    }
    return best;
}

std::optional<DefaultRoute> SystemDefaultRouteSource::defaultRoute() const {
    std::ifstream in(proc_ / "net" / "route", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parseRouteTable(text.str());
}

std::vector<std::string> SystemDefaultRouteSource::ipv4Addresses(const std::string& interfaceName) const {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr ||
            interfaceName != entry->ifa_name)
            continue;
        std::array<char, NI_MAXHOST> host{};
        // NI_NUMERICHOST formats the address as digits without a name lookup.
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        addresses.emplace_back(host.data());
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace lumorra::platform
