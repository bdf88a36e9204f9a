/*
 * Opens the directory that receiveDirectory returns and hands out the path together with an open
 * descriptor, which keeps referring to the same directory if the path is later renamed or
 * replaced.
 */
#include "LumorraRemoteProtocol/files/RemoteFileSystemServing.h"

#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"

#include <fcntl.h>

namespace lumorra::protocol {

RemoteReceiveFolder RemoteFileSystemServing::receiveFolder(const std::optional<std::string>& dest,
                                                           const std::vector<std::string>& rel) {
    auto path = receiveDirectory(dest, rel);
    auto& files = core::FileSystem::system();
    // O_NOFOLLOW refuses a link as the last component, and O_DIRECTORY anything that is not a
    // folder.
    const int fd = files.open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd == -ELOOP) throw RemoteFileTransferFailureError(RemoteFileTransferFailure::forbidden());
    // open reports errors as negated numbers, so -13 becomes 13, EACCES, and then
    // permissionDenied.
    if (fd < 0) throw RemoteFileTransferFailureError(RemoteFileSystemBrowser::posixFailure(-fd));
    return RemoteReceiveFolder{std::move(path), std::make_shared<core::FileDescriptor>(files, fd)};
}

}  // namespace lumorra::protocol
