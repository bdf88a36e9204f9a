/*
 * Exercises the file-backed store of one engine's bridge credential inside a temporary home, on
 * real files except where a fault-injecting file system is passed in. One test walks a store
 * through absence, writing, replacing and removing, so each step depends on what the step before
 * left on disk. The other reads the recorded file operations to see that new folders and the
 * removal are flushed.
 */
#include "LumorraMacKit/secrets/DevelopmentBridgeCredentialStorage.h"

#include "LumorraCore/testing/FaultInjectingFileSystem.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(DevelopmentBridgeCredentialStorage, KeepsTheValueInAnOwnerOnlyFileOfTheEngine) {
    lumorra::testing::TemporaryHome home;
    const fs::path directory = DevelopmentBridgeCredentialStorage::directory(home.path(), "codex");
    EXPECT_EQ(directory, home.path() / "Library/Application Support/Lumorra/Development/BridgeCredentials/codex");
    DevelopmentBridgeCredentialStorage storage(directory);
    EXPECT_EQ(storage.read(), std::nullopt);
    // Where nothing is stored, a replacement writes nothing.
    storage.replaceInPlace(bytesOf("x"));
    EXPECT_FALSE(fs::exists(directory / "credential"));

    storage.write(bytesOf("one"));
    // Loosening the folder first gives the 0700 check below its meaning: the replacement itself
    // has to tighten the folder again.
    fs::permissions(directory, fs::perms(0755));
    storage.replaceInPlace(bytesOf("two"));
    EXPECT_EQ(storage.read(), bytesOf("two"));
    EXPECT_EQ(lumorra::testing::modeOf(directory), 0700u);
    EXPECT_EQ(lumorra::testing::modeOf(directory / "credential"), 0600u);

    storage.remove();
    // The second call finds no file and still must not throw.
    storage.remove();
    EXPECT_EQ(storage.read(), std::nullopt);

    storage.write(bytesOf("three"));
    lumorra::testing::FaultInjectingFileSystem failing;
    // The fault hits the first unlink made through this file system alone. The earlier storage
    // keeps its own, so it can show afterwards that the failed removal left the value in place.
    failing.inject({core::FileOperation::unlink, 1, lumorra::testing::Fault::fail}, EACCES);
    DevelopmentBridgeCredentialStorage faulty(directory, failing);
    try {
        faulty.remove();
        ADD_FAILURE() << "no error";
    } catch (const BridgeCredentialSecretError& error) {
        EXPECT_EQ(error.which(), BridgeCredentialSecretError::Case::invalidFile);
    }
    EXPECT_EQ(storage.read(), bytesOf("three"));
}

// The engine's folders are flushed into their parents as they are made, and a removal with its folder.
TEST(DevelopmentBridgeCredentialStorage, AFirstWriteFlushesTheFoldersItMakesAndARemovalItsFolder) {
    lumorra::testing::TemporaryHome home;
    const fs::path directory = DevelopmentBridgeCredentialStorage::directory(home.path(), "grok");
    lumorra::testing::FaultInjectingFileSystem files;
    DevelopmentBridgeCredentialStorage storage(directory, files);
    storage.write(bytesOf("one"));
    // The six are Library, Application Support, Lumorra, Development, BridgeCredentials and grok,
    // so the count holds only while the home starts without a Library folder.
    EXPECT_EQ(lumorra::testing::changeTrace(files.effects(), home.path()).size(), 7u);  // six folders, the rename
    storage.remove();
    const std::vector<std::string> changes = lumorra::testing::changeTrace(files.effects(), home.path());
    EXPECT_EQ(changes.back(),
              "unlink Library/Application Support/Lumorra/Development/BridgeCredentials/grok/credential");
    EXPECT_EQ(lumorra::testing::unflushedChanges(files.effects()), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumorra::mackit
