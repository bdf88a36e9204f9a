/*
 * Declares doubles that replace the bridge job owners, so that a test can see which calls were
 * made and choose their outcome. A test sets the result fields and scripts holds or failures, runs
 * the code under test, then reads the calls back from the script. The result fields are plain
 * members without a lock, so set them before the call or while it is held. The scripts, the
 * credential store's counters and the worker's fence have locks of their own.
 */
#pragma once

#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManaging.h"
#include "LumorraMacKit/engines/BridgeCredentialStoring.h"
#include "LumorraMacKit/bridges/BridgeLaunchAgentOperations.h"
#include "LumorraMacKit/harness/ComputerHarnessInstallerWorking.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstalling.h"
#include "LumorraMacKit/bridges/GrokBridgeLaunchAgentOperations.h"
#include "tests/bridges/support/OwnerCallScript.h"

// Recording doubles of the bridge job owners. Each records its calls in `script` under the
// operation's name, and answers with the public result fields.
namespace lumorra::mackit::testing {

// One set of answers serves all engines: the recorded line tells which engine was asked for, but
// the result does not depend on it.
class RecordingAgentBridgeServiceManager : public AgentBridgeServiceManaging {
public:
    OwnerCallScript script;
    // What suspendForSignOut returns. Neither it nor the resumed set is changed by the calls, so a
    // resume does not empty the suspended engines.
    std::set<AgentEngine> suspended;
    std::set<AgentEngine> resumed;
    ResumeConfirmation confirmation;
    // False by default, so an adoption reports that nothing was adopted unless the test says
    // otherwise.
    bool adopted = false;
    // Empty by default, which makes runtimeUpdateSnapshot answer that there is none. Preparing or
    // activating an update does not fill it.
    std::optional<AgentBridgeRuntimeUpdateSnapshot> snapshot;
    // Settling or rolling back the adoptions does not clear this set. A test that expects it to
    // shrink must change it itself.
    std::set<AgentEngine> pending;

    void installAndEnable(AgentEngine engine, const std::string& token, const std::string& accountDeviceId,
                          const std::optional<std::string>& accountIdentifier,
                          const std::optional<std::filesystem::path>& cursorAgentCommand) override;
    void commit(AgentEngine engine) override;
    void rollback(AgentEngine engine) override;
    void disconnect(AgentEngine engine) override;
    std::set<AgentEngine> suspendForSignOut(const std::string& accountIdentifier) override;
    std::set<AgentEngine> resumeAfterSignIn(const std::string& accountIdentifier) override;
    ResumeConfirmation confirmResumed(const std::set<AgentEngine>& engines) noexcept override;
    void ensureManagedServiceRunning(const std::string& accountDeviceId,
                                     const std::optional<std::string>& accountIdentifier,
                                     const std::optional<std::string>& keychainPreviousAccountDeviceId) override;
    bool adoptLegacyIfNeeded(AgentEngine engine, const std::optional<std::string>& accountIdentifier) override;
    std::set<AgentEngine> relaunchLegacyEngines(const std::set<AgentEngine>& idle, const std::set<AgentEngine>& busy) override;
    std::optional<AgentBridgeRuntimeUpdateSnapshot> runtimeUpdateSnapshot(AgentEngine engine) noexcept override;
    void prepareRuntimeUpdate(AgentEngine engine, const std::string& target, const std::string& account) override;
    void activateRuntimeUpdate(AgentEngine engine, const std::string& target, const std::string& account) override;
    void settleAutomaticAdoptions(const std::set<AgentEngine>& readyEngines) override;
    void rollbackAutomaticAdoptions() noexcept override;
    std::set<AgentEngine> pendingAutomaticAdoptions() noexcept override;
};

// Keeps no job state: a disconnect or restart is only recorded and does not alter what later calls
// return.
class RecordingBridgeLaunchAgent : public BridgeLaunchAgentOperations {
public:
    OwnerCallScript script;
    // Returned by every successful install, so a test can set its running flag and look for the
    // same value in the recorded rollback.
    Snapshot before;
    bool suspended = false;
    bool resumed = false;

