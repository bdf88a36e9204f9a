#pragma once

#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/auth/AccountSessionStorage.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumorra::platform {

// Each key is one file in <Application Support>/Lumorra/Development/Auth: the key's UTF-8 bytes in
// base64url without padding plus ".session" ("abcd" is "YWJjZA.session"), holding exactly the stored
// bytes. Files are created 0600 (never widened and narrowed later) and replaced atomically; the folders
// are created 0700, and the Auth folder is set to 0700 again by every write. A link in place of any of
// the three folders or of an entry is refused with core::FileError isLink, so nothing is read or
// written through it. Other failures throw core::FileError as well.
class DevelopmentAuthLocalStorage final : public AccountSessionStorage {
public:
    static constexpr std::size_t maximumEntryBytes = 1024 * 1024;

    // `applicationSupport` is the user's Application Support folder.
    explicit DevelopmentAuthLocalStorage(std::filesystem::path applicationSupport,
                                         core::FileSystem& fs = core::FileSystem::system());

    // The current user's: ~/Library/Application Support of $HOME.
    static DevelopmentAuthLocalStorage forCurrentUser();
    // The folders of the given home.
    static DevelopmentAuthLocalStorage inHome(const std::filesystem::path& homeDirectory);

    static std::string fileNameOf(std::string_view key);

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path fileOf(std::string_view key) const { return directory_ / fileNameOf(key); }

    // Skips the write, and creates no folder, when the entry already holds these bytes.
    void store(std::string_view key, std::span<const std::uint8_t> value) override;
    std::optional<Bytes> retrieve(std::string_view key) override;
    void remove(std::string_view key) override;

private:
    // Whether all three folders exist; a link among them throws.
    bool foldersExist() const;
    void createFolders() const;

    std::filesystem::path applicationSupport_;
    std::filesystem::path directory_;
    core::FileSystem& fs_;
};

}  // namespace lumorra::platform
