#pragma once

#include <filesystem>
#include <string>

namespace lumorra::protocol {

// A file to send and the name it is offered under.
struct RemoteFileTransferSource {
    std::filesystem::path url;
    std::string name;
    // The file is a temporary copy that belongs to the engine: it is deleted once the transfer is done,
    // when its record is dismissed, and when the engine closes.
    bool removeAfterTransfer = false;

    bool operator==(const RemoteFileTransferSource&) const = default;
};

}  // namespace lumorra::protocol
