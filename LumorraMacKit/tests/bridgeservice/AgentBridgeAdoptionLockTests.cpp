/*
 * Exercises the lock file that guards a pending adoption, using real files in a temporary home.
 * The manager takes the lock and keeps its descriptor in its state, where -1 means not held; a
 * scope over the manager takes it too and counts itself in the operation depth. The tests read
 * that state after each step and also try the file through a separate open, so they compare what
 * the manager records with what the kernel enforces.
 */
#include "LumorraMacKit/bridgeservice/AgentBridgeAdoptionScope.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraCore/crypto/CryptoError.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "support/AdoptionLockFile.h"
#include "support/ServiceErrorCase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace lumorra::mackit {
namespace {

namespace fs = std::filesystem;
using Case = AgentBridgeServiceError::Case;

using testing::caseThrownBy;

class AdoptionLock : public ::testing::Test {
protected:
    // Declared first because members are initialised in order: options(), called while the manager
    // is being built, already reads home.path().
    lumorra::testing::TemporaryHome home;
    AgentBridgeServiceManager manager{options()};
    fs::path root = manager.layout().root();

    AgentBridgeServiceManager::Options options() {
        AgentBridgeServiceManager::Options options;
        options.layout = AgentBridgeServiceLayout{home.path(), home.path() / "Support", home.path() / "Runtime"};
        return options;
    }

    bool othersCanLock() const { return testing::othersCanLock(root / "pending-adoption.lock"); }
};

TEST_F(AdoptionLock, IsTakenOnceInAnOwnerOnlyFileAndKeepsOtherDescriptionsOut) {
    manager.acquireAdoptionLock();
    const int fd = manager.state().adoptionLock;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fs::status(root).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root / "pending-adoption.lock").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_FALSE(othersCanLock());
    // Taking the lock again while it is held keeps the same descriptor. Opening the file anew
    // would conflict with the manager's own lock, since flock belongs to the open description and
    // not to the process.
    manager.acquireAdoptionLock();
    EXPECT_EQ(manager.state().adoptionLock, fd);
}

TEST_F(AdoptionLock, AnotherHoldersLockFailsAtOnceAndALinkedLockFileIsRefused) {
    fs::create_directories(root);
    // For the same reason a separate open in this process is enough to play another holder.
    const int other = ::open((root / "pending-adoption.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(caseThrownBy([&] { manager.acquireAdoptionLock(); }), Case::lifecycleNotOwned);
    EXPECT_EQ(manager.state().adoptionLock, -1);
    ::close(other);

    fs::remove(root / "pending-adoption.lock");
    // The link's target exists, so the refusal comes from the link itself. It is reported as
    // another case than a lock that is merely held.
    std::ofstream(home.path() / "elsewhere") << "";
    fs::create_symlink(home.path() / "elsewhere", root / "pending-adoption.lock");
    EXPECT_EQ(caseThrownBy([&] { manager.acquireAdoptionLock(); }), Case::invalidLocalConfig);
    EXPECT_EQ(manager.state().adoptionLock, -1);
}

TEST_F(AdoptionLock, NestedScopesReleaseTheLockOnlyWhenTheLastEndsWithNothingPending) {
    {
        AgentBridgeAdoptionScope outer(manager);
        {
            AgentBridgeAdoptionScope inner(manager, AgentBridgeAdoptionScope::Recovery::skip);
            EXPECT_EQ(manager.state().adoptionOperationDepth, 2);
        }
        EXPECT_EQ(manager.state().adoptionOperationDepth, 1);
        EXPECT_GE(manager.state().adoptionLock, 0);
        EXPECT_FALSE(othersCanLock());
    }
    EXPECT_EQ(manager.state().adoptionOperationDepth, 0);
    EXPECT_EQ(manager.state().adoptionLock, -1);
    EXPECT_TRUE(othersCanLock());

    // An open transaction, then a loaded journal, keep it across operations.
    {
        AgentBridgeAdoptionScope scope(manager);
        manager.state().transactions[AgentEngine::codex] = {};
    }
    EXPECT_GE(manager.state().adoptionLock, 0);
    // Emptying the map releases nothing by itself. Release is decided when a scope ends, which is
    // why short empty scopes follow each change of state.
    manager.state().transactions.clear();
    manager.state().adoptionJournal = AdoptionJournal{};
    { AgentBridgeAdoptionScope scope(manager, AgentBridgeAdoptionScope::Recovery::skip); }
    EXPECT_GE(manager.state().adoptionLock, 0);
    manager.state().adoptionJournal.reset();
    { AgentBridgeAdoptionScope scope(manager, AgentBridgeAdoptionScope::Recovery::skip); }
    EXPECT_EQ(manager.state().adoptionLock, -1);
}

TEST_F(AdoptionLock, ASealedJournalThatCannotBeReadFailsTheScopeAndLeavesNothingHeld) {
    fs::create_directories(root);
    std::ofstream(root / "pending-adoption.sealed") << "sealed";
    // A constructor that throws gets no destructor call, so the depth and the lock must be undone
    // before the exception leaves it.
    EXPECT_THROW(AgentBridgeAdoptionScope scope(manager), core::CryptoError);
    EXPECT_EQ(manager.state().adoptionOperationDepth, 0);
    EXPECT_EQ(manager.state().adoptionLock, -1);
    // Resuming after sign-in does not recover.
    AgentBridgeAdoptionScope scope(manager, AgentBridgeAdoptionScope::Recovery::skip);
    EXPECT_EQ(manager.state().adoptionOperationDepth, 1);
}

TEST_F(AdoptionLock, AScopeWhoseLockIsHeldElsewhereCountsNothing) {
    fs::create_directories(root);
    const int other = ::open((root / "pending-adoption.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(caseThrownBy([&] { AgentBridgeAdoptionScope scope(manager); }), Case::lifecycleNotOwned);
    // A depth left at 1 here would keep later scopes from counting back to zero, and the lock
    // would then stay held.
    EXPECT_EQ(manager.state().adoptionOperationDepth, 0);
    ::close(other);
}

}  // namespace
}  // namespace lumorra::mackit
