/*
 * Checks atomic file replacement, bounded reads of regular files and the creation of private
 * directories. The atomic write tests look at the content, the mode and the names left in the
 * folder, then repeat the write with injected faults to see what an interruption leaves behind.
 * The read and directory tests plant links, FIFOs, folders and foreign owners, and compare the
 * kind of FileError thrown. They share a fixture with an empty folder d inside a temporary home.
 */
#include "LumorraCore/files/OwnerOnlyFiles.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lumorra::core::AtomicWriteOptions;
using lumorra::core::createPrivateDirectory;
using lumorra::core::FileError;
using lumorra::core::PrivateDirectoryOptions;
using lumorra::core::readRegularFile;
using lumorra::core::writeFileAtomically;
using lumorra::testing::contentOf;
using lumorra::testing::Fault;
using lumorra::testing::FaultInjectingFileSystem;
using lumorra::testing::modeOf;
using lumorra::testing::namesIn;
using lumorra::testing::TemporaryHome;
using Bytes = std::vector<std::uint8_t>;
using Kind = FileError::Kind;

namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void put(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

template <typename Call>
Kind kindThrownBy(Call call) {
    try {
        call();
    } catch (const FileError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no FileError";
    return Kind::io;
}

class OwnerOnlyFiles : public ::testing::Test {
protected:
    // The paths below are built from home and then dir, so this order must stay.
    TemporaryHome home;
    fs::path dir = home.path() / "d";
    fs::path target = dir / "state.json";
    void SetUp() override { fs::create_directory(dir); }
};

}  // namespace

TEST_F(OwnerOnlyFiles, AtomicWriteLeavesOnlyTheNewFileWithItsMode) {
    mode_t previous = ::umask(022);
    // Under umask 022 the old file gets 0644, so the 0600 expected below shows that the
    // replacement does not inherit the old mode.
    put(target, bytesOf("old"));
    writeFileAtomically(target, bytesOf("new"));
    EXPECT_EQ(contentOf(target), bytesOf("new"));
    EXPECT_EQ(modeOf(target), 0600u);
    writeFileAtomically(dir / "tool", bytesOf("#!"), {.mode = 0755});
    EXPECT_EQ(modeOf(dir / "tool"), 0755u);
    ::umask(previous);
    // The full listing also proves that no temporary file remains.
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"state.json", "tool"}));
}

TEST_F(OwnerOnlyFiles, AtomicWriteReplacesALinkInsteadOfWritingThroughIt) {
    auto elsewhere = home.path() / "elsewhere";
    put(elsewhere, bytesOf("keep"));
    fs::create_symlink(elsewhere, target);
    writeFileAtomically(target, bytesOf("new"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(contentOf(target), bytesOf("new"));
    EXPECT_EQ(contentOf(elsewhere), bytesOf("keep"));
}

TEST_F(OwnerOnlyFiles, AtomicWriteWithoutReplaceRefusesAnExistingTarget) {
    put(target, bytesOf("old"));
    // Besides the error, the refusal must leave the old content and no temporary behind.
    EXPECT_EQ(kindThrownBy([&] { writeFileAtomically(target, bytesOf("new"), {.replaceExisting = false}); }),
              Kind::alreadyExists);
    EXPECT_EQ(contentOf(target), bytesOf("old"));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"state.json"});
    writeFileAtomically(dir / "fresh", bytesOf("x"), {.replaceExisting = false});
    EXPECT_EQ(contentOf(dir / "fresh"), bytesOf("x"));
}

// Interrupt every call the write makes, once as a failure and once as a crash, with and without an old file.
TEST_F(OwnerOnlyFiles, AtomicWriteLeavesTheOldOrTheNewFileWhereverItIsInterrupted) {
    // The two contents differ in both length and byte, so a truncated or mixed file equals
    // neither.
    const Bytes oldBytes = bytesOf(std::string(5000, 'o'));
    const Bytes newBytes = bytesOf(std::string(7000, 'n'));
    for (bool hadOld : {true, false}) {
        auto reset = [&] {
            fs::remove_all(dir);
            fs::create_directory(dir);
            if (hadOld) put(target, oldBytes);
        };
        reset();
        // A run without faults records the calls the write makes; faultPoints() then supplies the
        // points to interrupt, so the loop follows the implementation if its steps change.
        FaultInjectingFileSystem counting;
        writeFileAtomically(target, newBytes, {}, counting);
        auto points = counting.faultPoints();
        // Guards against an empty or incomplete recording, which would let the loop below pass
        // without testing the replacement.
        ASSERT_GE(counting.count(lumorra::core::FileOperation::rename), 1);

        for (const auto& point : points) {
            SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(point.operation) << " #"
                                              << point.occurrence << (point.fault == Fault::crash ? " crash" : " fail")
                                              << (hadOld ? " over an old file" : ""));
            reset();
            FaultInjectingFileSystem faulty;
            faulty.inject(point);
            bool threw = false;
            try {
                writeFileAtomically(target, newBytes, {}, faulty);
            } catch (const FileError&) {
                threw = true;
            }
            // An error does not mean the old file is still there: a failure after the rename, such
            // as opening the directory to sync it, throws with the new file already in place.
            EXPECT_TRUE(threw);
            auto now = contentOf(target);
            if (hadOld) {
                EXPECT_TRUE(now == oldBytes || now == newBytes);
            } else {
                // With no old file, the target is either absent or complete, never partly written.
                EXPECT_TRUE(!now || now == newBytes);
            }
            // After a crash no cleanup can run, so a leftover temporary is accepted there. After a
            // plain failure the folder holds the target alone, or nothing if the target is absent.
            if (point.fault == Fault::fail) {
                EXPECT_EQ(namesIn(dir).size(), now ? 1u : 0u) << "a temporary was left behind";
            }
        }
    }
}

