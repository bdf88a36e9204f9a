#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileTransferProtocolVersion.h"

#include <cstdint>
#include <optional>

namespace lumorra::protocol {

// What a controller may offer over a link of one protocol version.
struct RemoteFileTransferCapabilities {
    bool canBrowseAnyPath = false;
    bool canMutate = false;
    bool canPause = false;
    bool canSendFolders = false;
    std::optional<std::uint64_t> maxFileBytes = std::nullopt;  // none: no limit
    bool canChooseDestination = false;

    static const RemoteFileTransferCapabilities v1;
    static const RemoteFileTransferCapabilities v2;
    static RemoteFileTransferCapabilities forVersion(RemoteFileTransferProtocolVersion version);

    bool operator==(const RemoteFileTransferCapabilities&) const = default;
};

}  // namespace lumorra::protocol
