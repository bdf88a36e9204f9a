#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraMacKit/engines/AgentBridgeFileLayout.h"
#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"
#include "LumorraMacKit/harness/AgentBridgeInstallGenerationFence.h"
#include "LumorraMacKit/engines/AgentBridgeInstallPhase.h"
#include "LumorraMacKit/bridges/AgentBridgeLocalInspector.h"
#include "LumorraMacKit/engines/AgentBridgePairingResponse.h"
#include "LumorraMacKit/engines/AgentBridgeRuntimeProbe.h"
#include "LumorraMacKit/bridges/AgentBridgeServiceCoordinator.h"
#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/bridges/AgentProgramInstalling.h"
#include "LumorraMacKit/engines/BridgeCredentialStoring.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/bridges/BridgeLaunchAgentOperations.h"
#include "LumorraMacKit/harness/ComputerHarnessInstallerWorking.h"
#include "LumorraMacKit/bridges/CursorAgentCLIInstalling.h"
#include "LumorraMacKit/bridges/GrokBridgeLaunchAgentOperations.h"
#include "LumorraMacKit/harness/AgentBridgeInstalling.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"
#include "LumorraPlatform/app/MainBundle.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::mackit {

// The front end through which the bridge and harness methods act on agent bridges. It routes every
// operation on an engine to the owner of the engine's job: claude, codex and cursor to the service
// manager through the service coordinator, the other six to their launch agents. It keeps the open
// install transactions and fences them with a generation, so that a cancellation invalidates work
// still in flight. Every operation starts on the main context.
class AgentBridgeInstaller final : public AgentBridgeInstalling {
public:
    using Snapshot = BridgeLaunchAgentOperations::Snapshot;
    // launchctl with its arguments and an optional time limit: its exit status; fails when it cannot run.
    using LaunchctlRun =
        std::function<std::int32_t(const std::vector<std::string>& arguments, std::optional<core::Duration> timeout)>;
    using LaunchctlPrintRun =
        std::function<core::asio::awaitable<std::optional<LaunchctlPrint>>(std::string label, core::Duration timeout)>;
    // Starts the account's bridge jobs that are neither signed out nor explicitly disconnected.
    using StartIndependentJobs = std::function<void(const std::filesystem::path& home, const std::string& account,
                                                    const std::shared_ptr<BridgeCredentialStoring>& credentials)>;

    // What every launch agent is built on.
    struct LaunchAgentBasis {
        std::filesystem::path homeDirectory;
        std::optional<std::filesystem::path> execAgentExecutable;
        std::shared_ptr<BridgeCredentialStoring> credentials;
        std::uint32_t userId = 0;
        // launchctl without a time limit.
        std::function<std::int32_t(const std::vector<std::string>&)> launchctl;
        // The printed job within 5 s when launchctl ends with status 0, else none.
        std::function<core::asio::awaitable<std::optional<std::string>>(std::string label)> launchctlPrint;
        // Makes sure the end-to-end storage secret exists before a launch.
        std::function<void()> ensureStorageSecret;
    };
    // How the launch agents are made; an empty maker makes this build's stand-in.
    struct LaunchAgentMakers {
        std::function<std::shared_ptr<GrokBridgeLaunchAgentOperations>(
            const LaunchAgentBasis&, const std::optional<std::filesystem::path>& runtimeDirectory)>
            grok;
        // kimi, opencode or antigravity.
        std::function<std::shared_ptr<BridgeLaunchAgentOperations>(const LaunchAgentBasis&, AgentEngine engine,
                                                                   bool releaseAdmission)>
            kimiStyle;
        std::function<std::shared_ptr<BridgeLaunchAgentOperations>(const LaunchAgentBasis&)> qvt;
        std::function<std::shared_ptr<BridgeLaunchAgentOperations>(const LaunchAgentBasis&, const BridgeExecAgent&)>
            managedRpc;
    };
    using WorkerBasis = ComputerHarnessWorkerBasis;
    using WorkerMaker = std::function<std::shared_ptr<ComputerHarnessInstallerWorking>(const WorkerBasis&)>;

