#pragma once

#include "LumorraPlatform/app/PeerIdentity.h"

namespace lumorra::platform {

// The kernel's credentials of the peer (SO_PEERCRED) and its executable from `<proc>/<pid>/exe`.
class SystemPeerIdentity final : public PeerIdentity {
public:
    explicit SystemPeerIdentity(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
    std::optional<PeerProcess> ofSocket(int socket) const override;

private:
    std::filesystem::path proc_;
};

}  // namespace lumorra::platform
