/*
 * Checks where each configuration keeps the host identity record, and that the development
 * keychain and key factory fit the shared identity code. Coroutines go through run(), which drives
 * the fixture's io_context to completion one operation at a time. Paths come from a temporary
 * home, so the production row also writes there. The last test takes the full route: make the
 * store, activate an account, load or create the record, then look for its file.
 */
#include "LumorraMacKit/identity/HostIdentityStoreConfiguration.h"

#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraMacKit/identity/DevelopmentHostKeychain.h"
#include "LumorraMacKit/identity/DevelopmentHostSigningKeyFactory.h"
#include "LumorraRemoteMac/identity/HostFileKeychain.h"
#include "LumorraRemoteMac/identity/SoftwareHostSigningKeyFactory.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using lumorra::testing::TestTask;
using Bytes = std::vector<std::uint8_t>;

class HostIdentityStoreConfigurationTest : public ::testing::Test {
protected:
    // Runs one operation to its end and returns its value, or rethrows its error when there is no
    // value to return.
    template <class T>
    T run(core::asio::awaitable<T> op) {
        TestTask<T> task(io.get_executor(), std::move(op));
        io.run();
        // A finished run leaves the io_context stopped; without the restart, the next call would
        // return before its operation had run.
        io.restart();
        if constexpr (std::is_void_v<T>) {
            if (task.error()) std::rethrow_exception(task.error());
        } else {
            return std::move(task.value());
        }
    }

    boost::asio::io_context io;
    lumorra::testing::TemporaryHome home;
    // Must stay below home, since members are initialised in order of declaration and this one
    // reads from it.
    platform::PlatformPaths paths{home.path(), home.sharedRoot(), home.temporaryRoot()};
};

TEST_F(HostIdentityStoreConfigurationTest, DevelopmentFilesLiveUnderApplicationSupport) {
    DevelopmentHostKeychain keychain(paths, io.get_executor());
    const fs::path directory = home.path() / "Library/Application Support/Lumorra/Development/RemoteIdentity";
    EXPECT_EQ(keychain.directory(), directory);
    EXPECT_EQ(run(keychain.data("acct")), std::nullopt);
    run(keychain.setData({4, 2}, "a/b+c", host::HostKeychainAccessibility::afterFirstUnlockThisDeviceOnly));
    EXPECT_EQ(run(keychain.data("a/b+c")), (host::HostKeychain::Bytes{4, 2}));
    // The account name is Base64 without padding: the five bytes of "a/b+c" become the seven
    // characters YS9iK2M. Used raw, the slash would point into a subfolder.
    EXPECT_EQ(lumorra::testing::contentOf(directory / "YS9iK2M.identity"), (Bytes{4, 2}));
    EXPECT_EQ(lumorra::testing::modeOf(directory), 0700u);
}

// A 32-byte reference made by the development factory restores to the same public key through
// either factory, so the two must keep one format.
TEST_F(HostIdentityStoreConfigurationTest, DevelopmentKeysShareTheSoftwareKeysReference) {
    const DevelopmentHostSigningKeyFactory development;
    const auto key = development.create();
    EXPECT_EQ(key->keyReference().size(), 32u);
    EXPECT_EQ(host::SoftwareHostSigningKeyFactory().restore(key->keyReference())->publicKey(), key->publicKey());
    EXPECT_EQ(development.restore(key->keyReference())->publicKey(), key->publicKey());
}

TEST_F(HostIdentityStoreConfigurationTest, EachConfigurationKeepsTheRecordInItsOwnFolder) {
    EXPECT_EQ(currentHostIdentityStoreConfiguration(), HostIdentityStoreConfiguration::development);
    // Only the folder check is skipped without a machine identifier; the configuration check above
    // has already run.
    if (!host::HostMachineIdentity::hashedId()) GTEST_SKIP() << "this machine has no machine identifier";
    // Both rows look for the same file name, so the folder is what tells the configurations apart.
    const std::string file = host::HostFileKeychain::fileNameOf(host::HostIdentityStore::account);
    const std::pair<HostIdentityStoreConfiguration, fs::path> rows[] = {
        {HostIdentityStoreConfiguration::development, DevelopmentHostKeychain::developmentDirectory(paths)},
        {HostIdentityStoreConfiguration::production, home.sharedRoot() / "remote-host"},
    };
    for (const auto& [configuration, directory] : rows) {
        SCOPED_TRACE(directory.string());
        auto store = makeHostIdentityStore(configuration, paths, io.get_executor());
        // Activation has to come first, because loadOrCreate takes the context it returns.
        const auto context = run(store->activateAccount(std::string(64, 'a')));
        run(store->loadOrCreate(context));
        EXPECT_TRUE(fs::is_regular_file(directory / file));
    }
}

}  // namespace
}  // namespace lumorra::mackit
