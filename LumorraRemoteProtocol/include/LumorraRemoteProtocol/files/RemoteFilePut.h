#pragma once

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/files/RemoteFileConflictStrategy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::protocol {

// The announcement of one item of a version-2 upload, sent before its data as the "put" message.
struct RemoteFilePut {
    core::Uuid id;  // the item's transfer id, also the message's
    core::Uuid task;
    // The receiving folder as an absolute wire path; absent means the receiver's default receive folder.
    std::optional<std::string> dest = std::nullopt;
    std::vector<std::string> rel = {};  // a relative path, the item's own name last
    bool isDirectory = false;
    std::uint64_t size = 0;       // at most RemoteFileTransferLimits::maximumV2FileBytes
    std::int64_t modifiedMs = 0;  // the source's, since 1970 UTC
    RemoteFileConflictStrategy conflict = RemoteFileConflictStrategy::keepBoth;

    bool operator==(const RemoteFilePut&) const = default;
};

}  // namespace lumorra::protocol
