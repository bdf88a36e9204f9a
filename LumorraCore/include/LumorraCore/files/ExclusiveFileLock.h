#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <filesystem>

namespace lumorra::core {

// An exclusive flock(2) on an owner-only lock file (created 0600 when missing, never through a link),
// held from construction until destruction. It keeps other processes out: two locks of one process on
// one file also exclude each other, so callers keep their own threads apart first. The file stays in
// place afterwards. Construction waits for the lock; a link, anything but a regular file, a file of
// another user or a failed call throws FileError.
class ExclusiveFileLock {
public:
    // The file system must outlive the lock.
    explicit ExclusiveFileLock(const std::filesystem::path& path, FileSystem& fs = FileSystem::system());
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

private:
    FileSystem& fs_;
    int fd_;
};

}  // namespace lumorra::core
