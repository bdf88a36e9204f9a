#pragma once

#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <string>
#include <vector>

namespace lumorra::protocol {

// The forbidden read test with its locations worked out once, for a listing or walk that asks it for
// every child. Answers as RemoteLocalFileSystem::isForbiddenReadPath does when given both forms.
class RemoteReadGuard {
public:
    explicit RemoteReadGuard(const platform::PlatformPaths& paths);

    // `standardized` and `resolved` are the location's two forms.
    bool forbids(const std::filesystem::path& standardized, const std::filesystem::path& resolved) const;
    // Works out both forms itself.
    bool forbids(const std::filesystem::path& location) const;

private:
    bool hits(const std::filesystem::path& form) const;

    std::vector<std::string> lowerLocations_;
};

}  // namespace lumorra::protocol
