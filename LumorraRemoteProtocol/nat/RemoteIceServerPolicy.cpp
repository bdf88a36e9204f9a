#include "LumorraRemoteProtocol/nat/RemoteIceServerPolicy.h"

#include "LumorraRemoteProtocol/text/TextCase.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace lumorra::protocol {

namespace {

bool hasScheme(const std::string& url, std::string_view plain, std::string_view secure) {
    return detail::lowercasedStartsWith(url, plain) || detail::lowercasedStartsWith(url, secure);
}

std::vector<std::string> urlsWithScheme(const RemoteICEServer& server, std::string_view plain, std::string_view secure) {
    std::vector<std::string> kept;
    std::copy_if(server.urls.begin(), server.urls.end(), std::back_inserter(kept),
                 [&](const std::string& url) { return hasScheme(url, plain, secure); });
    return kept;
}

std::optional<RemoteICEServer> stunEntry(const RemoteICEServer& server) {
    std::vector<std::string> urls = urlsWithScheme(server, "stun:", "stuns:");
    if (urls.empty()) return std::nullopt;
    return RemoteICEServer{std::move(urls), std::nullopt, std::nullopt};
}

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::vector<RemoteICEServer> RemoteIceServerPolicy::directOnly(const std::vector<RemoteICEServer>& servers) {
    std::vector<RemoteICEServer> result;
    for (const RemoteICEServer& server : servers)
        if (auto entry = stunEntry(server)) result.push_back(std::move(*entry));
    return result;
}

std::vector<RemoteICEServer> RemoteIceServerPolicy::connectionServers(const std::vector<RemoteICEServer>& servers) {
    std::vector<RemoteICEServer> result;
    for (const RemoteICEServer& server : servers) {
        if (auto entry = stunEntry(server)) result.push_back(std::move(*entry));
        std::vector<std::string> relays = urlsWithScheme(server, "turn:", "turns:");
        if (!relays.empty() && nonEmpty(server.username) && nonEmpty(server.credential))
            result.push_back({std::move(relays), server.username, server.credential});
    }
    return result;
}

std::optional<RemoteIceServerPolicy::Lease> RemoteIceServerPolicy::restLease(const std::optional<std::string>& username) {
    if (!username) return std::nullopt;
    const std::string_view text = *username;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    const std::string_view expiryText = text.substr(0, colon);
    std::uint64_t expiry = 0;  // digits only: from_chars takes no sign for an unsigned type
    const auto [end, error] = std::from_chars(expiryText.data(), expiryText.data() + expiryText.size(), expiry);
    if (error != std::errc() || end != expiryText.data() + expiryText.size() || expiry == 0) return std::nullopt;
    return Lease{static_cast<double>(expiry), std::string(text.substr(colon + 1))};
}

std::vector<RemoteICEServer> RemoteIceServerPolicy::refreshedServers(const std::vector<RemoteICEServer>& current,
                                                                     const std::vector<RemoteICEServer>& proposed,
                                                                     std::chrono::system_clock::time_point now) {
    const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    const double margin = static_cast<double>(leaseKeepMargin.count());
    std::vector<RemoteICEServer> result;
    for (RemoteICEServer& next : connectionServers(proposed)) {
        const auto nextLease = restLease(next.username);
        const auto same = std::find_if(current.begin(), current.end(),
                                       [&](const RemoteICEServer& server) { return server.urls == next.urls; });
        const auto currentLease = same == current.end() ? std::nullopt : restLease(same->username);
        const bool keep = nextLease && currentLease && currentLease->scope == nextLease->scope &&
                          currentLease->expiry < nextLease->expiry && currentLease->expiry - nowSeconds > margin;
        result.push_back(keep ? *same : std::move(next));
    }
    return result;
}

bool RemoteIceServerPolicy::isDirectPath(const std::optional<RemoteTransportPath>& path) {
    return path && (*path == RemoteTransportPath::lan() || *path == RemoteTransportPath::p2p());
}

}  // namespace lumorra::protocol
