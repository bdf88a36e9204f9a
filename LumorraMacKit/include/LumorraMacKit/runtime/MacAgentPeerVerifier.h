#pragma once

#include "LumorraPlatform/app/PeerIdentity.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace lumorra::mackit {

// Who may use the agent-control socket on Linux, where no code signature can be checked: a process of
// this user running one of the given executables (the bundle's main executable and its Node runtime).
class MacAgentPeerVerifier {
public:
    MacAgentPeerVerifier(std::shared_ptr<const platform::PeerIdentity> identity,
                         std::vector<std::filesystem::path> executables, uid_t uid);
    bool accepts(int socket) const;

private:
    std::shared_ptr<const platform::PeerIdentity> identity_;
    std::vector<std::filesystem::path> executables_;
    uid_t uid_;
};

}  // namespace lumorra::mackit
