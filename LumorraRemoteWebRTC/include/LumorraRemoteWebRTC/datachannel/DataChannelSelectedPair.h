#pragma once

#include <optional>
#include <string>

namespace lumorra::webrtc {

// The candidate pair ICE currently uses: each side's type as written in its candidate line ("host",
// "srflx", "prflx", "relay") and its address when the line has one.
struct DataChannelSelectedPair {
    std::string localType;
    std::string remoteType;
    std::optional<std::string> localAddress;
    std::optional<std::string> remoteAddress;

    bool operator==(const DataChannelSelectedPair&) const = default;
};

}  // namespace lumorra::webrtc
