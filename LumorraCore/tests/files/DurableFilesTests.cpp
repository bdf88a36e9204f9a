/*
 * Tests file operations that must survive a crash, by watching the order of system calls and by
 * making chosen calls fail. A fault-injecting file system sits between the code and the real disk:
 * it records calls and fails the one it was told to. The tests then look at both the record and
 * the files left behind. Folders come from a TemporaryHome, and their paths are made canonical
 * where recorded paths are compared as text. Most operations report failure as a negative errno
 * value, while the private folder maker throws.
 */
#include "LumorraCore/files/DurableFiles.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/files/OwnerOnlyFiles.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lumorra::core::FileDescriptor;
using lumorra::core::FileOperation;
using lumorra::core::FileSystem;
using lumorra::core::RenameMode;
using lumorra::testing::Fault;
using lumorra::testing::FaultInjectingFileSystem;
using lumorra::testing::TemporaryHome;

namespace {

// The temporary stream is closed at the end of the statement, so the content is in the file before
// the next call looks at it.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes nothing and reports no error, as a device that stopped taking data.
class StalledWrites final : public FileSystem {
public:
    int open(const fs::path& p, int flags, mode_t mode) override { return inner.open(p, flags, mode); }
    ssize_t read(int fd, std::span<std::uint8_t> b) override { return inner.read(fd, b); }
    // Zero is neither progress nor an error code, the case a write loop must notice for itself.
    ssize_t write(int, std::span<const std::uint8_t>) override { return 0; }
    int fsync(int fd) override { return inner.fsync(fd); }
    int close(int fd) override { return inner.close(fd); }
    int fstat(int fd, struct ::stat& s) override { return inner.fstat(fd, s); }
    int fchmod(int fd, mode_t mode) override { return inner.fchmod(fd, mode); }
    int rename(const fs::path& a, const fs::path& b, RenameMode m) override { return inner.rename(a, b, m); }
    int unlink(const fs::path& p) override { return inner.unlink(p); }
    int mkdir(const fs::path& p, mode_t mode) override { return inner.mkdir(p, mode); }
    int flock(int fd, int op) override { return inner.flock(fd, op); }
    int ftruncate(int fd, off_t length) override { return inner.ftruncate(fd, length); }
    int listDirectory(const fs::path& p, std::vector<std::string>& n) override { return inner.listDirectory(p, n); }
    int lstat(const fs::path& p, struct ::stat& s) override { return inner.lstat(p, s); }
    // The other calls go to the real file system, so descriptors are real and only writing stalls.
    FileSystem& inner = FileSystem::system();
};

}  // namespace

