/*
 * Exercises the store that keeps one named secret as a file in an owner's folder. A fixture gives
 * each of its tests a fresh home and a store on the real file system; tests that need failures or
 * a record of calls build a second store over the same folder with a fault-injecting file system.
 * Both stores then see the same file, so one can plant a value and the other can fail to remove
 * it. A last test ties the owner's folder to the default folder of the same name.
 */
#include "LumorraMacKit/secrets/DevelopmentComputerHarnessSecretStorage.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/secrets/AppMintedSecretOwner.h"
#include "LumorraPlatform/keychain/KeychainError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::modeOf;

// A removal whose file system fails answers the keychain's I/O status.
void expectRemovalFailsWithMinus36(DevelopmentComputerHarnessSecretStorage faulty) {
    try {
        faulty.remove();
        ADD_FAILURE() << "no error";
    } catch (const platform::KeychainError& error) {
        EXPECT_EQ(error.status(), -36);
    }
}

// Members are initialised in the order they are declared, and each needs the one before it: the
// folder is built from the home's path, the store from the folder. Reordering them would read an
// unconstructed member.
class DevelopmentSecretStorage : public ::testing::Test {
protected:
    lumorra::testing::TemporaryHome home;
    fs::path directory = AppMintedSecretOwner::bridgeAdoption().developmentDirectory(home.path());
    DevelopmentComputerHarnessSecretStorage storage{directory, "secret"};
};

TEST_F(DevelopmentSecretStorage, AWrittenSecretReadsBackFromAnOwnerOnlyFile) {
    EXPECT_EQ(storage.read(), std::nullopt);
    storage.write("first");
    storage.write("s3cret\u00e9");
    EXPECT_EQ(storage.read(), "s3cret\u00e9");
    // The file holds the bare UTF-8 bytes: six for "s3cret" and two for the accented letter, 8 in
    // all, with no terminator or line end added.
    EXPECT_EQ(lumorra::testing::contentOf(directory / "secret")->size(), std::string("s3cret\u00e9").size());
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(directory / "secret"), 0600u);
    // After two writes the folder lists just the secret, so a leftover temporary file from
    // replacing it would fail here.
    EXPECT_EQ(lumorra::testing::namesIn(directory), std::vector<std::string>{"secret"});

    // An existing folder is made owner-only again; bytes that are not UTF-8 read as nothing.
    fs::permissions(directory, fs::perms(0755));
    storage.write("again");
    EXPECT_EQ(modeOf(directory), 0700u);
    // The byte 0xff occurs nowhere in valid UTF-8. The file exists, yet the read answers as if
    // nothing were stored instead of throwing.
    std::ofstream(directory / "secret", std::ios::binary) << "\xff\xfe";
    EXPECT_EQ(storage.read(), std::nullopt);
}

TEST_F(DevelopmentSecretStorage, ASecretBehindALinkIsRefused) {
    fs::create_directories(directory);
    std::ofstream(home.path() / "elsewhere") << "theirs";
    // The link's target is a readable file with text in it, so a read that followed the link would
    // return "theirs" rather than throw.
    fs::create_symlink(home.path() / "elsewhere", directory / "secret");
    EXPECT_THROW(storage.read(), core::FileError);
}

TEST_F(DevelopmentSecretStorage, RemovingAMissingSecretSucceedsAndAnyOtherFailureIsStatusMinus36) {
    storage.remove();
    storage.write("value");
    storage.remove();
    EXPECT_EQ(storage.read(), std::nullopt);

    storage.write("value");
    lumorra::testing::FaultInjectingFileSystem failing;
    failing.inject({core::FileOperation::unlink, 1, lumorra::testing::Fault::fail}, EACCES);
    expectRemovalFailsWithMinus36({directory, "secret", failing});
    EXPECT_EQ(storage.read(), "value");
}

// A secret's folders are flushed into their parents as they are made, and its removal is flushed with its folder
// before the call answers: a failed flush fails the removal.
TEST_F(DevelopmentSecretStorage, AWriteFlushesTheFoldersItMakesAndARemovalItsFolder) {
    lumorra::testing::FaultInjectingFileSystem files;
    DevelopmentComputerHarnessSecretStorage recorded{directory, "secret", files};
    recorded.write("value");
    EXPECT_EQ(lumorra::testing::changeTrace(files.effects(), home.path()).size(), 6u);  // five folders, the rename
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});

    // The write has already recorded calls of its own, including flushes. Remembering their number
    // lets the loop below look at the removal's calls alone.
    const std::size_t written = files.calls().size();
    recorded.remove();
    std::vector<std::string> removal;
    const std::vector<lumorra::testing::RecordedCall> calls = files.calls();
    for (std::size_t index = written; index < calls.size(); ++index) {
        if (calls[index].operation == core::FileOperation::unlink) removal.push_back("unlink " + calls[index].subject);
        if (calls[index].operation == core::FileOperation::fsync) removal.push_back("fsync " + calls[index].subject);
    }
    // Order matters as much as content: a flush of the folder made before the unlink would not
    // cover the removal.
    EXPECT_EQ(removal,
              (std::vector<std::string>{"unlink " + (directory / "secret").string(), "fsync " + directory.string()}));

    storage.write("value");
    lumorra::testing::FaultInjectingFileSystem failing;
    // The value is written through the plain store, so the first fsync this file system sees
    // belongs to the removal.
    failing.inject({core::FileOperation::fsync, 1, lumorra::testing::Fault::fail});
    expectRemovalFailsWithMinus36({directory, "secret", failing});
    // The unlink had already gone through when the flush failed, so status -36 here does not mean
    // that the secret is still there.
    EXPECT_EQ(failing.count(core::FileOperation::unlink), 1);
}

TEST(DevelopmentSecretFolders, AnOwnersFolderIsTheDefaultFolderOfItsName) {
    lumorra::testing::TemporaryHome home;
    const platform::PlatformPaths paths(home.path(), home.sharedRoot(), home.temporaryRoot());
    EXPECT_EQ(AppMintedSecretOwner::bridgeAdoption().developmentDirectory(home.path()),
              DevelopmentComputerHarnessSecretStorage::defaultDirectory("BridgeAdoption", paths));
    EXPECT_EQ(DevelopmentComputerHarnessSecretStorage::defaultDirectory("E2EStorage", paths),
              home.path() / "Library" / "Application Support" / "Lumorra" / "Development" / "E2EStorage");
}

}  // namespace
}  // namespace lumorra::mackit
