#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/files/FileSystem.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

// Files that must survive a crash once anyone is told they exist. Every result is 0 or -errno, as the
// FileSystem calls give them; folders are open descriptors, names single components in them, unless a
// path is asked for.
namespace lumorra::core {

inline constexpr std::size_t durableFilePieceBytes = 1 << 20;

// Writes all of `bytes` at the descriptor's position; a write that takes no byte is EIO, so a device
// that stops taking data ends the call instead of spinning.
int writeAll(FileSystem& fs, int fd, std::span<const std::uint8_t> bytes);

// Feeds the next `count` bytes read from `fd` to `hasher`; EIO when the file ends before them.
int hashFromDescriptor(FileSystem& fs, int fd, std::uint64_t count, Sha256& hasher);

// fsync(2) of an open folder, so that a rename in it is on disk.
int syncFolder(FileSystem& fs, int folder);
// The same of the folder at `folder`, opened for it (a link to a folder is followed, as a path is).
int syncFolder(FileSystem& fs, const std::filesystem::path& folder);

// The folder maker of kept files: mkdir(2) of `folder` with `mode` (the umask applies) and, when it made it, a
// flush of its parent, so that the folder, and what is later kept in it, outlasts a power loss. Its result is
// mkdir's (-EEXIST when something is there already) or the flush's failure.
int makeFolderDurably(FileSystem& fs, const std::filesystem::path& folder, mode_t mode);
// The same for `folder` and each missing folder above it, top down; what exists is left as it is, unchecked
// (the caller checks `folder`). 0 once `folder` exists, else the first failure's -errno.
int makeFoldersDurably(FileSystem& fs, const std::filesystem::path& folder, mode_t mode);

// Removes the kept file `file` and flushes its folder: a removal that never reached the disk brings the file
// back after a power loss. 0, the unlink's -errno (-ENOENT: nothing was there, the folder is left alone) or
// the flush's.
int removeDurably(FileSystem& fs, const std::filesystem::path& file);
// Renames `from` onto `to` under `mode` and flushes the folder of `to`, and that of `from` when it is another.
int renameDurably(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to,
                  RenameMode mode);

// Puts a finished partial file in place: flushes the open `file`, renames `fromName` in `fromFolder` to
// `toName` in `toFolder` under `mode` and flushes the target folder (and the source folder when it is
// another). Only once this returned 0 may a done record or a reply say the file exists. A failure of
// the last flush leaves the file in place but is reported: it may not survive a crash.
int placeDurably(FileSystem& fs, int file, int fromFolder, const std::filesystem::path& fromName, int toFolder,
                 const std::filesystem::path& toName, RenameMode mode);

// The move across volumes: copies the open `source` from its start into a new exclusive `hiddenName` in
// `toFolder` (created with `fileMode`, the umask applies), flushes it, renames it to `toName` under
// `mode` and flushes the folder. The copy is removed when any step fails; the source stays.
int copyIntoFolder(FileSystem& fs, int source, int toFolder, const std::filesystem::path& hiddenName,
                   const std::filesystem::path& toName, RenameMode mode, mode_t fileMode);

// Removes each entry of `folder` that `selects` names and that was last modified more than `lifetime`
// before `now` (a date that cannot be read counts as long past); `beforeRemoval` is told each name
// first. Errors are ignored: an entry left is tried again at the next purge.
void purgeExpired(FileSystem& fs, const std::filesystem::path& folder, WallPoint now, Duration lifetime,
                  const std::function<bool(const std::string& name)>& selects,
                  const std::function<void(const std::string& name)>& beforeRemoval = {});
// The same in the open `folder`: its entries are looked at and removed relative to it.
void purgeExpired(FileSystem& fs, int folder, WallPoint now, Duration lifetime,
                  const std::function<bool(const std::string& name)>& selects,
                  const std::function<void(const std::string& name)>& beforeRemoval = {});

}  // namespace lumorra::core