    // Every member may be left empty; each empty one takes its default.
    struct Options {
        core::FileSystem* fileSystem = nullptr;  // the process's
        std::optional<AgentBridgeFileLayout> layout;
        std::shared_ptr<AgentBridgeServiceManaging> serviceManager;
        std::shared_ptr<const AgentBridgeRuntimeProbe> runtimeProbe;
        std::shared_ptr<CursorAgentCLIInstalling> cursorAgentInstaller;
        std::shared_ptr<AgentProgramInstalling> programInstaller;
        std::optional<std::string> accountDeviceId;
        // Used only with `accountDeviceId`.
        std::optional<std::string> keychainPreviousAccountDeviceId;
        std::shared_ptr<ComputerHarnessInstallerWorking> computerHarnessWorker;
        std::shared_ptr<BridgeCredentialStoring> credentials;
        std::optional<std::filesystem::path> grokExecAgentExecutable;

        // What this build makes the owners from.
        LaunchAgentMakers launchAgents;
        WorkerMaker makeWorker;
        LaunchctlRun desktopBridgeJobsRun;  // DesktopBridgeJobs::run
        LaunchctlPrintRun launchctlPrint;  // LaunchctlPrint::run
        // The desktop bridge jobs' independent start (DesktopBridgeJobs::startIndependent).
        StartIndependentJobs startIndependentJobs;
        std::shared_ptr<const platform::MainBundle> bundle;  // the running program's
        core::Clock* clock = nullptr;                         // defaultClock()
    };

    // `blocking`: the pool of the coordinator's and the worker's blocking calls.
    AgentBridgeInstaller(core::asio::any_io_executor blocking, Options options);
    // With every default.
    explicit AgentBridgeInstaller(core::asio::any_io_executor blocking);

    // Installs and starts the engine's bridge with the pairing's token and opens its install
    // transaction; `progress` hears the phases on the main context.
    core::asio::awaitable<void> install(AgentEngine engine, AgentBridgePairingResponse pairing,
                                        std::optional<std::string> accountIdentifier, Progress progress) override;
    // Makes the open install transaction permanent.
    core::asio::awaitable<void> commit(AgentEngine engine) override;
    // Undoes what the open install transaction changed; consults neither the fence nor cancellation.
    core::asio::awaitable<void> rollback(AgentEngine engine) override;
    // Stops the engine's bridge and forgets it through its owner; transactions are left alone.
    core::asio::awaitable<void> disconnect(AgentEngine engine) override;

    // On the manager, under the fence: a moved fence is the cancellation error, other errors pass unchanged.
    core::asio::awaitable<void> prepareRuntimeUpdate(AgentEngine engine, std::string target, std::string account) override;
    // The same, then the engine's own job restarted under the fence (grok's off the main context).
    core::asio::awaitable<void> activateRuntimeUpdate(AgentEngine engine, std::string target, std::string account) override;
    // Fails with processFailed(code, "") for the agent's bootstrapFailed(code), else processLaunchFailed.
    void restartGrokBridge() override;
    // Moves idle bridges still under a legacy launcher onto the current form: grok at most every 900 s
    // after a failed attempt and never while a runtime update is pending, the supervised engines through
    // the manager. Never fails.
    core::asio::awaitable<void> relaunchIdleLegacyBridges(std::set<AgentEngine> idleEngines,
                                                          std::set<AgentEngine> busyEngines, bool grokConnected) override;
    // Advances the worker's and the installer's fences at once, before its first suspension, and ends
    // once the manager has rolled back its automatic adoptions. Cancels no task itself.
    core::asio::awaitable<void> cancelAll() override;
    // Adopts legacy jobs (when asked), keeps the managed service running and, with an account, starts its
    // independent jobs; on a failure the automatic adoptions are rolled back before the error is thrown.
    core::asio::awaitable<void> prepareForAutomaticRefresh(std::optional<std::string> accountIdentifier,
                                                           bool adoptLegacy) override;
    // The engines stopped for the account: the manager's first, then each launch agent's, failing fast.
    core::asio::awaitable<std::set<AgentEngine>> suspendForSignOut(std::string accountIdentifier) override;
    // The manager first (its failure aborts), then every launch agent (a failure only lands in `failed`),
    // then, when the manager resumed any, the managed service and which of its jobs run again.
    core::asio::awaitable<SignInReceipts> resumeAfterSignInWithReceipts(std::string accountIdentifier) override;

