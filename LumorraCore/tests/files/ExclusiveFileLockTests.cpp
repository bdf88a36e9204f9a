/*
 * Checks that a lock file is held by one owner at a time, through the throwing constructor and
 * through tryTake, and that both leave an owner-only file. The tests probe from the same process,
 * either with a second open of the path or with a second tryTake. The last test plants other kinds
 * of file at the lock's name and compares the FileError kind that comes back.
 */
#include "LumorraCore/files/ExclusiveFileLock.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

namespace lumorra::core {
namespace {

namespace fs = std::filesystem;

// Whether another open file description could take the lock now.
bool lockIsFree(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // flock belongs to the open file description, not the process, so this fresh open conflicts
    // with a lock held elsewhere in the same test. LOCK_NB makes it fail at once instead of
    // waiting, and closing fd drops a lock the probe did get.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

TEST(ExclusiveFileLock, HoldsAnOwnerOnlyFileUntilItEnds) {
    testing::TemporaryHome home;
    const fs::path file = home.path() / "service.lock";
    std::optional<ExclusiveFileLock> lock;
    lock.emplace(file);
    EXPECT_EQ(testing::modeOf(file), 0600u);
    EXPECT_FALSE(lockIsFree(file));
    lock.reset();
    EXPECT_TRUE(lockIsFree(file));
    // Release gives up the lock but keeps the file, so the next holder finds it already there.
    EXPECT_TRUE(fs::exists(file));

    // A file left by an earlier holder is taken again.
    lock.emplace(file);
    EXPECT_FALSE(lockIsFree(file));
}

TEST(ExclusiveFileLock, TryTakeGivesUpAtOnceWhileAnotherHolds) {
    testing::TemporaryHome home;
    const fs::path file = home.path() / "agent.lock";
    std::unique_ptr<ExclusiveFileLock> first = ExclusiveFileLock::tryTake(file);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(testing::modeOf(file), 0600u);
    EXPECT_EQ(ExclusiveFileLock::tryTake(file), nullptr);
    first.reset();
    // The returned lock is a temporary and is released at the end of this statement.
    EXPECT_NE(ExclusiveFileLock::tryTake(file), nullptr);
    EXPECT_THROW(ExclusiveFileLock::tryTake(home.path() / "missing" / "x.lock"), FileError);
}

TEST(ExclusiveFileLock, RefusesWhatIsNotAPlainFileOfItsOwn) {
    testing::TemporaryHome home;
    std::ofstream(home.path() / "target") << "x";
    fs::create_symlink(home.path() / "target", home.path() / "link.lock");
    ASSERT_EQ(::mkfifo((home.path() / "fifo.lock").c_str(), 0600), 0);
    fs::create_directory(home.path() / "folder.lock");

    // Gives nullopt when the lock was taken, so an unexpected success fails the comparisons below.
    const auto kindOf = [](const fs::path& path) -> std::optional<FileError::Kind> {
        try {
            ExclusiveFileLock lock(path);
        } catch (const FileError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(kindOf(home.path() / "link.lock"), FileError::Kind::isLink);
    EXPECT_EQ(kindOf(home.path() / "fifo.lock"), FileError::Kind::notRegular);
    // Only some FileError is required here, whichever kind a directory gives.
    EXPECT_TRUE(kindOf(home.path() / "folder.lock").has_value());
    EXPECT_EQ(kindOf(home.path() / "missing" / "x.lock"), FileError::Kind::notFound);
}

}  // namespace
}  // namespace lumorra::core
