#pragma once

#include "LumorraRemoteProtocol/files/RemoteFilePage.h"
#include "LumorraRemoteProtocol/files/RemoteFileScanPage.h"
#include "LumorraRemoteProtocol/files/RemoteFileSourceInfo.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// The local disk as the file task engine reaches it for the peer's requests. Paths are absolute wire
// paths. Every call blocks on the file system (run it off any executor) and may be made from several
// threads at once; all but rootTargets throw RemoteFileTransferFailureError or RemoteFileOperationError.
class RemoteFileSystemServing {
public:
    virtual ~RemoteFileSystemServing() = default;

    // A page of a folder from `offset` on; the empty path is the top level of browsing roots.
    virtual RemoteFilePage list(const std::string& path, std::int64_t offset) = 0;
    // Creates `name` in the folder and returns the name.
    virtual std::string makeDirectory(const std::string& in, const std::string& name) = 0;
    virtual void rename(const std::string& in, const std::string& from, const std::string& to) = 0;
    // Every path is tried; a failure of some names them all in one RemoteFileOperationError.
    virtual void remove(const std::vector<std::string>& paths) = 0;
    // The names that exist in the folder, in the order asked.
    virtual std::vector<std::string> existingNames(const std::string& in, const std::vector<std::string>& names) = 0;
    // A page of the tree below `path` (or of the single file) from `offset` on.
    virtual RemoteFileScanPage scan(const std::string& path, std::int64_t offset) = 0;
    // A regular, readable file about to be sent.
    virtual RemoteFileSourceInfo readableFile(const std::string& path) = 0;
    // The local folder that will hold a received file at `rel` below `dest` (the default receive folder
    // when none), its missing folders created.
    virtual std::filesystem::path receiveDirectory(const std::optional<std::string>& dest,
                                                   const std::vector<std::string>& rel) = 0;
    // receiveDirectory with the folder opened. The default opens the path receiveDirectory gives, links
    // refused; a form that checks the disk itself opens each folder as it checks it.
    virtual RemoteReceiveFolder receiveFolder(const std::optional<std::string>& dest,
                                              const std::vector<std::string>& rel);
    // The absolute paths of the browsing roots.
    virtual std::vector<std::string> rootTargets() = 0;
};

}  // namespace lumorra::protocol
