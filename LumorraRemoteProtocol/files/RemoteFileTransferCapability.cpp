/*
 * Decides from the feature names a host announces whether files can be transferred and by which
 * version.
 */
#include "LumorraRemoteProtocol/files/RemoteFileTransferCapability.h"

#include <algorithm>

namespace lumorra::protocol::RemoteFileTransferCapability {

namespace {

bool announces(const std::optional<std::vector<std::string>>& hostFeatures, std::string_view feature) noexcept {
    // A host that sent no feature list supports nothing, the same as one with an empty list.
    return hostFeatures && std::find(hostFeatures->begin(), hostFeatures->end(), feature) != hostFeatures->end();
}

}  // namespace

bool hostSupportsFileTransfer(const std::optional<std::vector<std::string>>& hostFeatures) noexcept {
    // Either feature is enough, so a host that announces only v2 counts as well.
    return announces(hostFeatures, v1) || announces(hostFeatures, v2);
}

bool hostSupportsV2(const std::optional<std::vector<std::string>>& hostFeatures) noexcept {
    return announces(hostFeatures, v2);
}

RemoteFileTransferProtocolVersion negotiatedVersion(const std::optional<std::vector<std::string>>& hostFeatures,
                                                    bool controllerSupportsV2) noexcept {
    // Needs v2 on both sides. v1 is also the answer for a host that announces neither feature, so
    // hostSupportsFileTransfer must be asked separately.
    return controllerSupportsV2 && announces(hostFeatures, v2) ? RemoteFileTransferProtocolVersion::v2
                                                               : RemoteFileTransferProtocolVersion::v1;
}

}  // namespace lumorra::protocol::RemoteFileTransferCapability
