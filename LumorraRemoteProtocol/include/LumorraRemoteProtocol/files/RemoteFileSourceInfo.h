#pragma once

#include <cstdint>
#include <filesystem>

namespace lumorra::protocol {

// The facts of a local file about to be sent.
struct RemoteFileSourceInfo {
    std::filesystem::path url;  // the resolved file
    std::uint64_t size = 0;
    std::int64_t modifiedMs = 0;  // since 1970 UTC

    bool operator==(const RemoteFileSourceInfo&) const = default;
};

}  // namespace lumorra::protocol
