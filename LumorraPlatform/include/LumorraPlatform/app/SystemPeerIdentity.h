#pragma once

#include "LumorraPlatform/app/PeerIdentity.h"

namespace lumorra::platform {

// The kernel's credentials of the peer (SO_PEERCRED) and its executable from `<proc>/<pid>/exe`. The user
// is the kernel's word; the executable is what the connecting process runs when this is asked, not what
// it ran when it connected: a process that connects and then executes another program (or passes the
// socket on to a child) shows the later program. Linux keeps no record of the earlier one.
class SystemPeerIdentity final : public PeerIdentity {
public:
    explicit SystemPeerIdentity(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
    std::optional<PeerProcess> ofSocket(int socket) const override;

private:
    std::filesystem::path proc_;
};

}  // namespace lumorra::platform
