#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::platform {

// An owner-only folder of small private files (key files, keychain items), held open: the folder is
// opened once without following a link at it (O_DIRECTORY | O_NOFOLLOW), its owner and mode are checked
// on that descriptor, and every item is opened, renamed and removed relative to it. A link planted at the
// folder, or the folder swapped for another after the check, cannot redirect an item.
//
// Item names are single path components. Failures throw core::FileError.
class PrivateFolder {
public:
    struct Options {
        // Make the folder (and missing parents) 0700 when it is missing, each flushed into its parent;
        // otherwise a missing folder opens as nullopt.
        bool create = false;
        // Set a folder whose mode is not 0700 back to 0700. Without it such a folder is refused
        // (permissionDenied) only when others may write into it.
        bool resetMode = false;
    };

    // Refuses a link (isLink), anything but a folder (notDirectory) and another user's folder
    // (ownedByOther). The folders are made through `fs`.
    static std::optional<PrivateFolder> open(const std::filesystem::path& path, Options options,
                                             core::FileSystem& fs = core::FileSystem::system());

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const std::filesystem::path& path() const noexcept { return path_; }

    // The status of the item itself (a link not followed); nullopt when there is none.
    std::optional<struct ::stat> status(const std::string& name) const;

    // The bytes of the item, a regular file of this user; nullopt when there is none. Refuses a link
    // (isLink), anything but a regular file (notRegular, a FIFO does not block), another user's file
    // (ownedByOther) and one of more than `maximumBytes` (tooLarge).
    std::optional<std::vector<std::uint8_t>> read(const std::string& name, std::size_t maximumBytes) const;

    // Writes `bytes` to an exclusively created temporary sibling of `mode`, flushes it and renames it
    // over the item (or, without `replaceExisting`, fails with alreadyExists when the item exists), then
    // flushes the folder. A failure leaves the old item as it was and no temporary behind.
    void write(const std::string& name, std::span<const std::uint8_t> bytes, mode_t mode, bool replaceExisting) const;

    // False when there was no such item; a removal is flushed with the folder before it returns true.
    bool remove(const std::string& name) const;

private:
    PrivateFolder(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::filesystem::path path_;
};

}  // namespace lumorra::platform
