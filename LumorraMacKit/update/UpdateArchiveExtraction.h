#pragma once

#include <cstdint>
#include <filesystem>

namespace lumorra::mackit {

// What one archive may unpack to; past either it is refused.
struct UpdateArchiveLimits {
    std::uint64_t maximumTotalBytes = std::uint64_t{4} << 30;
    std::uint64_t maximumEntries = 100'000;
};

// Unpacks the zip archive into the existing, empty `staging` folder. Refuses (false) absolute entry
// paths, ".." components, links whose target is absolute or resolves outside `staging`, devices, pipes
// and sockets, entries past the limits and anything the archive library cannot read. An entry with no
// Unix file type is a regular file (a folder when its name ends in "/"). Writes only inside `staging` and never
// through a link: files and folders are created first, links last.
bool extractUpdateArchive(const std::filesystem::path& archive, const std::filesystem::path& staging,
                          const UpdateArchiveLimits& limits);

}  // namespace lumorra::mackit
