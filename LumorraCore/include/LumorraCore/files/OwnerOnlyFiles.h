#pragma once

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/FileSystem.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// Small private files: every failure throws lumorra::core::FileError.
namespace lumorra::core {

struct AtomicWriteOptions {
    // The mode the file is created with; the process umask may only remove bits.
    mode_t mode = 0600;
    // false: fail with FileError alreadyExists when the target exists, leaving it as it is.
    bool replaceExisting = true;
};

// The step of writeFileAtomically that failed; callers that answer differently for a temporary that
// cannot be made or a target that cannot be replaced tell them apart by it.
enum class AtomicWriteStep { createTemporary, writeTemporary, replaceTarget, syncDirectory };

// What writeFileAtomically throws: the failed call's FileError and its step.
class AtomicWriteError : public FileError {
public:
    AtomicWriteError(AtomicWriteStep step, FileError error) : FileError(std::move(error)), step_(step) {}

    AtomicWriteStep step() const noexcept { return step_; }

private:
    AtomicWriteStep step_;
};

// Writes `bytes` to a temporary sibling (".<name>.<UUID>.tmp", created exclusively without following
// links), flushes it to disk, renames it over `target` and flushes the directory. A reader sees the old
// or the new whole file; a failure before the rename leaves the old file untouched and removes the
// temporary. A link at `target` is replaced, never written through. The directory must exist. Throws
// AtomicWriteError.
void writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         AtomicWriteOptions options = {}, FileSystem& fs = FileSystem::system());

// The bytes of the regular file at `path`, opened without following a final link and without blocking
// (a FIFO does not hang the call); nullopt when nothing exists there. Refuses a link (isLink), anything
// but a regular file (notRegular) and a file of more than `maximumBytes` (tooLarge), also one that
// grows past it while it is read.
std::optional<std::vector<std::uint8_t>> readRegularFile(const std::filesystem::path& path,
                                                         std::size_t maximumBytes,
                                                         FileSystem& fs = FileSystem::system());

// The same checks and reading for a file the caller opened at `fd` (and closes): notRegular, tooLarge.
std::vector<std::uint8_t> readOpenRegularFile(int fd, const std::filesystem::path& path, std::size_t maximumBytes,
                                              FileSystem& fs = FileSystem::system());

struct PrivateDirectoryOptions {
    // Also create missing parents, each with mode 0700.
    bool createParents = true;
    // Also set an existing directory's mode to 0700.
    bool resetMode = false;
    // The folder holds files kept across a power loss: each folder made is flushed into its parent
    // (core::makeFolderDurably) before the next is made.
    bool durable = false;
};

// Makes sure `directory` is a directory of this user: creates it with mode 0700 when missing and
// refuses a link (isLink), a non-directory (notDirectory) or a directory of another user (ownedByOther).
void createPrivateDirectory(const std::filesystem::path& directory, PrivateDirectoryOptions options = {},
                            FileSystem& fs = FileSystem::system());

}  // namespace lumorra::core
