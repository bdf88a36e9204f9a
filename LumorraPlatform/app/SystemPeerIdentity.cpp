#include "LumorraPlatform/app/SystemPeerIdentity.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <system_error>

// Linux 6.5; older C library headers lack the name.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace lumorra::platform {

namespace {

// A descriptor of the peer process itself, so that a pid reused by another process is told apart;
// -1 where the kernel does not offer one.
int peerPidDescriptor(int socket) {
    int pidfd = -1;
    socklen_t size = sizeof pidfd;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) != 0 || size != sizeof pidfd) return -1;
    return pidfd;
}

// A pidfd turns readable when its process has exited; an unreadable state counts as exited.
bool exited(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 0) != 0;
}

}  // namespace

std::optional<PeerProcess> SystemPeerIdentity::ofSocket(int socket) const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    const int pidfd = peerPidDescriptor(socket);
    PeerProcess peer{credentials.pid, credentials.uid, std::nullopt};
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink(proc_ / std::to_string(credentials.pid) / "exe", error);
    // A replaced executable reads "<path> (deleted)": it is no longer the file that is checked.
    if (!error && !executable.string().ends_with(" (deleted)")) peer.executable = std::move(executable);
    // The connecting process gone by now: the executable read may be that of a later process of its pid.
    if (pidfd >= 0) {
        if (exited(pidfd)) peer.executable.reset();
        ::close(pidfd);
    }
    return peer;
}

}  // namespace lumorra::platform