// A loop that simply retries the remaining bytes would never end here. writeAll has to treat a
// zero-byte write as a failure and pick an error of its own, as none was reported.
TEST(DurableFiles, AWriteThatTakesNothingIsAnError) {
    TemporaryHome home;
    StalledWrites stalled;
    FileDescriptor file(stalled, stalled.open(home.path() / "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::vector<std::uint8_t> bytes(10, 1);
    EXPECT_EQ(lumorra::core::writeAll(stalled, file.get(), bytes), -EIO);
}

// Sets up a root with real files, and links inside it that lead to a folder outside, then opens
// each path relative to the root's descriptor.
TEST(DurableFiles, OpensBeneathAFolderOnlyWithoutLinksOrEscapes) {
    TemporaryHome home;
    const fs::path root = home.path() / "root";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(home.path() / "outside");
    put(root / "a" / "b" / "f.txt", "inside");
    put(home.path() / "outside" / "secret", "secret");
    fs::create_directory_symlink(home.path() / "outside", root / "a" / "out");
    fs::create_symlink(home.path() / "outside" / "secret", root / "a" / "key");
    put(root / "a" / "plain", "x");
    // The result is 0 when the open must succeed, else the exact negative errno value.
    struct Row {
        std::string path;
        int flags;
        int result;  // 0 for a descriptor
    };
    // Links are refused with ELOOP in the middle of a path, at its end, and when the link itself
    // is opened as a folder. Leaving the root by ".." or by an absolute path gives EXDEV. Ordinary
    // failures keep their usual codes: ENOTDIR for a file used as a folder, ENOENT for a missing
    // name.
    const std::vector<Row> rows{
        {"a/b/f.txt", O_RDONLY, 0},
        {"a/b", O_RDONLY | O_DIRECTORY, 0},
        {"a/out/secret", O_RDONLY, -ELOOP},
        {"a/key", O_RDONLY, -ELOOP},
        {"a/out", O_RDONLY | O_DIRECTORY, -ELOOP},
        {"../outside/secret", O_RDONLY, -EXDEV},
        {(home.path() / "outside" / "secret").string(), O_RDONLY, -EXDEV},
        {"a/plain/x", O_RDONLY, -ENOTDIR},
        {"a/none", O_RDONLY, -ENOENT},
    };
    FileSystem& files = FileSystem::system();
    // An O_PATH descriptor cannot read the folder but is enough as a starting point for relative
    // opens.
    FileDescriptor folder(files, files.open(root, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    // Both ways of opening must give the same answer for each row, so that one can stand in for
    // the other.
    for (const bool stepwise : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.path + (stepwise ? " stepwise" : ""));
            const int fd = stepwise ? lumorra::core::openBeneathStepwise(files, folder.get(), row.path,
                                                                          row.flags | O_CLOEXEC, 0)
                                    : files.openBeneath(folder.get(), row.path, row.flags | O_CLOEXEC, 0);
            if (row.result == 0) {
                EXPECT_GE(fd, 0);
            } else {
                EXPECT_EQ(fd, row.result);
            }
            // The descriptor is a bare int without an owner, so it is closed by hand, also when a
            // row wrongly succeeded.
            if (fd >= 0) ::close(fd);
        }
    }
}

// The file is flushed first so that the final name cannot refer to content that is not yet on
// disk. The folder is flushed last because the rename is a change to the folder.
TEST(DurableFiles, APlacedFileIsFlushedThenRenamedThenItsFolderFlushed) {
    TemporaryHome home;
    // The steps below are compared as path text, so links in the temporary path are resolved
    // first.
    const fs::path folder = fs::canonical(home.path());
    put(folder / "part", "bytes");
    struct Row {
        std::string name;
        FileOperation failing;  // failed at its first call; none when the row places the file
        bool placed;
    };
    // The first row arms a fault on lstat yet expects success, so it relies on placeDurably not
    // depending on that call. The other two stop before the rename takes effect, and "final" must
    // not appear.
    const std::vector<Row> rows{
        {"all steps", FileOperation::lstat, true},
        {"file flush", FileOperation::fsync, false},
        {"rename", FileOperation::renameAt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FaultInjectingFileSystem files;
        files.inject({row.failing, 1, Fault::fail});
        FileDescriptor dir(files, files.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        FileDescriptor file(files, files.open(folder / "part", O_RDWR | O_CLOEXEC, 0));
        const int result =
            lumorra::core::placeDurably(files, file.get(), dir.get(), "part", dir.get(), "final", RenameMode::noReplace);
        EXPECT_EQ(result == 0, row.placed);
        EXPECT_EQ(fs::exists(folder / "final"), row.placed);
        if (row.placed) {
            // A rename is recorded under its target. The three entries are thus the flush of
            // "part", the rename to "final" and the flush of the folder.
            std::vector<std::string> steps;
            for (const auto& call : files.calls())
                if (call.operation == FileOperation::fsync || call.operation == FileOperation::renameAt)
                    steps.push_back(call.subject);
            EXPECT_EQ(steps, (std::vector<std::string>{(folder / "part").string(), (folder / "final").string(),
                                                       folder.string()}));
            EXPECT_EQ(contentOf(folder / "final"), "bytes");
            // Puts the file back under its first name, since the next row opens "part" again.
            fs::rename(folder / "final", folder / "part");
        }
    }
}

// The copy is built under the hidden name and gets its final name only when complete and flushed.
// The trace must hold exactly these four steps, so a second write or a missing flush also fails.
TEST(DurableFiles, ACopyIsWrittenThenFlushedThenRenamedThenItsFolderFlushed) {
    TemporaryHome home;
    const fs::path from = fs::canonical(home.path()) / "from";
    const fs::path to = fs::canonical(home.path()) / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    put(from / "data", "bytes");
    FaultInjectingFileSystem files;
    FileDescriptor source(files, files.open(from / "data", O_RDONLY | O_CLOEXEC, 0));
    FileDescriptor folder(files, files.open(to, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    ASSERT_EQ(lumorra::core::copyIntoFolder(files, source.get(), folder.get(), ".hidden", "done", RenameMode::noReplace,
                                            0644),
              0);
    std::vector<std::string> steps;
    for (const auto& call : files.calls()) {
        if (call.operation == FileOperation::write) steps.push_back("write " + call.subject);
        if (call.operation == FileOperation::fsync) steps.push_back("flush " + call.subject);
        if (call.operation == FileOperation::renameAt) steps.push_back("rename " + call.subject);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"write " + (to / ".hidden").string(), "flush " + (to / ".hidden").string(),
                                               "rename " + (to / "done").string(), "flush " + to.string()}));
    EXPECT_EQ(contentOf(to / "done"), "bytes");
}

// First runs the copy without faults to learn which calls it makes, then repeats it once for each
// recorded fault point that is not an open or a close.
TEST(DurableFiles, ACopyAcrossVolumesNeverShowsAPartialFile) {
    TemporaryHome home;
    const fs::path from = home.path() / "from";
    const fs::path to = home.path() / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    // 3 << 20 is 3,145,728 bytes; a copy cut short is told by its size.
    put(from / "data", std::string(3 << 20, 'z'));
    FaultInjectingFileSystem counting;
    {
        FileDescriptor source(counting, counting.open(from / "data", O_RDONLY | O_CLOEXEC, 0));
        FileDescriptor folder(counting, counting.open(to, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        ASSERT_EQ(lumorra::core::copyIntoFolder(counting, source.get(), folder.get(), ".hidden", "done",
                                                RenameMode::noReplace, 0644),
                  0);
        EXPECT_EQ(contentOf(to / "done"), std::string(3 << 20, 'z'));
        // Clears the final name, because noReplace would refuse the copies that follow.
        fs::remove(to / "done");
    }
    for (const auto& point : counting.faultPoints()) {
        if (point.operation == FileOperation::open || point.operation == FileOperation::close) continue;
        FaultInjectingFileSystem files;
        FileDescriptor source(files, files.open(from / "data", O_RDONLY | O_CLOEXEC, 0));
        FileDescriptor folder(files, files.open(to, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        files.inject(point);
        const int result = lumorra::core::copyIntoFolder(files, source.get(), folder.get(), ".hidden", "done",
                                                         RenameMode::noReplace, 0644);
        // Whatever stops it, the name holds the whole file or nothing.
        if (fs::exists(to / "done")) {
            EXPECT_EQ(fs::file_size(to / "done"), 3u << 20);
        }
        // A failure that is returned must clean up the hidden file. After a simulated crash no
        // cleanup can run, so a leftover is allowed then.
        if (result < 0 && !files.crashed()) {
            EXPECT_FALSE(fs::exists(to / ".hidden"));
        }
        // Uses the standard library directly, past the injected faults. Removing a name that does
        // not exist is no error, so this works for each outcome.
        fs::remove(to / "done");
        fs::remove(to / ".hidden");
    }
}

// The folder maker of kept files flushes each folder it makes into its parent before it makes the next, and a
// kept file's removal or rename flushes its folders; the plain private folder maker flushes nothing.
TEST(DurableFiles, EveryFolderMadeAndEveryFileRemovedOrRenamedIsFlushedIntoItsFolder) {
    using Trace = std::vector<std::string>;
    // The callback returns 0 for the expected outcome. The last field tells whether the changes
    // made must all have been flushed by the end.
    struct Row {
        std::string name;
        std::function<int(FileSystem&, const fs::path& root)> run;
        Trace effects;
        bool flushed;
    };
    // Folder "a" exists beforehand, so the trace for a/b/c starts with a/b. Each new folder is
    // flushed through its parent: a after a/b, a/b after a/b/c.
    const std::vector<Row> rows{
        {"folders with their parents",
         [](FileSystem& files, const fs::path& root) {
             return lumorra::core::makeFoldersDurably(files, root / "a" / "b" / "c", 0755);
         },
         {"mkdir a/b", "fsync a", "mkdir a/b/c", "fsync a/b"}, true},
        {"a private folder for kept files",
         [](FileSystem& files, const fs::path& root) {
             // This function reports failure by throwing, so getting past the call counts as
             // success.
             lumorra::core::createPrivateDirectory(root / "a" / "b" / "c", {.durable = true}, files);
             return 0;
         },
         {"mkdir a/b", "fsync a", "mkdir a/b/c", "fsync a/b"}, true},
        {"a private folder for scratch",
         [](FileSystem& files, const fs::path& root) {
             lumorra::core::createPrivateDirectory(root / "a" / "b" / "c", {}, files);
             return 0;
         },
         {"mkdir a/b", "mkdir a/b/c"}, false},
        {"folders that exist",
         [](FileSystem& files, const fs::path& root) {
             // Nothing is created, so nothing needs a flush; the changes count as flushed because
             // there are none.
             return lumorra::core::makeFoldersDurably(files, root / "a", 0700);
         },
         {}, true},
        {"a removal",
         [](FileSystem& files, const fs::path& root) { return lumorra::core::removeDurably(files, root / "a" / "f"); },
         {"unlink a/f", "fsync a"}, true},
        {"a removal of nothing",
         [](FileSystem& files, const fs::path& root) {
             // A missing file is the expected answer here and is turned into 0; another result,
             // success included, fails the row. The empty trace shows that the folder is not
             // flushed for a removal that did not happen.
             return lumorra::core::removeDurably(files, root / "a" / "none") == -ENOENT ? 0 : -1;
         },
         {}, true},
        {"a rename across folders",
         [](FileSystem& files, const fs::path& root) {
             // Both folders change and both need a flush. The target's comes first, so the new
             // name is on disk before the loss of the old one is.
             return lumorra::core::renameDurably(files, root / "a" / "f", root / "d" / "g", RenameMode::noReplace);
         },
         {"rename d/g", "fsync d", "fsync a"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh home, as the removal and the rename use up the file that others
        // expect.
        TemporaryHome home;
        const fs::path root = fs::canonical(home.path());
        fs::create_directories(root / "a");
        fs::create_directories(root / "d");
        put(root / "a" / "f", "kept");
        FaultInjectingFileSystem files;
        EXPECT_EQ(row.run(files, root), 0);
        EXPECT_EQ(lumorra::testing::effectTrace(files.effects(), root), row.effects);
        // For the scratch folder this must come out false: its two new folders are left unflushed
        // on purpose.
        EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()).empty(), row.flushed);
    }
}

TEST(DurableFiles, AFolderWhoseParentCannotBeFlushedIsAFailure) {
    TemporaryHome home;
    const fs::path root = fs::canonical(home.path());
    {
        FaultInjectingFileSystem files;
        // The first flush covers the new "a" in the root and succeeds; the second covers "a/b" in
        // "a" and fails. So a/b exists, the call gives -EIO, and a/b/c is never made.
        files.inject({FileOperation::fsync, 2, Fault::fail});
        EXPECT_EQ(lumorra::core::makeFoldersDurably(files, root / "a" / "b" / "c", 0700), -EIO);
        EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
        EXPECT_FALSE(fs::exists(root / "a" / "b" / "c"));
    }
    FaultInjectingFileSystem files;
    files.inject({FileOperation::fsync, 1, Fault::fail});
    // The same failure reaches the caller as a FileError here, not as a return value.
    EXPECT_THROW(lumorra::core::createPrivateDirectory(root / "p", {.durable = true}, files), lumorra::core::FileError);
}
