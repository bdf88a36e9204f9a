#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraRemoteMac/identity/HostKeychain.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumorra::host {

// One file per account in a folder of this user: "<base64url(account)>.identity", holding exactly the
// bytes given (no header). The folder is made 0700 and set back to 0700 by every write; each write
// replaces the file atomically with one created 0600, so a reader sees the old or the new bytes whole.
//
// The folder may lie under a root that every local user can write, and the entry can hold a raw key:
// every operation reaches the entry through descriptors opened from `root` down (never again by path),
// and refuses a link at any folder on the way or at the entry (FileError isLink), a folder on the way
// that is neither root's nor ours or a last folder that is not ours (ownedByOther), a last folder that
// others may write in when reading or deleting (permissionDenied) and an entry of more than 64 KiB
// (tooLarge), so that bytes planted by someone else are never read as ours. Other file-system failures
// pass through as core::FileError. The accessibility argument changes nothing here; the modes are the
// protection. Operations run one at a time on its strand.
class HostFileKeychain : public HostKeychain, private core::Actor {
public:
    static constexpr std::size_t maximumEntryBytes = 64 * 1024;

    // Touches nothing; the folder is made by the first write. `root` (by default the folder's parent)
    // is where the owner checks start: a folder of the system or of this user.
    HostFileKeychain(std::filesystem::path directory, core::asio::any_io_executor pool,
                     core::FileSystem& fs = core::FileSystem::system(), std::filesystem::path root = {});

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path fileURL(std::string_view account) const;
    // The URL-safe Base64 of the account's bytes without padding, then ".identity".
    static std::string fileNameOf(std::string_view account);

    core::asio::awaitable<std::optional<Bytes>> data(std::string account) override;
    core::asio::awaitable<void> setData(Bytes bytes, std::string account,
                                        HostKeychainAccessibility accessibility) override;
    core::asio::awaitable<bool> addData(Bytes bytes, std::string account,
                                        HostKeychainAccessibility accessibility) override;
    core::asio::awaitable<void> remove(std::string account) override;

private:
    // A descriptor of a folder; operations reach its entries through path().
    struct Folder {
        core::FileSystem* fs;
        int fd;
        Folder(core::FileSystem* f, int d) : fs(f), fd(d) {}
        Folder(Folder&& other) noexcept : fs(other.fs), fd(std::exchange(other.fd, -1)) {}
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        ~Folder();
        std::filesystem::path path() const;
    };
    // None when the folder or a folder above it (up to the root) does not exist.
    std::optional<Folder> openFolder() const;
    void checkFolder(int fd, const std::filesystem::path& path, bool ownOnly) const;
    void refuseWritableByOthers(const Folder& folder) const;
    // False when the entry existed and `replaceExisting` is false (nothing written).
    bool write(const Bytes& bytes, const std::string& account, bool replaceExisting) const;
    // Throws isLink when a link stands at the entry.
    void refuseLinkAt(const std::filesystem::path& file) const;

    std::filesystem::path directory_;
    core::FileSystem& fs_;
    std::filesystem::path root_;
    std::filesystem::path relative_;  // the folder beneath root_, one component at least
};

}  // namespace lumorra::host
