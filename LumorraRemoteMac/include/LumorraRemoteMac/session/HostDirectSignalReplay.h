#pragma once

#include "LumorraRemoteProtocol/nat/RemoteICECandidate.h"
#include "LumorraRemoteProtocol/nat/RemoteSessionDescription.h"
#include "LumorraRemoteProtocol/signalling/RemoteSignalMessage.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace lumorra::host {

// The latest session description a host sent and the candidates gathered for it, so that a new
// signalling socket (or a controller that asks for a restart before answering) sees them again.
class HostDirectSignalReplay {
public:
    static constexpr std::size_t maximumCandidates = 256;

    const std::optional<protocol::RemoteSessionDescription>& currentOffer() const noexcept { return description_; }

    // Keeps descriptions and candidates; every other kind of message is ignored. A description of
    // another type or SDP text drops the candidates; candidates recorded before any description are
    // dropped by the first one. Duplicates and candidates past the limit are not kept.
    void record(const protocol::RemoteSignalMessage& message);

    // The description, then its candidates in recording order; empty without a description.
    std::vector<protocol::RemoteSignalMessage> messages() const;

    bool operator==(const HostDirectSignalReplay&) const = default;

private:
    std::optional<protocol::RemoteSessionDescription> description_;
    std::vector<protocol::RemoteICECandidate> candidates_;  // distinct, at most maximumCandidates
};

}  // namespace lumorra::host
