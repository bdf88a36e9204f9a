#pragma once

#include "LumorraRemoteMac/control/HostAgentPeerVerifier.h"

#include "LumorraPlatform/app/PeerIdentity.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::host {

// The peer check of both control sockets. Without code signatures on Linux it admits a process of
// `uid` (this user) running one of `executables` (the app's main executable and its Node runtime, the
// programs that carry `identifiers` on a signed build). Verdicts, first failing step first:
// "peer_id" (no peer credentials), "uid" (another user), "audit_token" (the peer's executable cannot
// be read, or the process is gone), "signature" (an executable outside the list). Fails closed.
class HostCodeSignaturePeerVerifier final : public HostAgentPeerVerifier {
public:
    HostCodeSignaturePeerVerifier(std::string_view teamId, const std::vector<std::string>& identifiers,
                                  std::vector<std::filesystem::path> executables,
                                  std::shared_ptr<const platform::PeerIdentity> identity, uid_t uid);

    // The requirement a signed build checks the peer's code against (HostAgentPeerPolicy::requirement).
    const std::string& requirement() const noexcept { return requirement_; }

    HostAgentPeerVerdict verify(int socket) const override;

private:
    std::string requirement_;
    std::vector<std::filesystem::path> executables_;
    std::shared_ptr<const platform::PeerIdentity> identity_;
    uid_t uid_;
};

}  // namespace lumorra::host
