#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace lumorra::protocol {

// The facts of a local file about to be sent.
struct RemoteFileSourceInfo {
    std::filesystem::path url;  // the resolved file
    std::uint64_t size = 0;
    std::int64_t modifiedMs = 0;  // since 1970 UTC
    // The file opened read-only when it was checked, for the stream to read: none where the source
    // only names the file.
    std::shared_ptr<core::FileDescriptor> file = nullptr;

    bool operator==(const RemoteFileSourceInfo&) const = default;
};

}  // namespace lumorra::protocol

namespace lumorra::protocol {

// The folder that will hold a received file: its path and the folder itself, opened when it was
// checked, so that the partial file is created, renamed and removed relative to it.
struct RemoteReceiveFolder {
    std::filesystem::path path;
    std::shared_ptr<core::FileDescriptor> folder;
};

}  // namespace lumorra::protocol
