/*
 * Checks what an AgentBridgeServiceManager holds after construction, with no options and with
 * passed ones, and then a few operations that need no installed runtime. Each test gets its own
 * TemporaryHome, and `withLayout()` points the manager at an `other` folder below it that the
 * fixture never creates, so whatever appears there was made during the test. Dependencies come
 * back from accessors as callables, hence the double calls such as
 * `manager.adoptionSecret()(true)`. The first test also touches process-wide state, the desktop
 * jobs' state and an environment variable, and sets both explicitly before relying on them.
 */
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeCredentialEngine.h"
#include "LumorraMacKit/secrets/AppMintedSecret.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/testing/FileInspection.h"
#include "LumorraCore/testing/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;

// Every path under `root`.
std::set<fs::path> everythingUnder(const fs::path& root) {
    // A directory iterator promises no order, so a set makes two listings comparable. Only paths
    // are collected: a file rewritten under the same name does not show up as a difference.
    std::set<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path());
    return paths;
}

class ServiceManager : public ::testing::Test {
protected:
    // Members initialise in declaration order: `other` is built from `home`, and `otherLayout`
    // from `other`, so the three must stay in this sequence.
    lumorra::testing::TemporaryHome home;
    fs::path other = home.path() / "other";
    // The support folder is `Support`, not `Library/Application Support`, so a path tells whether
    // it was derived from the layout's home or from its support folder.
    AgentBridgeServiceLayout otherLayout{other, other / "Support", other / "Runtime"};

    AgentBridgeServiceManager::Options withLayout() {
        AgentBridgeServiceManager::Options options;
        options.layout = otherLayout;
        return options;
    }
};

TEST_F(ServiceManager, ADefaultManagerTakesTheUsersFoldersAndTouchesNoDisk) {
    // Listed before the manager exists; the same set afterwards shows that construction created
    // and removed no path.
    const auto before = everythingUnder(home.path());
    const AgentBridgeServiceManager manager;
    EXPECT_EQ(everythingUnder(home.path()), before);

    EXPECT_EQ(manager.layout(), (AgentBridgeServiceLayout{home.path(), home.path() / "Library/Application Support",
                                                          "/nonexistent/AgentBridgeRuntime"}));
    EXPECT_EQ(manager.layout().root(), home.path() / "Library/Application Support/Lumorra/AgentBridge");
    EXPECT_EQ(manager.userID(), ::getuid());
    // Addresses are compared, not contents: the default must be the one shared system instance.
    EXPECT_EQ(&manager.fileSystem(), &core::FileSystem::system());
    // An unsigned build names no exec-agent executable.
    EXPECT_EQ(manager.execAgentExecutable(), std::nullopt);
    ASSERT_TRUE(manager.credentials());
    EXPECT_EQ(manager.credentials()->homeDirectory(), home.path());
    // Only the sign can be checked, as the free space is the real disk's. A missing path has to
    // throw, so a caller cannot mistake it for a full or empty volume.
    EXPECT_GE(manager.availableCapacity()(home.path()), 0);
    EXPECT_THROW(manager.availableCapacity()(home.path() / "missing"), core::FileError);
    // No job supervisor answers here: launchd knows no job and no process.
    EXPECT_EQ(manager.launchdServiceIdentity()("ai.lumorra.desktop-bridge"), std::nullopt);
    EXPECT_EQ(manager.adoptionJobIdentity()("ai.lumorra.desktop-bridge"), std::nullopt);
    EXPECT_EQ(manager.launchdJobProgram()("ai.lumorra.desktop-bridge"), std::nullopt);
    // launchctl goes through the desktop jobs' entry, which refuses a job start before the migration (the
    // process's job state as a fresh process has it).
    {
        // The state is reset under its own lock, and the inner block releases that lock before
        // launchctl is called below.
        std::scoped_lock guard(DesktopBridgeJobs::lock());
        DesktopBridgeJobs::state() = {};
    }
    ::setenv("LUMORRA_APP_OWNS_BRIDGES", "1", 1);
    // EXPECT_THROW would check only the type; catching the error lets the test check its case as
    // well.
    try {
        manager.launchctl()({"bootstrap", "gui/1", "/x.plist"});
        ADD_FAILURE() << "a job started before the migration";
    } catch (const AgentBridgeServiceError& error) {
        EXPECT_EQ(error.which(), AgentBridgeServiceError::Case::lifecycleNotOwned);
    }
    ::unsetenv("LUMORRA_APP_OWNS_BRIDGES");

    const AgentBridgeServiceManager::State& state = manager.state();
    // -1 stands for no lock held, since a real descriptor is 0 or higher.
    EXPECT_EQ(state.adoptionLock, -1);
    EXPECT_EQ(state.adoptionOperationDepth, 0);
    EXPECT_FALSE(state.adoptionHydrated);
    EXPECT_FALSE(state.beginningAutomaticAdoption);
    EXPECT_FALSE(state.loggedTransientAppSkip);
    EXPECT_EQ(state.adoptionJournal, std::nullopt);
    EXPECT_EQ(state.adoptionJournalBytes, std::nullopt);
    EXPECT_TRUE(state.transactions.empty() && state.relaunchRetryAt.empty() && state.pendingStoreRestores.empty());
    EXPECT_TRUE(state.automaticAdoptions.empty() && state.verifiedRuntimeStamps.empty());
    EXPECT_EQ(state.verifiedRuntimeVersionID, std::nullopt);
    EXPECT_EQ(AgentBridgeServiceManager::logger().category(), "agent-bridge");
}

