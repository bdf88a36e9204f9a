#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace lumorra::webrtc {

// The settings of one data-channel engine; every field may be changed before the engine is made.
struct DataChannelEngineOptions {
    // The only labels that may be opened here or accepted from the peer (whose channels must then also be
    // ordered and reliable). None: any label.
    std::optional<std::set<std::string>> allowedChannelLabels;
    // The largest message sent or accepted; with it the peer may send binary messages only and the event
    // queue is bounded. None: no limit.
    std::optional<std::int64_t> maximumMessageBytes;
    // The most bytes one channel may hold queued for sending, counting the message about to go.
    std::optional<std::uint64_t> maximumBufferedBytes;
    bool allowsVPNAdapters = false;
    // Relayed paths only, and only relay candidates advertised.
    bool relayOnly = false;
    // Where the ICE diagnostic journal goes: absolute when it begins with "/", else a folder of that name
    // under the user's Application Support.
    std::string diagnosticsDirectory;

    // The three limits start absent.
    DataChannelEngineOptions(bool allowsVPNAdapters, bool relayOnly, std::string diagnosticsDirectory)
        : allowsVPNAdapters(allowsVPNAdapters), relayOnly(relayOnly), diagnosticsDirectory(std::move(diagnosticsDirectory)) {}

    bool operator==(const DataChannelEngineOptions&) const = default;
};

}  // namespace lumorra::webrtc
