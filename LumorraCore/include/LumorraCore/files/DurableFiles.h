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

// Received files that must survive a crash once anyone is told they exist. Every result is 0 or -errno,
// as the FileSystem calls give them; folders are open descriptors, names single components in them.
namespace lumorra::core {

inline constexpr std::size_t durableFilePieceBytes = 1 << 20;

// Writes all of `bytes` at the descriptor's position; a write that takes no byte is EIO, so a device
// that stops taking data ends the call instead of spinning.
int writeAll(FileSystem& fs, int fd, std::span<const std::uint8_t> bytes);

// Feeds the next `count` bytes read from `fd` to `hasher`; EIO when the file ends before them.
int hashFromDescriptor(FileSystem& fs, int fd, std::uint64_t count, Sha256& hasher);

// fsync(2) of an open folder, so that a rename in it is on disk.
int syncFolder(FileSystem& fs, int folder);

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