    Snapshot install(const std::string& token, const std::string& accountDeviceId,
                     const std::optional<std::string>& accountIdentifier) override;
    void rollback(const Snapshot& snapshot) override;
    void disconnect() override;
    bool suspend(const std::string& accountIdentifier) override;
    bool resume(const std::string& accountIdentifier) override;
    void restart() override;
};

// Unlike the other launch agent double, its install takes no token or account and returns no
// snapshot, so the recorded line is "install()" without details.
class RecordingGrokBridgeLaunchAgent : public GrokBridgeLaunchAgentOperations {
public:
    OwnerCallScript script;
    bool suspended = false;
    bool resumed = false;
    bool relaunched = false;
    // The same answer is given whether or not only loaded jobs are asked for; the flag appears
    // just in the recorded line.
    std::optional<AppWrapper> ownership;

    void install() override;
    void disconnect() override;
    bool suspend(const std::string& accountIdentifier) override;
    bool resume(const std::string& accountIdentifier) override;
    void restart() override;
    bool relaunchIfLegacy(bool appConnected) override;
    std::optional<AppWrapper> appWrapperOwnership(bool loadedOnly) noexcept override;
};

class RecordingCursorAgentCLIInstaller : public CursorAgentCLIInstalling {
public:
    OwnerCallScript script;
    // A made-up path that is returned as it stands. Nothing checks or creates a file there.
    std::filesystem::path program = "/home/user/.local/bin/cursor-agent";

    core::asio::awaitable<std::filesystem::path> ensureInstalled() override;
};

// Its lock records whether it is held: readLocked records a call made without it as a misuse, and so
// does the legacy-launcher test made with it.
class RecordingBridgeCredentialStore : public BridgeCredentialStoring {
public:
    OwnerCallScript script;
    // The answer for every engine's legacy import. Returning it does not add it to the stored
    // credentials.
    std::optional<BridgeCredential> legacy;
    // By credential engine id: the stored credentials, and the engines whose legacy launcher is loaded.
    std::map<std::string, BridgeCredential> stored;
    // Read without being recorded in the script, so calls to legacyLauncherLoaded show only
    // through the misuse count.
    std::set<std::string> legacyLoaded;
    bool failsReads = false;

    void writeGrokPairing(const std::string& token, const std::string& url, const std::string& accountDeviceId) override;
    std::optional<BridgeCredential> importLegacyIfNeeded(const BridgeCredentialEngine& engine) noexcept override;
    void lock() override;
    void unlock() noexcept override;
    std::optional<BridgeCredential> readLocked(const BridgeCredentialEngine& engine) override;
    bool legacyLauncherLoaded(const BridgeCredentialEngine& engine) override;

    // These may be called from another thread while the store is locked, because they take the
    // state mutex and not the store's lock.
    bool held() const;
    std::size_t locks() const;
    std::size_t misuses() const;

private:
    // Guards the flag and the counters below and is held just for a moment. It is separate from
    // the store's lock so that the flag can be read while that lock is owned.
    mutable std::mutex state_;
    std::mutex lock_;
    bool held_ = false;
    // Counts successful locks and is not lowered by an unlock, so two finished lock and unlock
    // pairs leave it at 2.
    std::size_t locks_ = 0;
    std::size_t misuses_ = 0;
};

class RecordingComputerHarnessInstallerWorker : public ComputerHarnessInstallerWorking {
public:
    OwnerCallScript script;
    // Only one of the conditions for success: prepare also needs the generation to match the
    // fence.
    bool ready = true;

    // False, as abandoned work, when the fence has moved past `generation` by the time the call
    // would take effect (after any hold).
    bool prepare(const std::string& token, const std::string& cloudURL, std::uint64_t generation) override;
    void releaseIdentityAndSignOut() noexcept override;
    // Hands out a reference to the double's own fence, so a change made through it is what the
    // next prepare compares with. The reference is valid only as long as this object lives.
    AgentBridgeInstallGenerationFence& fence() noexcept override { return fence_; }

private:
    AgentBridgeInstallGenerationFence fence_;
};

}  // namespace lumorra::mackit::testing
