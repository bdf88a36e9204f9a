#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileEntry.h"
#include "LumorraRemoteProtocol/files/RemoteFileRoot.h"

#include <string>
#include <vector>

namespace lumorra::protocol {

// The answer to a version-1 folder request. It travels as the fields of the "listing" message.
struct RemoteFileListing {
    RemoteFileRoot root = {};
    std::vector<std::string> path = {};         // the components below the root
    std::vector<RemoteFileEntry> entries = {};  // at most RemoteFileTransferLimits::maximumListEntries
    bool truncated = false;                     // the folder had more entries than were sent

    bool operator==(const RemoteFileListing&) const = default;
};

}  // namespace lumorra::protocol
