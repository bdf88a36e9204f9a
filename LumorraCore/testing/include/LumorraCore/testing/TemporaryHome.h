#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumorra::testing {

// A fresh home folder for one test: sets HOME to it while it lives, then restores HOME and removes
// the folder with everything in it. It also holds the stand-ins of the shared and temporary roots, so
// a test that builds its paths from here writes nowhere else.
class TemporaryHome {
public:
    TemporaryHome();
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // <home>/Shared/Lumorra; its parent exists, it does not.
    std::filesystem::path sharedRoot() const;
    // <home>/tmp, an existing folder.
    std::filesystem::path temporaryRoot() const;

private:
    std::filesystem::path path_;
    std::optional<std::string> previousHome_;
};

}  // namespace lumorra::testing
