#include "LumorraMacKit/secrets/ComputerHarnessSecrets.h"

#include "LumorraMacKit/secrets/KeychainComputerHarnessSecretStorage.h"

#include "LumorraCore/testing/ChildProcess.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/keychain/KeychainError.h"
#include "LumorraPlatform/testing/keychain/MemoryKeychain.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::KeychainOperation;

const std::string kValid = std::string(42, 'a') + "_";

// A marker that was never set and cannot be.
class UnwritableMarker final : public ComputerHarnessSecretStorage {
public:
    std::optional<std::string> read() override { return std::nullopt; }
    void write(std::string_view) override { throw platform::KeychainError(-61); }
    void remove() override {}
};

// The production form over a memory keychain, so statuses can be forced.
class LocalTokenStore : public ::testing::Test {
protected:
    std::shared_ptr<ComputerHarnessSecretStorage> storage =
        ComputerHarnessSecrets::makeStorage({}, ComputerHarnessSecrets::tokenAccount, true, keychain);
    std::shared_ptr<ComputerHarnessSecretStorage> marker =
        ComputerHarnessSecrets::makeStorage({}, ComputerHarnessSecrets::markerAccount, true, keychain);

    lumorra::testing::TemporaryHome home;
    fs::path legacyFile = home.path() / ".lumorra/computer-harness/local-auth-token";
    lumorra::testing::MemoryKeychain keychain;

    void writeLegacy(const std::string& text) {
        fs::create_directories(legacyFile.parent_path());
        std::ofstream(legacyFile) << text;
    }
};

TEST_F(LocalTokenStore, ATokenIsFortyThreeUrlSafeCharactersAndOnlyAValidOneIsKept) {
    EXPECT_TRUE(ComputerHarnessSecrets::isValidToken(kValid));
    for (const std::string& invalid : {std::string("abc"), std::string(43, '+'), std::string(42, 'a') + "=",
                                       std::string(43, 'a') + "=", " " + std::string(42, 'a'), std::string(44, 'a')}) {
        EXPECT_FALSE(ComputerHarnessSecrets::isValidToken(invalid)) << invalid;
    }

    ComputerHarnessSecrets secrets(storage, nullptr);
    EXPECT_EQ(secrets.storedLocalToken(), std::nullopt);
    const std::string minted = secrets.localToken();
    EXPECT_EQ(minted.size(), 43u);
    EXPECT_TRUE(ComputerHarnessSecrets::isValidToken(minted));
    EXPECT_EQ(storage->read(), minted);
    EXPECT_EQ(secrets.localToken(), minted);
    EXPECT_NE(ComputerHarnessSecrets(storage, nullptr).localToken(), std::string());

    // A stored value that is no token is replaced, and is never handed out as one.
    for (const std::string& stored : {std::string("abc"), std::string(43, 'b') + "="}) {
        storage->write(stored);
        EXPECT_EQ(secrets.storedLocalToken(), std::nullopt) << stored;
        const std::string replaced = secrets.localToken();
        EXPECT_TRUE(ComputerHarnessSecrets::isValidToken(replaced));
        EXPECT_EQ(storage->read(), replaced);
    }
    // Without a marker storage nothing rotates.
    EXPECT_EQ(secrets.rotateOnceIfNeeded(), std::nullopt);
}

TEST_F(LocalTokenStore, TheOneRotationReplacesEvenAValidTokenThenNeverAgain) {
    storage->write(kValid);
    ComputerHarnessSecrets secrets(storage, marker);
    const std::string rotated = secrets.localToken();
    EXPECT_NE(rotated, kValid);
    EXPECT_EQ(marker->read(), "1");
    EXPECT_EQ(secrets.localToken(), rotated);
    EXPECT_EQ(secrets.rotateOnceIfNeeded(), std::nullopt);

    // rotateOnceIfNeeded makes the same one rotation; any marker text counts as set.
    marker->remove();
    const std::optional<std::string> again = secrets.rotateOnceIfNeeded();
    ASSERT_TRUE(again);
    EXPECT_NE(*again, rotated);
    EXPECT_EQ(storage->read(), again);
    marker->write("yes");
    EXPECT_EQ(secrets.rotateOnceIfNeeded(), std::nullopt);
    EXPECT_EQ(secrets.localToken(), *again);

    // The token is written before the marker: a failed marker write keeps the new token and fails.
    ComputerHarnessSecrets unmarked(storage, std::make_shared<UnwritableMarker>());
    EXPECT_THROW((void)unmarked.rotateOnceIfNeeded(), platform::KeychainError);
    const std::optional<std::string> kept = storage->read();
    ASSERT_TRUE(kept);
    EXPECT_NE(*kept, *again);
    EXPECT_TRUE(ComputerHarnessSecrets::isValidToken(*kept));
}

