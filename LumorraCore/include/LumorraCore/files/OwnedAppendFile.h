#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>

// Appending to a file of a fixed name in a folder that other users may write to (the trace file in the
// temporary root). Another user can plant a link, a FIFO or a hard link to a file of ours under that
// name; none of them is ever written through.
namespace lumorra::core {

// True for a regular file of this process's effective user that has exactly one name. A second name
// may be a hard link that someone else made to a file of ours, so it counts as planted.
bool isOwnedSingleLinkFile(const struct ::stat& status) noexcept;

// Opens `path` for appending (O_WRONLY|O_APPEND|O_CREAT|O_NOFOLLOW|O_NONBLOCK|O_CLOEXEC, mode 0600 when
// it is created) and keeps the descriptor only when it is an owned single-link file. Returns the
// descriptor, or -errno: the open's own failure (ELOOP for a link, ENXIO for a FIFO nobody reads,
// EISDIR, EACCES, ...), the fstat's, or EPERM for anything else that opened (a FIFO with a reader, a
// device, a file of another user, a second name).
int openOwnedFileForAppend(const std::filesystem::path& path, FileSystem& fs = FileSystem::system());
// The same for the single name `name` in the open `folder`.
int openOwnedFileForAppend(int folder, const std::filesystem::path& name, FileSystem& fs = FileSystem::system());

// Opens as above, writes all of `bytes` at the end and closes. False when any step failed, when the
// line may then be missing or partly written; never throws.
bool appendToOwnedFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       FileSystem& fs = FileSystem::system()) noexcept;

}  // namespace lumorra::core
