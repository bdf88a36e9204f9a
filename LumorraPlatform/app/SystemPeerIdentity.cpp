#include "LumorraPlatform/app/SystemPeerIdentity.h"

#include <sys/socket.h>

#include <string>
#include <system_error>

namespace lumorra::platform {

std::optional<PeerProcess> SystemPeerIdentity::ofSocket(int socket) const {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        return std::nullopt;
    }
    PeerProcess peer{credentials.pid, credentials.uid, std::nullopt};
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink(proc_ / std::to_string(credentials.pid) / "exe", error);
    // A replaced executable reads "<path> (deleted)": it is no longer the file that is checked.
    if (!error && !executable.string().ends_with(" (deleted)")) peer.executable = std::move(executable);
    return peer;
}

}  // namespace lumorra::platform