    // Takes a new worker generation; a cancellation while the worker prepares moves the worker's fence
    // past it (only while it still holds it), so the worker abandons the work. The worker's answer is
    // returned.
    core::asio::awaitable<bool> prepareComputerHarness(std::string token, std::string cloudURL) override;
    void releaseComputerHarnessIdentityAndSignOut() override;

    bool hasOpenTransaction(AgentEngine engine) const override { return transactionGenerations_.contains(engine); }
    AgentBridgeLocalStatus inspect(AgentEngine engine, bool allowExplicitReconnect) const override;
    std::set<AgentEngine> availablePrograms() const override;
    core::asio::awaitable<void> ensureProgramInstalled(AgentEngine engine, Progress progress) override;
    // std::invalid_argument for an engine without a launch agent of this kind.
    void restartLaunchAgent(AgentEngine engine) override;
    core::asio::awaitable<void> settleAutomaticAdoptions(std::set<AgentEngine> readyEngines) override;
    core::asio::awaitable<void> rollbackAutomaticAdoptions() override;
    core::asio::awaitable<std::set<AgentEngine>> pendingAutomaticAdoptions() override;
    core::asio::awaitable<std::optional<AgentBridgeRuntimeUpdateSnapshot>> runtimeUpdateSnapshot(
        AgentEngine engine) override;

    // For each engine with an open install transaction, the fence generation it was installed at.
    const std::map<AgentEngine, std::uint64_t>& transactionGenerations() const { return transactionGenerations_; }
    // The earliest continuous time of the next automatic grok relaunch, after a failed one.
    const std::optional<core::ContinuousPoint>& grokRelaunchRetryAt() const { return grokRelaunchRetryAt_; }
    AgentBridgeInstallGenerationFence& generationFence() { return generationFence_; }

    const AgentBridgeLocalInspector& inspector() const { return *inspector_; }
    const std::shared_ptr<const AgentBridgeRuntimeProbe>& runtimeProbe() const { return runtimeProbe_; }
    const std::shared_ptr<AgentProgramInstalling>& programInstaller() const { return programInstaller_; }
    const std::shared_ptr<CursorAgentCLIInstalling>& cursorAgentInstaller() const { return cursorAgentInstaller_; }
    const std::shared_ptr<BridgeCredentialStoring>& credentials() const { return credentials_; }
    const std::string& accountDeviceId() const { return accountDeviceId_; }
    const std::optional<std::string>& keychainPreviousAccountDeviceId() const {
        return keychainPreviousAccountDeviceId_;
    }
    const AgentBridgeFileLayout& layout() const { return layout_; }
    const std::optional<std::filesystem::path>& runtimeDirectory() const { return runtimeDirectory_; }
    const std::shared_ptr<AgentBridgeServiceCoordinator>& serviceCoordinator() const { return serviceCoordinator_; }
    const std::shared_ptr<ComputerHarnessInstallerWorking>& computerHarnessWorker() const {
        return computerHarnessWorker_;
    }

