#pragma once

#include <filesystem>

namespace lumorra::platform {

// Whether this process may read a file. Kept apart from the file calls so that tests, which may run as
// root (who reads everything), can refuse a file.
class FileAccess {
public:
    virtual ~FileAccess() = default;
    // Never throws: a file that cannot be examined is not readable.
    virtual bool isReadable(const std::filesystem::path& path) const = 0;
};

}  // namespace lumorra::platform
