#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using core::FileOperation;
using lumorra::testing::contentOf;
using lumorra::testing::Fault;
using lumorra::testing::FaultInjectingFileSystem;
using lumorra::testing::modeOf;
using lumorra::testing::namesIn;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool refusedAsInvalidFile(const std::function<void()>& call) {
    try {
        call();
    } catch (const BridgeCredentialSecretError& error) {
        return error.which() == BridgeCredentialSecretError::Case::invalidFile;
    }
    return false;
}

class BridgeCredentialFileIOTest : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    fs::path folder = home.path() / ".lumorra";
    fs::path target = folder / "codex-bridge.json";
};

TEST_F(BridgeCredentialFileIOTest, ReadsOnlySmallRegularFilesReachedWithoutALink) {
    fs::create_directory(folder);
    EXPECT_EQ(BridgeCredentialFileIO::readRegularFile(target), std::nullopt);
    put(target, "");
    EXPECT_EQ(BridgeCredentialFileIO::readRegularFile(target), Bytes{});
    put(target, std::string(BridgeCredentialFileIO::maximumFileBytes, 'x'));
    EXPECT_EQ(BridgeCredentialFileIO::readRegularFile(target)->size(), BridgeCredentialFileIO::maximumFileBytes);

    const fs::path tooLarge = folder / "large";
    put(tooLarge, std::string(BridgeCredentialFileIO::maximumFileBytes + 1, 'x'));
    const fs::path link = folder / "link";
    fs::create_symlink(target, link);
    const fs::path directory = folder / "directory";
    fs::create_directory(directory);
    // Opened without blocking: a FIFO with no writer does not hang the read.
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : {tooLarge, link, directory, fifo}) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_TRUE(refusedAsInvalidFile([&] { BridgeCredentialFileIO::readRegularFile(path); }));
    }
}

TEST_F(BridgeCredentialFileIOTest, AFailedOpenIsRefusedAndAFailedReadPassedOn) {
    fs::create_directory(folder);
    put(target, "{}");
    FaultInjectingFileSystem failingOpen;
    failingOpen.inject({FileOperation::open, 1, Fault::fail}, EACCES);
    EXPECT_TRUE(refusedAsInvalidFile([&] { BridgeCredentialFileIO::readRegularFile(target, failingOpen); }));

    FaultInjectingFileSystem failingRead;
    failingRead.inject({FileOperation::read, 1, Fault::fail}, EIO);
    try {
        BridgeCredentialFileIO::readRegularFile(target, failingRead);
        ADD_FAILURE() << "no error";
    } catch (const core::FileError& error) {
        EXPECT_EQ(error.errorNumber(), EIO);
    }
}

TEST_F(BridgeCredentialFileIOTest, AWriteLeavesOnlyTheNewOwnerOnlyFile) {
    // A missing folder is made owner-only.
    BridgeCredentialFileIO::writePrivate(bytesOf("first"), target, false);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(target), 0600u);
    BridgeCredentialFileIO::writePrivate(bytesOf("second"), target, false);
    EXPECT_EQ(contentOf(target), bytesOf("second"));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"codex-bridge.json"});

    // A link is replaced by a file; its destination stays as it was.
    const fs::path elsewhere = home.path() / "elsewhere.json";
    put(elsewhere, "theirs");
    fs::remove(target);
    fs::create_symlink(elsewhere, target);
    BridgeCredentialFileIO::writePrivate(bytesOf("ours"), target, false);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(contentOf(target), bytesOf("ours"));
    EXPECT_EQ(contentOf(elsewhere), bytesOf("theirs"));
}

TEST_F(BridgeCredentialFileIOTest, OnlyAPrivateDirectoryIsForcedOwnerOnly) {
    for (const bool privateDirectory : {false, true}) {
        fs::remove_all(folder);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(0755));
        BridgeCredentialFileIO::writePrivate(bytesOf("x"), target, privateDirectory);
        EXPECT_EQ(modeOf(folder), privateDirectory ? 0700u : 0755u);
    }
}

// Every call the write makes, failed in turn, over an old file: the old or the new file stays, no temporary.
TEST_F(BridgeCredentialFileIOTest, AnInterruptedWriteLeavesTheOldOrTheNewFile) {
    const Bytes oldBytes = bytesOf("old");
    const Bytes newBytes = bytesOf("new");
    const auto reset = [&] {
        fs::remove_all(folder);
        fs::create_directory(folder);
        put(target, "old");
    };
    reset();
    FaultInjectingFileSystem counting;
    BridgeCredentialFileIO::writePrivate(newBytes, target, true, counting);
    for (const auto& point : counting.faultPoints()) {
        if (point.fault != Fault::fail) continue;
        SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(point.operation) << " #" << point.occurrence);
        reset();
        FaultInjectingFileSystem faulty;
        faulty.inject(point);
        try {
            BridgeCredentialFileIO::writePrivate(newBytes, target, true, faulty);
        } catch (const std::exception&) {
        }
        const auto now = contentOf(target);
        EXPECT_TRUE(now == oldBytes || now == newBytes);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"codex-bridge.json"});
    }
}

TEST_F(BridgeCredentialFileIOTest, ATemporaryOrRenameFailureIsAnInvalidFileAndAWriteFailurePassesOn) {
    fs::create_directory(folder);
    put(target, "old");
    const auto failingAt = [&](FileOperation operation, int occurrence) {
        auto faulty = std::make_unique<FaultInjectingFileSystem>();
        // The folder check opens it first; the temporary is the next open.
        faulty->inject({operation, occurrence, Fault::fail}, ENOSPC);
        return faulty;
    };
    for (const auto& [operation, occurrence] : {std::pair{FileOperation::open, 2}, std::pair{FileOperation::rename, 1}}) {
        const auto faulty = failingAt(operation, occurrence);
        EXPECT_TRUE(refusedAsInvalidFile([&] { BridgeCredentialFileIO::writePrivate(bytesOf("new"), target, false, *faulty); }))
            << static_cast<int>(operation);
    }
    for (const FileOperation operation : {FileOperation::write, FileOperation::fsync}) {
        const auto faulty = failingAt(operation, 1);
        try {
            BridgeCredentialFileIO::writePrivate(bytesOf("new"), target, false, *faulty);
            ADD_FAILURE() << "no error";
        } catch (const core::FileError& error) {
            EXPECT_EQ(error.errorNumber(), ENOSPC);
        }
    }
    EXPECT_EQ(contentOf(target), bytesOf("old"));
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"codex-bridge.json"});
}

TEST(BridgeCredentialFileIO, EncodesSortedIndentedJsonWithOneFinalLineFeed) {
    const Bytes encoded = BridgeCredentialFileIO::encode(nlohmann::json{{"b", 1}, {"a", "x/y"}});
    const std::string text(encoded.begin(), encoded.end());
    EXPECT_EQ(text, "{\n  \"a\": \"x\\/y\",\n  \"b\": 1\n}\n");
}

}  // namespace
}  // namespace lumorra::mackit
