#pragma once

#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace lumorra::platform {

// The process at the other end of a connected local socket.
struct PeerProcess {
    pid_t pid = 0;
    uid_t uid = 0;
    // None when the process is gone (checked through its pidfd where the kernel offers one, so a reused
    // pid is not mistaken for it) or its executable cannot be read.
    std::optional<std::filesystem::path> executable;
};

// Tells who is connected on a local socket.
class PeerIdentity {
public:
    virtual ~PeerIdentity() = default;
    // None when `socket` is not a connected local socket.
    virtual std::optional<PeerProcess> ofSocket(int socket) const = 0;
};

}  // namespace lumorra::platform
