#pragma once

#include "LumorraMacKit/secrets/ComputerHarnessSecretStorage.h"

#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace lumorra::mackit {

// The secret as the file <directory>/<account> of a development build, its text as UTF-8 bytes without
// a line feed; the folder 0700, the file 0600.
class DevelopmentComputerHarnessSecretStorage final : public ComputerHarnessSecretStorage {
public:
    static constexpr std::size_t maximumSecretBytes = 65'536;

    // The file system must outlive the storage.
    DevelopmentComputerHarnessSecretStorage(std::filesystem::path directory, std::string account,
                                            core::FileSystem& fs = core::FileSystem::system())
        : directory_(std::move(directory)), account_(std::move(account)), fs_(fs) {}

    // <Application Support>/Lumorra/Development/<name>.
    static std::filesystem::path defaultDirectory(const std::string& name,
                                                  const platform::PlatformPaths& paths = platform::PlatformPaths::fromEnvironment());

    // Nothing when the file is missing or not UTF-8. A link, anything but a regular file of at most
    // maximumSecretBytes, or a failed read throws its core::FileError.
    std::optional<std::string> read() override;
    // Makes the folder (0700, also when it was there) and replaces the file atomically; file errors pass on.
    void write(std::string_view secret) override;
    // Removes the file and flushes its folder. A missing file succeeds; any other failure throws
    // platform::KeychainError -36.
    void remove() override;

    const std::filesystem::path& directory() const { return directory_; }
    const std::string& account() const { return account_; }

private:
    std::filesystem::path file() const { return directory_ / account_; }

    std::filesystem::path directory_;
    std::string account_;
    core::FileSystem& fs_;
};

}  // namespace lumorra::mackit
