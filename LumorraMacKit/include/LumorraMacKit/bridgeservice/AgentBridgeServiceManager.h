#pragma once

#include "LumorraMacKit/bridges/AgentBridgeServiceError.h"
#include "LumorraMacKit/bridges/AgentBridgeServiceManaging.h"
#include "LumorraMacKit/bridges/BridgeCredential.h"
#include "LumorraMacKit/bridges/BridgeCredentialSecrets.h"
#include "LumorraMacKit/bridgeservice/AdoptionJournal.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeLaunchdServiceIdentity.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceLayout.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceTransaction.h"
#include "LumorraMacKit/bridgeservice/RuntimeFileStamp.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/system/SystemLogger.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit {

// The one owner of the supervised bridge jobs (claude, codex, cursor): the runtime copies of the bundle,
// the supervisor's launchd jobs, the install transactions and the journal of automatic adoptions. It is
// synchronous and has no lock of its own: its one caller is the service coordinator's serial executor on
// the blocking pool; another process is kept out by the adoption lock file.
class AgentBridgeServiceManager final : public AgentBridgeServiceManaging {
public:
    using Transaction = AgentBridgeServiceTransaction;
    // Reads the adoption journal's recovery secret (create false: none when it is missing or unreadable)
    // or mints it when missing (create true; failures pass on).
    using AdoptionSecret = std::function<std::optional<std::string>(bool create)>;
    using JobIdentity = std::function<std::optional<AgentBridgeLaunchdServiceIdentity>(const std::string& label)>;
    // launchctl with the arguments; fails when it cannot run.
    using Launchctl = std::function<AgentBridgeCommandResult(const std::vector<std::string>& arguments)>;
    // A text about the job of a label: its print, the program its process runs.
    using JobText = std::function<std::optional<std::string>(const std::string& label)>;
    // Free bytes of the volume that holds a path.
    using AvailableCapacity = std::function<std::int64_t(const std::filesystem::path& path)>;

    // The construction parameters; each one left empty takes its default.
    struct Options {
        core::FileSystem* fileSystem = nullptr;  // the process's
        // The environment's home and Application Support, and the running bundle's runtime.
        std::optional<AgentBridgeServiceLayout> layout;
        std::optional<std::uint32_t> userID;  // getuid()
        // DesktopBridgeJobs::run without a time limit.
        Launchctl launchctl;
        AvailableCapacity availableCapacity;  // statvfs
        JobIdentity launchdServiceIdentity;
        // The standard store of the layout's home.
        std::shared_ptr<BridgeCredentialSecrets> credentials;
        // Unset: defaultExecAgentExecutable(); set to none: the jobs run the bridge runtime directly.
        std::optional<std::optional<std::filesystem::path>> execAgentExecutable;
        // launchctl print within 5 s: its output when its status is 0.
        JobText launchdJobPrint;
        JobText launchdJobProgram;
        // E2EStorageSecrets::bridgeLaunchEnsure.
        std::function<void()> ensureE2EStorageKey;
        // Over the bridge adoption secret in the layout home's development folder "BridgeAdoption".
        AdoptionSecret adoptionSecret;
        JobIdentity adoptionJobIdentity;
    };

    // What the manager keeps in memory; what must outlive the process is on disk.
    struct State {
        std::optional<AdoptionJournal> adoptionJournal;
        // The sealed bytes last read from or written to disk.
        std::optional<std::vector<std::uint8_t>> adoptionJournalBytes;
        // The journal was loaded or begun in this process.
        bool adoptionHydrated = false;
        // The adoption lock file's descriptor while the lock is held, else -1.
        std::int32_t adoptionLock = -1;
        std::int64_t adoptionOperationDepth = 0;
        bool beginningAutomaticAdoption = false;
        std::map<AgentEngine, Transaction> transactions;
        // The earliest time a failed relaunch of a legacy engine may be tried again.
        std::map<AgentEngine, core::ContinuousPoint> relaunchRetryAt;
        // Credential restores that failed, to be tried again.
        std::map<AgentEngine, std::optional<BridgeCredential>> pendingStoreRestores;
        bool loggedTransientAppSkip = false;
        // In adoption order.
        std::vector<AgentEngine> automaticAdoptions;
        std::optional<std::string> verifiedRuntimeVersionID;
        std::map<std::string, RuntimeFileStamp> verifiedRuntimeStamps;
    };

