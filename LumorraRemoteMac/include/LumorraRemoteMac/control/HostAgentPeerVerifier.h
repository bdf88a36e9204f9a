#pragma once

#include <string>
#include <variant>

namespace lumorra::host {

struct HostAgentPeerAccepted {
    bool operator==(const HostAgentPeerAccepted&) const = default;
};

// `reason` is for tests and the verifier's own callers: the server neither sends nor logs it.
struct HostAgentPeerRejected {
    std::string reason;
    bool operator==(const HostAgentPeerRejected&) const = default;
};

using HostAgentPeerVerdict = std::variant<HostAgentPeerRejected, HostAgentPeerAccepted>;

// Decides whether the process at the other end of a connected control socket may use it. Called before
// anything is read from the connection; must be callable from any thread.
class HostAgentPeerVerifier {
public:
    virtual ~HostAgentPeerVerifier() = default;
    virtual HostAgentPeerVerdict verify(int socket) const = 0;
};

}  // namespace lumorra::host