TEST_F(ServiceManager, APassedLayoutServesTheCredentialsAndTheAdoptionSecret) {
    const AgentBridgeServiceManager manager(withLayout());
    EXPECT_EQ(manager.layout(), otherLayout);
    EXPECT_EQ(manager.credentials()->homeDirectory(), other);

    // The secret is read without minting, minted once, then read back, all under the layout's home.
    const fs::path folder = other / "Library/Application Support/Lumorra/Development/BridgeAdoption";
    // The argument says whether minting is allowed. With false, not even the folder may be
    // created, which the next check covers.
    EXPECT_EQ(manager.adoptionSecret()(false), std::nullopt);
    EXPECT_FALSE(fs::exists(folder));
    const std::optional<std::string> minted = manager.adoptionSecret()(true);
    ASSERT_TRUE(minted);
    EXPECT_TRUE(AppMintedSecret::isValidSecret(*minted));
    EXPECT_EQ(lumorra::testing::namesIn(folder), (std::vector<std::string>{"secret", "secret-minted"}));
    // The lock file lies below the layout's support folder, while the secret's folder lies below
    // its home.
    EXPECT_TRUE(fs::exists(other / "Support/Lumorra/Locks/com.lumorra.bridge-adoption.v1.lock"));
    // Allowing minting again must return the first value: true means create if absent, not
    // replace.
    EXPECT_EQ(manager.adoptionSecret()(true), minted);
    EXPECT_EQ(manager.adoptionSecret()(false), minted);

    // A secret that cannot be read is none to a reader, and the minting caller gets the failure.
    fs::remove(folder / "secret-minted");
    // A directory in the file's place exists but cannot be read as a file, so this is a read
    // failure and not the absent secret tested above. The minting call must report it instead of
    // minting anew.
    fs::create_directory(folder / "secret-minted");
    EXPECT_EQ(manager.adoptionSecret()(false), std::nullopt);
    EXPECT_THROW(manager.adoptionSecret()(true), core::FileError);
}

