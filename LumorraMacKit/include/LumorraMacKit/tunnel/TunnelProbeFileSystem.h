#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// One lstat of a path: a link is described, not followed.
struct TunnelFileInfo {
    bool isRegularFile = false;
    bool isSymbolicLink = false;
    std::int64_t size = 0;
    std::uint16_t permissions = 0;  // mode & 07777
    std::uint32_t ownerID = 0;
    bool operator==(const TunnelFileInfo&) const = default;
};

// The read-only view of the file system the tunnel probes and installer look through.
class TunnelProbeFileSystem {
public:
    virtual ~TunnelProbeFileSystem() = default;

    virtual std::string homeDirectoryPath() const = 0;
    virtual std::uint32_t currentUserID() const = 0;

    // None when the path cannot be examined.
    virtual std::optional<TunnelFileInfo> info(const std::string& path) const = 0;
    // The whole of a regular file (never through a link) of at most `maximumBytes`, or TunnelProbeFileError.
    virtual std::vector<std::uint8_t> readRegularFile(const std::string& path, std::int64_t maximumBytes) const = 0;
    // The path of a regular file, or of the regular file one link names; none otherwise.
    virtual std::optional<std::string> resolvedRegularFilePath(const std::string& path) const = 0;
};

}  // namespace lumorra::mackit