    // The coordinator over the default service manager, one per runtime (made on first use, kept by
    // `pool`'s context until it shuts down), and the process's computer-runtime worker, made once.
    static std::shared_ptr<AgentBridgeServiceCoordinator> sharedServiceCoordinator(core::asio::any_io_executor pool);
    static std::shared_ptr<ComputerHarnessInstallerWorking> sharedComputerHarnessWorker();
    // The worker runs the computer runtime's launch agent itself only in an app signed "Developer ID
    // Application" by its team.
    static bool managesLaunchAgent();
    // The service manager's exec-agent executable: the running program in such an app, else none.
    static std::optional<std::filesystem::path> defaultExecAgentExecutable();

    // An install failure as it is; a service manager error by its case; a file-system error by its
    // domain and code (a Cocoa error falling back to its underlying one); anything else
    // processFailed(-1, "").
    static AgentBridgeInstallFailure serviceFailure(const std::exception_ptr& error);

private:
    BridgeLaunchAgentOperations& managedLaunchAgent(AgentEngine engine) const;
    // The launch agents an account's sign-out and sign-in ask, in their order.
    struct AccountAgent {
        AgentEngine engine;
        std::function<bool(const std::string&)> suspend;
        std::function<bool(const std::string&)> resume;
    };
    std::vector<AccountAgent> accountAgents() const;
    core::asio::awaitable<void> installSupervised(AgentEngine engine, std::uint64_t generation,
                                                  const AgentBridgePairingResponse& pairing,
                                                  const std::optional<std::string>& accountIdentifier,
                                                  const Progress& progress);
    // `step` on the coordinator, under the fence with `generation`.
    core::asio::awaitable<void> performUnderFence(std::uint64_t generation, AgentBridgeServiceCoordinator::Step step);
    // The manager's rollback of the engine, its errors ignored. A caller that may be cancelled awaits it
    // with throw_if_cancelled(false), so that it runs to its end.
    core::asio::awaitable<void> rollbackSupervised(AgentEngine engine);

    AgentBridgeFileLayout layout_;
    core::FileSystem* fileSystem_;
    std::shared_ptr<BridgeCredentialStoring> credentials_;
    std::optional<std::filesystem::path> runtimeDirectory_;
    std::shared_ptr<GrokBridgeLaunchAgentOperations> grokLaunchAgent_;
    std::shared_ptr<BridgeLaunchAgentOperations> kimiLaunchAgent_;
    std::shared_ptr<BridgeLaunchAgentOperations> opencodeLaunchAgent_;
    std::shared_ptr<BridgeLaunchAgentOperations> antigravityLaunchAgent_;
    std::shared_ptr<BridgeLaunchAgentOperations> qvtLaunchAgent_;
    std::map<AgentEngine, std::shared_ptr<BridgeLaunchAgentOperations>> rpcLaunchAgents_;
    std::shared_ptr<AgentProgramInstalling> programInstaller_;
    std::string accountDeviceId_;
    std::optional<std::string> keychainPreviousAccountDeviceId_;
    std::optional<AgentBridgeLocalInspector> inspector_;
    std::shared_ptr<const AgentBridgeRuntimeProbe> runtimeProbe_;
    std::shared_ptr<CursorAgentCLIInstalling> cursorAgentInstaller_;
    std::shared_ptr<ComputerHarnessInstallerWorking> computerHarnessWorker_;
    std::shared_ptr<AgentBridgeServiceCoordinator> serviceCoordinator_;
    core::Strand workerStrand_;
    core::asio::any_io_executor blocking_;
    core::Clock* clock_;
    StartIndependentJobs startIndependentJobs_;
    std::optional<core::ContinuousPoint> grokRelaunchRetryAt_;

    std::map<AgentEngine, Snapshot> managedInstallSnapshots_;
    std::optional<Snapshot> qvtInstallSnapshot_;
    std::map<AgentEngine, Snapshot> rpcInstallSnapshots_;
    AgentBridgeInstallGenerationFence generationFence_;
    std::map<AgentEngine, std::uint64_t> transactionGenerations_;
};

}  // namespace lumorra::mackit