TEST_F(ServiceManager, PassedOperationsAreKept) {
    AgentBridgeServiceManager::Options options = withLayout();
    // The callables capture `ran` and `ensured` by reference. Both are declared before `manager`,
    // so they outlive it.
    std::vector<std::string> ran;
    options.userID = 501;
    options.launchctl = [&ran](const std::vector<std::string>& arguments) {
        ran = arguments;
        return AgentBridgeCommandResult{113};
    };
    options.launchdJobPrint = [](const std::string& label) { return std::optional<std::string>("printed " + label); };
    options.availableCapacity = [](const fs::path&) -> std::int64_t { return 42; };
    options.execAgentExecutable = std::optional<fs::path>("/Applications/Lumorra.app/Contents/MacOS/Lumorra");
    int ensured = 0;
    options.ensureE2EStorageKey = [&ensured] { ++ensured; };
    options.adoptionSecret = [](bool create) { return std::optional<std::string>(create ? "made" : "read"); };
    const AgentBridgeServiceManager manager(std::move(options));

    EXPECT_EQ(manager.userID(), 501u);
    EXPECT_EQ(manager.launchctl()({"print", "gui/501/x"}), AgentBridgeCommandResult{113});
    EXPECT_EQ(ran, (std::vector<std::string>{"print", "gui/501/x"}));
    EXPECT_EQ(manager.launchdJobPrint()("x"), "printed x");
    EXPECT_EQ(manager.availableCapacity()("/"), 42);
    EXPECT_EQ(manager.execAgentExecutable(), "/Applications/Lumorra.app/Contents/MacOS/Lumorra");
    // The first parentheses fetch the callable, the second run it. The count of exactly 1 also
    // shows that construction did not run it.
    manager.ensureE2EStorageKey()();
    EXPECT_EQ(ensured, 1);
    EXPECT_EQ(manager.adoptionSecret()(true), "made");

    // Set to none, the exec-agent executable stays none.
    AgentBridgeServiceManager::Options direct = withLayout();
    // An empty optional is assigned instead of leaving the option untouched: none counts as a
    // passed value.
    direct.execAgentExecutable = std::optional<fs::path>();
    EXPECT_EQ(AgentBridgeServiceManager(std::move(direct)).execAgentExecutable(), std::nullopt);
}

TEST_F(ServiceManager, PrivateDirectoriesAreOwnerOnlyAtEveryLevel) {
    const AgentBridgeServiceManager manager(withLayout());
    const fs::path open = home.path() / "open";
    fs::create_directory(open);
    // The mode is set explicitly because create_directory is subject to the umask. The existing
    // folder thus starts at 0755 and must be tightened to 0700.
    fs::permissions(open, fs::perms(0755));
    manager.createPrivateDirectory(open);
    EXPECT_EQ(lumorra::testing::modeOf(open), 0700u);

    // None of the three levels exists yet; each must come out as 0700, not just the last.
    const fs::path nested = home.path() / "a/b/c";
    manager.createPrivateDirectory(nested);
    for (const fs::path& level : {home.path() / "a", home.path() / "a/b", nested})
        EXPECT_EQ(lumorra::testing::modeOf(level), 0700u) << level;

    std::ofstream(home.path() / "file") << "x";
    EXPECT_THROW(manager.createPrivateDirectory(home.path() / "file"), core::FileError);
}

TEST_F(ServiceManager, DestroyingAManagerThatHoldsTheAdoptionLockClosesIt) {
    // The descriptor passes to the manager through its state below, so the test must not close it
    // itself.
    const int fd = ::open((home.path() / "pending-adoption.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        AgentBridgeServiceManager manager(withLayout());
        manager.state().adoptionLock = fd;
        EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    }
    // F_GETFD succeeds on an open descriptor and fails with EBADF on a closed one. Clearing errno
    // ties the value to this call. Nothing may open a file in between, or the number could be
    // reused.
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(ServiceManager, WithNothingThereTheSnapshotAndTheAdoptionListingAnswerSoWithoutTheLock) {
    AgentBridgeServiceManager manager(withLayout());
    EXPECT_EQ(manager.runtimeUpdateSnapshot(AgentEngine::codex), std::nullopt);
    // Nothing pending: the listing does not even take the adoption lock, and undoing all lets it go.
    EXPECT_EQ(manager.pendingAutomaticAdoptions(), std::set<AgentEngine>{});
    // Neither query above may create the layout's home folder, let alone a lock file in it.
    EXPECT_FALSE(fs::exists(other));
    manager.rollbackAutomaticAdoptions();
    EXPECT_EQ(manager.state().adoptionLock, -1);
}

}  // namespace
}  // namespace lumorra::mackit
