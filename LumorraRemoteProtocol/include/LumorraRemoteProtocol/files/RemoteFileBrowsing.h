#pragma once

#include "LumorraRemoteProtocol/files/RemoteFileListing.h"
#include "LumorraRemoteProtocol/files/RemoteFileRoot.h"

#include <filesystem>
#include <span>
#include <string>

namespace lumorra::protocol {

// What the transfer engine asks of the local disk for version-1 "list" and "fetch". Both calls block on
// the file system (run them on the blocking pool) and throw RemoteFileTransferFailureError.
class RemoteFileBrowsing {
public:
    virtual ~RemoteFileBrowsing() = default;

    virtual RemoteFileListing list(const RemoteFileRoot& root, std::span<const std::string> path) const = 0;
    // A regular, readable file of at most RemoteFileTransferLimits::maximumFileBytes.
    virtual std::filesystem::path resolveFile(const RemoteFileRoot& root, std::span<const std::string> path) const = 0;
};

}  // namespace lumorra::protocol