    // Touches no disk and cannot fail.
    explicit AgentBridgeServiceManager(Options options);
    // With every default.
    AgentBridgeServiceManager();
    // Closes the adoption lock's descriptor when it is held.
    ~AgentBridgeServiceManager() override;
    AgentBridgeServiceManager(const AgentBridgeServiceManager&) = delete;
    AgentBridgeServiceManager& operator=(const AgentBridgeServiceManager&) = delete;

    // The running program in an app signed "Developer ID Application" by its team, else none.
    static std::optional<std::filesystem::path> defaultExecAgentExecutable();
    // The manager's channel of the system log ("agent-bridge"), made on first use.
    static const platform::SystemLogger& logger();

    // Makes the folder and every missing parent, 0700 also when it existed; a link, a file or another
    // user's folder there fails with its core::FileError.
    void createPrivateDirectory(const std::filesystem::path& directory) const;

    // Not built yet: each fails with BridgeOwnerNotBuiltError naming the operation.
    void installAndEnable(AgentEngine engine, const std::string& token, const std::string& accountDeviceId,
                          const std::optional<std::string>& accountIdentifier,
                          const std::optional<std::filesystem::path>& cursorAgentCommand) override;
    void commit(AgentEngine engine) override;
    void rollback(AgentEngine engine) override;
    void disconnect(AgentEngine engine) override;
    std::set<AgentEngine> suspendForSignOut(const std::string& accountIdentifier) override;
    std::set<AgentEngine> resumeAfterSignIn(const std::string& accountIdentifier) override;
    void ensureManagedServiceRunning(const std::string& accountDeviceId,
                                     const std::optional<std::string>& accountIdentifier,
                                     const std::optional<std::string>& keychainPreviousAccountDeviceId) override;
    bool adoptLegacyIfNeeded(AgentEngine engine, const std::optional<std::string>& accountIdentifier) override;
    void relaunchLegacyEngines(const std::set<AgentEngine>& idle, const std::set<AgentEngine>& busy) override;
    void prepareRuntimeUpdate(AgentEngine engine, const std::string& target, const std::string& account) override;
    void activateRuntimeUpdate(AgentEngine engine, const std::string& target, const std::string& account) override;
    void settleAutomaticAdoptions(const std::set<AgentEngine>& readyEngines) override;
    // Nothing resumed can be confirmed yet: every engine is reported failed.
    ResumeConfirmation confirmResumed(const std::set<AgentEngine>& engines) noexcept override;
    // No runtime copy is made yet: none.
    std::optional<AgentBridgeRuntimeUpdateSnapshot> runtimeUpdateSnapshot(AgentEngine engine) noexcept override;
    // No adoption is made yet: nothing to undo, nothing pending.
    void rollbackAutomaticAdoptions() noexcept override;
    std::set<AgentEngine> pendingAutomaticAdoptions() noexcept override;

    const AdoptionSecret& adoptionSecret() const { return adoptionSecret_; }
    const JobIdentity& adoptionJobIdentity() const { return adoptionJobIdentity_; }
    core::FileSystem& fileSystem() const { return *fileSystem_; }
    const AgentBridgeServiceLayout& layout() const { return layout_; }
    const Launchctl& launchctl() const { return launchctl_; }
    const JobIdentity& launchdServiceIdentity() const { return launchdServiceIdentity_; }
    const std::shared_ptr<BridgeCredentialSecrets>& credentials() const { return credentials_; }
    const std::optional<std::filesystem::path>& execAgentExecutable() const { return execAgentExecutable_; }
    const JobText& launchdJobPrint() const { return launchdJobPrint_; }
    const JobText& launchdJobProgram() const { return launchdJobProgram_; }
    const std::function<void()>& ensureE2EStorageKey() const { return ensureE2EStorageKey_; }
    const AvailableCapacity& availableCapacity() const { return availableCapacity_; }
    std::uint32_t userID() const { return userID_; }

    // The operations' own state (their tests set it up through here).
    State& state() { return state_; }
    const State& state() const { return state_; }

private:
    AdoptionSecret adoptionSecret_;
    JobIdentity adoptionJobIdentity_;
    core::FileSystem* fileSystem_;
    AgentBridgeServiceLayout layout_;
    Launchctl launchctl_;
    JobIdentity launchdServiceIdentity_;
    std::shared_ptr<BridgeCredentialSecrets> credentials_;
    std::optional<std::filesystem::path> execAgentExecutable_;
    JobText launchdJobPrint_;
    JobText launchdJobProgram_;
    std::function<void()> ensureE2EStorageKey_;
    AvailableCapacity availableCapacity_;
    std::uint32_t userID_;
    State state_;
};

}  // namespace lumorra::mackit
