/*
 * Builds the volume description for the protocol from a mounted volume of the platform.
 */
#include "LumorraRemoteProtocol/files/RemoteFileVolume.h"

#include "LumorraRemoteProtocol/files/RemoteFilePath.h"

namespace lumorra::protocol {

RemoteFileVolume RemoteFileVolume::from(const platform::MountedVolume& volume) {
    RemoteFileVolume out;
    out.url = volume.mountPoint;
    // Without a usable name the mount point supplies one: "/media/usb" gives "usb", and "/" gives
    // "/".
    out.name = volume.name && !volume.name->empty() ? *volume.name
                                                    : RemoteFilePath::lastComponent(volume.mountPoint.string());
    // A volume whose state is unknown counts as read-only.
    out.isReadOnly = volume.isReadOnly.value_or(true);
    return out;
}

}  // namespace lumorra::protocol
