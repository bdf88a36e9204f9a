#pragma once

#include <filesystem>
#include <string_view>

namespace lumorra::mackit {

// "<root>/<prefix><UUID>", made 0700 without its parents (a missing root is an error), and removed with
// everything in it when the object goes, errors of the removal ignored.
class TemporaryInstallFolder {
public:
    // Throws PosixError when the folder cannot be made.
    TemporaryInstallFolder(const std::filesystem::path& root, std::string_view prefix);
    ~TemporaryInstallFolder();
    TemporaryInstallFolder(const TemporaryInstallFolder&) = delete;
    TemporaryInstallFolder& operator=(const TemporaryInstallFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace lumorra::mackit
