#include "LumorraRemoteMac/control/HostCodeSignaturePeerVerifier.h"

#include "LumorraRemoteMac/control/HostAgentPeerPolicy.h"

#include <algorithm>
#include <system_error>

namespace lumorra::host {

namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical;
}

HostAgentPeerVerdict rejected(std::string reason) { return HostAgentPeerRejected{std::move(reason)}; }

}  // namespace

HostCodeSignaturePeerVerifier::HostCodeSignaturePeerVerifier(std::string_view teamId,
                                                             const std::vector<std::string>& identifiers,
                                                             std::vector<std::filesystem::path> executables,
                                                             std::shared_ptr<const platform::PeerIdentity> identity,
                                                             uid_t uid)
    : requirement_(HostAgentPeerPolicy::requirement(teamId, identifiers)), identity_(std::move(identity)), uid_(uid) {
    for (const auto& executable : executables) executables_.push_back(resolved(executable));
}

HostAgentPeerVerdict HostCodeSignaturePeerVerifier::verify(int socket) const {
    const std::optional<platform::PeerProcess> peer = identity_ ? identity_->ofSocket(socket) : std::nullopt;
    if (!peer) return rejected("peer_id");
    if (peer->uid != uid_) return rejected("uid");
    if (!peer->executable) return rejected("audit_token");
    const std::filesystem::path running = resolved(*peer->executable);
    if (std::find(executables_.begin(), executables_.end(), running) == executables_.end()) {
        return rejected("signature");
    }
    return HostAgentPeerAccepted{};
}

}  // namespace lumorra::host
