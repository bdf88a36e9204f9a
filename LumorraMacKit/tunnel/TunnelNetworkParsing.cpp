#include "LumorraMacKit/tunnel/TunnelNetworkParsing.h"

#include "LumorraCore/net/UrlParse.h"

#include <charconv>

namespace lumorra::mackit::TunnelNetworkParsing {
namespace {

template <class Integer>
std::optional<Integer> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    Integer value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

std::optional<int> validPort(std::string_view text) {
    // from_chars takes a "-" but no "+"; one "+" is allowed and must be followed by the digits.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
    }
    const auto value = decimal<long long>(text);
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    return static_cast<int>(*value);
}

std::vector<ListenerRecord> parseLsofListeners(std::string_view text) {
    std::vector<ListenerRecord> records;
    std::optional<ListenerRecord> open;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (line.empty()) continue;
        const std::string_view value = line.substr(1);
        switch (line.front()) {
            case 'p':
                if (open) records.push_back(std::move(*open));
                open = ListenerRecord{decimal<std::int64_t>(value), std::nullopt, {}};
                break;
            case 'u':
                if (open) open->uid = decimal<std::uint32_t>(value);
                break;
            case 'n':
                if (open) open->addresses.emplace_back(value);
                break;
            default: break;
        }
    }
    if (open) records.push_back(std::move(*open));
    return records;
}

bool isLoopbackIPv4(std::string_view text) {
    int parts = 0;
    int first = -1;
    for (;;) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        if (parts == 0) first = value;
        if (++parts > 4) return false;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts == 4 && first == 127;
}

bool isLoopbackHTTPBaseURL(std::string_view text) {
    const auto parsed = core::parseAbsoluteURI(text);
    if (!parsed) return false;
    const boost::urls::url_view& url = *parsed;
    if (url.scheme() != "http" || !url.has_authority()) return false;
    const std::string_view path = url.encoded_path();
    if (!path.empty() && path != "/") return false;
    if (url.has_query() || url.has_fragment() || url.has_userinfo()) return false;
    std::string host = lowered(url.encoded_host());
    if (host.empty()) return false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host == "localhost" || host == "::1" || isLoopbackIPv4(host);
}

}  // namespace lumorra::mackit::TunnelNetworkParsing