TEST_F(LocalTokenStore, StoreFailuresPassOnAsTheirStatusAndNoItemMeansNone) {
    ComputerHarnessSecrets secrets(storage, marker);
    keychain.failNext(KeychainOperation::copy, -25308);
    try {
        (void)secrets.localToken();
        ADD_FAILURE() << "no failure";
    } catch (const platform::KeychainError& error) {
        EXPECT_EQ(error.status(), -25308);
    }
    // -25300 is no item, never a failure.
    keychain.failNext(KeychainOperation::copy, -25300);
    EXPECT_TRUE(ComputerHarnessSecrets::isValidToken(secrets.localToken()));
    // A read failure makes storedLocalToken answer none instead.
    keychain.failNext(KeychainOperation::copy, -25308);
    EXPECT_EQ(secrets.storedLocalToken(), std::nullopt);
    EXPECT_TRUE(secrets.storedLocalToken());
}

TEST_F(LocalTokenStore, TheLegacyFileIsImportedTrimmedOnlyIntoAStoreWithoutATokenAndAlwaysRemoved) {
    ComputerHarnessSecrets secrets(storage, nullptr);
    writeLegacy(kValid + "\n");
    secrets.importLegacyLocalTokenIfNeeded(legacyFile);
    EXPECT_EQ(storage->read(), kValid);
    EXPECT_FALSE(fs::exists(legacyFile));

    // A valid stored token stays; the file goes all the same.
    writeLegacy(std::string(43, 'c'));
    secrets.importLegacyLocalTokenIfNeeded(legacyFile);
    EXPECT_EQ(storage->read(), kValid);
    EXPECT_FALSE(fs::exists(legacyFile));

    // An invalid legacy token is not imported, and is removed.
    storage->remove();
    writeLegacy("short\n");
    secrets.importLegacyLocalTokenIfNeeded(legacyFile);
    EXPECT_EQ(storage->read(), std::nullopt);
    EXPECT_FALSE(fs::exists(legacyFile));
    // Nothing to import is no failure.
    secrets.importLegacyLocalTokenIfNeeded(legacyFile);
}

TEST_F(LocalTokenStore, AnAdoptedLegacyTokenIsStoredUnlessAlreadyThereAndTheFileStays) {
    ComputerHarnessSecrets secrets(storage, nullptr);
    EXPECT_EQ(secrets.adoptLegacyLocalToken(legacyFile), std::nullopt);
    writeLegacy("  " + kValid + "\r\n");
    EXPECT_EQ(secrets.adoptLegacyLocalToken(legacyFile), kValid);
    EXPECT_EQ(storage->read(), kValid);
    EXPECT_TRUE(fs::exists(legacyFile));
    const std::size_t calls = keychain.calls().size();
    EXPECT_EQ(secrets.adoptLegacyLocalToken(legacyFile), kValid);
    // Read, found the same: nothing written.
    EXPECT_EQ(keychain.calls().size(), calls + 1);
    // A store that cannot be read is written anyway, and a failed write is no failure.
    keychain.failNext(KeychainOperation::copy, -25308);
    keychain.failNext(KeychainOperation::add, -25308);
    EXPECT_EQ(secrets.adoptLegacyLocalToken(legacyFile), kValid);
    writeLegacy("not a token");
    EXPECT_EQ(secrets.adoptLegacyLocalToken(legacyFile), std::nullopt);
}

TEST(ComputerHarnessSecretsPlaces, TheDevelopmentFilesLiveUnderTheHomesDevelopmentFolder) {
    lumorra::testing::TemporaryHome home;
    const fs::path folder = home.path() / "Library/Application Support/Lumorra/Development/ComputerHarness";
    ComputerHarnessSecrets secrets(ComputerHarnessSecrets::makeStorage(home.path()),
                                   ComputerHarnessSecrets::makeRotationMarker(home.path()));
    const std::string token = secrets.localToken();
    EXPECT_EQ(lumorra::testing::contentOf(folder / "local-token"), std::vector<std::uint8_t>(token.begin(), token.end()));
    EXPECT_EQ(lumorra::testing::contentOf(folder / "local-token-rotated"), (std::vector<std::uint8_t>{'1'}));
    EXPECT_EQ(lumorra::testing::modeOf(folder / "local-token"), 0600u);
    EXPECT_EQ(ComputerHarnessSecrets::legacyLocalTokenFile(), home.path() / ".lumorra/computer-harness/local-auth-token");
}

