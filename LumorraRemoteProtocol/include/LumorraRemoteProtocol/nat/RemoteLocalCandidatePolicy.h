#pragma once

#include <string>
#include <string_view>

namespace lumorra::protocol {

// Which local candidates may be advertised when a connection must use relays only.
struct RemoteLocalCandidatePolicy {
    RemoteLocalCandidatePolicy() = delete;

    // Without `relayOnly` every candidate; with it only those of type "relay".
    static bool shouldAdvertise(std::string_view candidate, bool relayOnly);

    // With `relayOnly`, drops the "a=candidate:" lines that are not relay candidates; lines are split
    // and joined at CR LF only. Without it the SDP is returned unchanged.
    static std::string filteringDescription(std::string_view sdp, bool relayOnly);
};

}  // namespace lumorra::protocol
