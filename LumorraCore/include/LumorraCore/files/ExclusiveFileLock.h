#pragma once

#include "LumorraCore/files/FileSystem.h"

#include <filesystem>
#include <memory>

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
    // The same without waiting: null when another holder has the lock now.
    static std::unique_ptr<ExclusiveFileLock> tryTake(const std::filesystem::path& path,
                                                      FileSystem& fs = FileSystem::system());
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

private:
    ExclusiveFileLock(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
    FileSystem& fs_;
    int fd_;
};

}  // namespace lumorra::core