// Each failed call is reported with the step it belongs to.
TEST_F(OwnerOnlyFiles, AtomicWriteNamesTheStepThatFailed) {
    using lumorra::core::AtomicWriteError;
    using lumorra::core::AtomicWriteStep;
    using lumorra::core::FileOperation;
    // The number is the occurrence of that operation within one write. The first open creates the
    // temporary and the second opens the directory, so a change in the order or count of opens
    // must be matched here.
    const std::pair<lumorra::testing::FaultPoint, AtomicWriteStep> cases[] = {
        {{FileOperation::open, 1, Fault::fail}, AtomicWriteStep::createTemporary},
        {{FileOperation::write, 1, Fault::fail}, AtomicWriteStep::writeTemporary},
        {{FileOperation::fsync, 1, Fault::fail}, AtomicWriteStep::writeTemporary},
        {{FileOperation::close, 1, Fault::fail}, AtomicWriteStep::writeTemporary},
        {{FileOperation::rename, 1, Fault::fail}, AtomicWriteStep::replaceTarget},
        {{FileOperation::open, 2, Fault::fail}, AtomicWriteStep::syncDirectory},
    };
    for (const auto& [point, expected] : cases) {
        FaultInjectingFileSystem faulty;
        // The injected errno must reach the caller unchanged, whichever step failed.
        faulty.inject(point, ENOSPC);
        try {
            writeFileAtomically(target, bytesOf("new"), {}, faulty);
            ADD_FAILURE() << "no error";
        } catch (const AtomicWriteError& error) {
            EXPECT_EQ(error.step(), expected) << static_cast<int>(point.operation) << " #" << point.occurrence;
            EXPECT_EQ(error.errorNumber(), ENOSPC);
        }
    }
}

TEST_F(OwnerOnlyFiles, BoundedReadTakesOnlySmallRegularFilesReachedWithoutALink) {
    put(dir / "empty", {});
    // The limit is inclusive: with 64, a file of 64 bytes is read whole and one of 65 is tooLarge.
    put(dir / "full", Bytes(64, 'a'));
    put(dir / "over", Bytes(65, 'a'));
    fs::create_symlink(dir / "full", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    // A missing file is an ordinary answer, nullopt, and is distinct from an empty file, which
    // gives empty bytes.
    EXPECT_EQ(readRegularFile(dir / "missing", 64), std::nullopt);
    EXPECT_EQ(readRegularFile(dir / "empty", 64), Bytes{});
    EXPECT_EQ(readRegularFile(dir / "full", 64), Bytes(64, 'a'));
    const std::pair<const char*, Kind> refused[] = {
        {"over", Kind::tooLarge}, {"link", Kind::isLink}, {"folder", Kind::notRegular}, {"fifo", Kind::notRegular}};
    for (const auto& row : refused) {
        EXPECT_EQ(kindThrownBy([&] { readRegularFile(dir / row.first, 64); }), row.second) << row.first;
    }
}

TEST_F(OwnerOnlyFiles, PrivateDirectoryIsCreatedOwnerOnlyWithItsParents) {
    createPrivateDirectory(dir / "a" / "b" / "c");
    // The parents made on the way get 0700 too, not just the last folder.
    for (const auto& path : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "c"}) EXPECT_EQ(modeOf(path), 0700u) << path;
    EXPECT_EQ(kindThrownBy([&] { createPrivateDirectory(dir / "x" / "y", {.createParents = false}); }), Kind::notFound);
}

TEST_F(OwnerOnlyFiles, PrivateDirectoryKeepsAnExistingModeUnlessAskedToReset) {
    fs::create_directory(dir / "open");
    // Set explicitly, because the mode create_directory gives depends on the umask.
    fs::permissions(dir / "open", fs::perms(0755));
    createPrivateDirectory(dir / "open");
    EXPECT_EQ(modeOf(dir / "open"), 0755u);
    createPrivateDirectory(dir / "open", {.resetMode = true});
    EXPECT_EQ(modeOf(dir / "open"), 0700u);
}

TEST_F(OwnerOnlyFiles, PrivateDirectoryRefusesLinksFilesAndForeignFolders) {
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    put(dir / "file", {});
    EXPECT_EQ(kindThrownBy([&] { createPrivateDirectory(dir / "link"); }), Kind::isLink);
    EXPECT_EQ(kindThrownBy([&] { createPrivateDirectory(dir / "file"); }), Kind::notDirectory);

    auto foreign = dir / "foreign";
    // Only root can give a folder away, so root makes one owned by another user, while an ordinary
    // user borrows one that already belongs to root.
    if (::geteuid() == 0) {
        fs::create_directory(foreign);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    } else {
        foreign = "/";  // root's, and only looked at
    }
    // Asking for a mode reset does not change the answer: a folder owned by someone else is
    // refused as ownedByOther.
    EXPECT_EQ(kindThrownBy([&] { createPrivateDirectory(foreign, {.resetMode = true}); }), Kind::ownedByOther);
}
