#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::webrtc {

// Guesses further public ports of the peer's NAT from the server-reflexive candidates it sent: two
// ports of one local socket seen through one public address show a NAT that maps per destination, so
// the step between them and the ports next to them become extra remote candidates to check.
// A plain value for one serial owner; the empty value is the reset state.
class WebRTCNativePortProbe {
public:
    static constexpr std::size_t maximumCandidateBytes = 4096;
    static constexpr std::size_t maximumGroups = 4;
    static constexpr std::size_t maximumPortsPerGroup = 8;
    static constexpr std::int64_t maximumStep = 16;
    static constexpr std::int64_t stepMultiples = 4;
    static constexpr std::int64_t neighbourDistance = 4;
    static constexpr std::size_t maximumProposals = 32;
    static constexpr std::int64_t lowestPort = 1024;
    static constexpr std::int64_t highestPort = 65535;
    static constexpr std::uint32_t maximumPriority = 100'000'000;

    // Records a qualifying srflx candidate and queues the predictions it allows; anything else leaves
    // the value as it was. Never fails.
    void observe(const protocol::RemoteICECandidate& candidate);

    // The oldest pending prediction, counted in submittedCount; nothing (and no change) when none is left.
    std::optional<protocol::RemoteICECandidate> next();

    std::int64_t submittedCount() const { return submittedCount_; }
    std::size_t groupCount() const { return mappings_.size(); }
    std::size_t observedCount() const { return observed_.size(); }
    std::size_t proposedCount() const { return proposed_.size(); }
    // The predictions not yet handed out, oldest first.
    std::vector<protocol::RemoteICECandidate> pending() const;

    bool operator==(const WebRTCNativePortProbe&) const = default;

private:
    // One local socket as seen through one public address.
    struct Group {
        std::string address;
        std::string relatedAddress;
        std::string relatedPort;  // canonical decimal
        std::optional<std::string> mid;
        std::optional<std::int64_t> line;
        std::optional<std::string> username;
        auto operator<=>(const Group&) const = default;
    };
    struct Mapping {
        std::set<std::int64_t> ports;
        protocol::RemoteICECandidate templateCandidate;
        bool operator==(const Mapping&) const = default;
    };
    // An absent mid or line is its own value, unlike any present one.
    struct Endpoint {
        std::string address;
        std::int64_t port = 0;
        std::optional<std::string> mid;
        std::optional<std::int64_t> line;
        auto operator<=>(const Endpoint&) const = default;
    };

    // Four dot-separated canonical octets of a unicast address: not 0.x, 127.x, 224 and above, 169.254.x.
    // Stricter than the port-map policy's reader: a leading zero is refused.
    static bool isUnicastIPv4(std::string_view address);

    void emitPredictions(const Group& group, const Mapping& mapping, std::uint32_t observedPriority,
                         const protocol::RemoteICECandidate& observedCandidate);

    std::map<Group, Mapping> mappings_;
    std::set<Endpoint> observed_;
    std::set<Endpoint> proposed_;
    std::vector<std::pair<Endpoint, protocol::RemoteICECandidate>> pending_;
    std::int64_t submittedCount_ = 0;
};

}  // namespace lumorra::webrtc
