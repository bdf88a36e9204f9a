/*
 * Runs the token source against an in-memory keychain and a temporary home, so that no test
 * touches real credentials. Each source shares the fixture's secret store, the older job's token
 * file and a callback that says whether that job is installed. The callback counts its calls,
 * which lets the tests tell a cached answer from a fresh check. The tests follow one token from
 * its first read through caching, refusal, rotation and a failing keychain.
 */
#include "LumorraMacKit/harness/ComputerHarnessLocalTokenSource.h"

#include "LumorraMacKit/harness/ComputerHarnessLaunchAgent.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::KeychainOperation;

const std::string kLegacy = std::string(43, 'L');
const std::string kOther = std::string(43, 'O');

class LocalTokenSource : public ::testing::Test {
protected:
    std::shared_ptr<ComputerHarnessSecretStorage> storage =
        ComputerHarnessSecrets::makeStorage({}, ComputerHarnessSecrets::tokenAccount, true, keychain);
    std::shared_ptr<ComputerHarnessSecretStorage> marker =
        ComputerHarnessSecrets::makeStorage({}, ComputerHarnessSecrets::markerAccount, true, keychain);
    std::shared_ptr<ComputerHarnessSecrets> secrets = std::make_shared<ComputerHarnessSecrets>(storage, marker);

    // Every call builds a new source with an empty cache over the same store, so a second source
    // shows what survives outside the first one's memory. The callback reads the fixture when it
    // is called, so a test can flip legacyInstalled after the source exists.
    ComputerHarnessLocalTokenSource source() {
        return ComputerHarnessLocalTokenSource(secrets, legacyFile, [this] {
            ++legacyChecks;
            return legacyInstalled;
        });
    }
    void writeLegacy(const std::string& text) {
        fs::create_directories(legacyFile.parent_path());
        std::ofstream(legacyFile) << text;
    }

    lumorra::testing::MemoryKeychain keychain;
    lumorra::testing::TemporaryHome home;
    fs::path legacyFile = home.path() / ".lumorra/computer-harness/local-auth-token";
    bool legacyInstalled = false;
    int legacyChecks = 0;
};

// The store starts empty, so the first token() call has to produce a valid token itself. It asks
// once about the older job, finds none and counts as upgraded. The second call answers from the
// cache, which is why the counter stays at 1.
TEST_F(LocalTokenSource, WithoutTheOlderJobTheStoresTokenIsCachedAndTheChecksStop) {
    ComputerHarnessLocalTokenSource tokens = source();
    const std::optional<std::string> first = tokens.token();
    ASSERT_TRUE(first);
    EXPECT_TRUE(ComputerHarnessSecrets::isValidToken(*first));
    EXPECT_TRUE(tokens.upgraded());
    EXPECT_EQ(tokens.cached(), first);
    // Another process changed the store: the cached token stays until it is refused.
    storage->write(kOther);
    EXPECT_EQ(tokens.token(), first);
    EXPECT_EQ(legacyChecks, 1);
}

TEST_F(LocalTokenSource, WhileTheOlderJobIsInstalledItsFileDecidesAndIsCheckedEachTime) {
    legacyInstalled = true;
    // The file ends with a newline but the expected token has none, so the line ending is not part
    // of the token.
    writeLegacy(kLegacy + "\n");
    ComputerHarnessLocalTokenSource tokens = source();
    EXPECT_EQ(tokens.token(), kLegacy);
    // Reading the older job's file also copies its token into the store, so the value outlives the
    // file.
    EXPECT_EQ(storage->read(), kLegacy);
    EXPECT_FALSE(tokens.upgraded());
    EXPECT_EQ(tokens.token(), kLegacy);
    EXPECT_EQ(legacyChecks, 2);
    // No valid file: the cached one.
    writeLegacy("broken");
    EXPECT_EQ(tokens.token(), kLegacy);
    // The job moved on: from now on no check.
    legacyInstalled = false;
    // This is the fourth check and the first to find no older job. It marks the source as
    // upgraded, so the token() call after it leaves the counter at 4.
    EXPECT_EQ(tokens.token(), kLegacy);
    EXPECT_TRUE(tokens.upgraded());
    EXPECT_EQ(tokens.token(), kLegacy);
    EXPECT_EQ(legacyChecks, 4);
}

// A refresh reads the store again and hands out a token only if it differs from the refused one.
// Returning the same token would make the caller repeat a request that has just failed.
TEST_F(LocalTokenSource, ARefusedTokenIsReplacedOnlyByADifferentOne) {
    ComputerHarnessLocalTokenSource tokens = source();
    const std::string first = *tokens.token();
    // The store still holds the refused token: no retry.
    EXPECT_EQ(tokens.refreshAfterRejection(first), std::nullopt);
    // Another process stored a new one.
    storage->write(kOther);
    EXPECT_EQ(tokens.refreshAfterRejection(first), kOther);
    EXPECT_EQ(tokens.cached(), kOther);
    // A refusal of a token no longer cached keeps the cache.
    EXPECT_EQ(tokens.refreshAfterRejection("stale"), kOther);
    EXPECT_EQ(tokens.cached(), kOther);
}

TEST_F(LocalTokenSource, TheRotationCachesItsTokenAndAFailingStoreGivesNoTokenButIsAskedAgain) {
    ComputerHarnessLocalTokenSource tokens = source();
    EXPECT_TRUE(tokens.rotateLocalTokenOnce());
    const std::optional<std::string> rotated = tokens.cached();
    ASSERT_TRUE(rotated);
    EXPECT_EQ(storage->read(), rotated);
    EXPECT_TRUE(tokens.upgraded());
    // A second rotation reports success but leaves the token as it is, so calling it on every
    // start does not invalidate a token already handed out.
    EXPECT_TRUE(tokens.rotateLocalTokenOnce());
    EXPECT_EQ(tokens.cached(), rotated);

    // A fresh source has nothing cached, so no earlier token can hide the keychain failure.
    ComputerHarnessLocalTokenSource failing = source();
    keychain.failNext(KeychainOperation::copy, -25308);
    EXPECT_FALSE(failing.rotateLocalTokenOnce());
    // An injected failure is used up by one keychain read, so it is set again for this call. The
    // last token() call has none pending and gets the rotated token, which shows that a failure is
    // not remembered.
    keychain.failNext(KeychainOperation::copy, -25308);
    EXPECT_EQ(failing.token(), std::nullopt);
    EXPECT_EQ(failing.token(), rotated);
}

TEST(LocalTokenSourceLegacyTest, TheOlderJobIsOneWhosePropertyListLacksTheExecAgent) {
    // The check reads a property list below the given home: no file means no older job, a list
    // that starts another program means there is one, and the list written by
    // ComputerHarnessLaunchAgent does not count.
    lumorra::testing::TemporaryHome home;
    ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");
    EXPECT_FALSE(ComputerHarnessLocalTokenSource::legacyLauncherInstalledIn(home.path()));
    const fs::path list = home.path() / "Library/LaunchAgents/ai.lumorra.computer-harness.plist";
    fs::create_directories(list.parent_path());
    std::ofstream(list) << "<plist version=\"1.0\"><dict><key>Program</key><string>/bin/sh</string></dict></plist>";
    EXPECT_TRUE(ComputerHarnessLocalTokenSource::legacyLauncherInstalledIn(home.path()));
    std::ofstream(list, std::ios::trunc) << ComputerHarnessLaunchAgent::plist("/app/Lumorra", "/o", "/e");
    EXPECT_FALSE(ComputerHarnessLocalTokenSource::legacyLauncherInstalledIn(home.path()));
}

}  // namespace
}  // namespace lumorra::mackit
