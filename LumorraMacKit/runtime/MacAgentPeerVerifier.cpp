#include "LumorraMacKit/runtime/MacAgentPeerVerifier.h"

#include <algorithm>
#include <system_error>

namespace lumorra::mackit {

namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    return error ? path : canonical;
}

}  // namespace

MacAgentPeerVerifier::MacAgentPeerVerifier(std::shared_ptr<const platform::PeerIdentity> identity,
                                           std::vector<std::filesystem::path> executables, uid_t uid)
    : identity_(std::move(identity)), uid_(uid) {
    for (const auto& executable : executables) executables_.push_back(resolved(executable));
}

bool MacAgentPeerVerifier::accepts(int socket) const {
    const std::optional<platform::PeerProcess> peer = identity_->ofSocket(socket);
    if (!peer || peer->uid != uid_ || !peer->executable) return false;
    const std::filesystem::path running = resolved(*peer->executable);
    return std::find(executables_.begin(), executables_.end(), running) != executables_.end();
}

}  // namespace lumorra::mackit