// Once the rotation is done, what is planted at the token's (or the marker's) development path in place of
// its file is replaced by a fresh token file, never read or written through, so the token can always be
// had. The legacy file is only read, and a link there is still refused.
TEST(ComputerHarnessSecretsPlaces, APlantedLinkOrFifoAtTheTokenIsReplacedByAFreshTokenFile) {
    lumorra::testing::TemporaryHome home;
    const fs::path folder = home.path() / "Library/Application Support/Lumorra/Development/ComputerHarness";
    const fs::path tokenFile = folder / "local-token";
    const fs::path target = home.path() / "elsewhere";
    const std::string planted = std::string(42, 'p') + "_";
    std::ofstream(target) << planted;
    ComputerHarnessSecrets secrets(ComputerHarnessSecrets::makeStorage(home.path()),
                                   ComputerHarnessSecrets::makeRotationMarker(home.path()));
    const std::string rotated = secrets.localToken();
    ASSERT_TRUE(fs::exists(folder / "local-token-rotated"));

    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> plants = {
        {"link", [&](const fs::path& at) { fs::create_symlink(target, at); }},
        {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    std::string previous = rotated;
    for (const auto& [name, plant] : plants) {
        SCOPED_TRACE(name);
        fs::remove(tokenFile);
        plant(tokenFile);
        EXPECT_EQ(secrets.storedLocalToken(), std::nullopt);
        // A fresh source, as a new process would take it, and the same instance again.
        const std::string fresh = ComputerHarnessSecrets(ComputerHarnessSecrets::makeStorage(home.path()),
                                                         ComputerHarnessSecrets::makeRotationMarker(home.path()))
                                      .localToken();
        EXPECT_TRUE(ComputerHarnessSecrets::isValidToken(fresh));
        EXPECT_NE(fresh, planted);
        EXPECT_NE(fresh, previous);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tokenFile)));
        EXPECT_EQ(lumorra::testing::modeOf(tokenFile), 0600u);
        EXPECT_EQ(secrets.localToken(), fresh);
        EXPECT_EQ(lumorra::testing::contentOf(target), std::vector<std::uint8_t>(planted.begin(), planted.end()));
        previous = fresh;
    }

    // A link at the marker is no marker: the one rotation runs again and replaces it.
    fs::remove(folder / "local-token-rotated");
    fs::create_symlink(target, folder / "local-token-rotated");
    const std::optional<std::string> again = secrets.rotateOnceIfNeeded();
    ASSERT_TRUE(again);
    EXPECT_EQ(secrets.localToken(), *again);
    EXPECT_EQ(lumorra::testing::contentOf(folder / "local-token-rotated"), (std::vector<std::uint8_t>{'1'}));

    const fs::path legacyFile = home.path() / ".lumorra/computer-harness/local-auth-token";
    fs::create_directories(legacyFile.parent_path());
    fs::create_symlink(target, legacyFile);
    EXPECT_EQ(secrets.adoptLegacyLocalToken(legacyFile), std::nullopt);
    fs::remove(tokenFile);
    secrets.importLegacyLocalTokenIfNeeded(legacyFile);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tokenFile)));
    EXPECT_NE(secrets.localToken(), planted);
}

// The method server and this process share the development files: both see one token.
TEST(ComputerHarnessSecretsPlaces, TheServerAndAnotherProcessAgreeOnOneToken) {
    lumorra::testing::TemporaryHome home;
    lumorra::testing::ChildProcess::Options options;
    options.home = home.path().string();
    lumorra::testing::ChildProcess server(LUMORRA_NATIVE_PROGRAM, {"--serve"}, options);
    server.write("{\"id\":1,\"method\":\"harness.localToken\"}\n");
    const std::optional<std::string> line = server.readLine();
    ASSERT_TRUE(line);
    const nlohmann::json reply = nlohmann::json::parse(*line);
    ASSERT_TRUE(reply.contains("result")) << *line;
    const std::string served = reply["result"]["token"].get<std::string>();
    EXPECT_TRUE(ComputerHarnessSecrets::isValidToken(served));

    ComputerHarnessSecrets here(ComputerHarnessSecrets::makeStorage(home.path()),
                                ComputerHarnessSecrets::makeRotationMarker(home.path()));
    EXPECT_EQ(here.localToken(), served);
    server.write("{\"id\":2,\"method\":\"harness.localToken\"}\n");
    EXPECT_EQ(server.readLine(), "{\"id\":2,\"result\":{\"token\":\"" + served + "\"}}");
    server.closeInput();
    EXPECT_EQ(server.wait(), 0);
}

}  // namespace
}  // namespace lumorra::mackit
