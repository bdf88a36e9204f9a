#pragma once

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/bridges/AgentProgramInstaller.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecretValue.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"
#include "LumorraMacKit/tunnel/HermesJobInstalling.h"
#include "LumorraMacKit/tunnel/HermesLocalEvidence.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstallLayout.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstalling.h"
#include "LumorraMacKit/tunnel/TunnelAgentTransactionStep.h"
#include "LumorraMacKit/tunnel/TunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelProcessRunning.h"
#include "LumorraMacKit/tunnel/TunnelProvision.h"
#include "LumorraMacKit/tunnel/VarnicleHostNode.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumorra::mackit {

class HermesBridgeLaunchAgent;
class HermesBridgeSecrets;
class HermesTransactionGate;

// The one object through which the tunnel changes the machine. Every install records what undoes it,
// under its generation, before its first change; the record lives until commit or the rollback of that
// generation. The install operations themselves build on the shared operations here.
class TunnelAgentInstaller final : public TunnelAgentInstalling {
public:
    using Progress = TunnelAgentInstalling::Progress;
    using Launchctl = std::function<core::asio::awaitable<AgentBridgeCommandResult>(std::vector<std::string>)>;
    // One blocking print of a job; run on the blocking pool only.
    using HermesPrint = std::function<std::optional<LaunchctlPrint>(const std::string& label)>;

    // The open gateway transaction.
    struct VarnicleTransaction {
        std::int64_t generation = 0;
        bool relayWasConfigured = false;
        bool removeIncompletePlugin = false;  // a rollback must uninstall the plugin
        bool provisioningStarted = false;
        std::string executablePath;  // the resolved CLI the install used
        bool operator==(const VarnicleTransaction&) const = default;
    };

    // The open Hermes transaction: what was there before the install.
    struct HermesTransaction {
        std::int64_t generation = 0;
        std::optional<std::vector<std::uint8_t>> previousConfig;
        std::optional<std::vector<std::uint8_t>> previousPlist;
        std::optional<HermesBridgeSecretValue> previousStore;
        std::optional<std::string> previousCurrentTarget;  // the "current" link's text
        bool serviceWasLoaded = false;
        bool reloaded = false;  // the install unloaded and bootstrapped the job again
        bool operator==(const HermesTransaction&) const = default;
    };

    // What the installer is built from; an empty member takes its default.
    struct Arguments {
        core::FileSystem* fileManager = nullptr;  // FileSystem::system()
        std::shared_ptr<const TunnelProbeFileSystem> fileSystem;     // required
        std::shared_ptr<const TunnelProcessRunning> processRunner;  // required
        TunnelAgentInstallLayout layout;
        std::optional<std::uint32_t> userID;                    // fileSystem's current user
        std::optional<std::filesystem::path> temporaryDirectory;  // the platform's temporary root
        AgentProgramInstaller::Download downloadProgram;        // AgentProgramInstaller::downloadOfficial
        AgentProgramInstaller::Run runProgram;                  // AgentProgramInstaller::runOfficial
        Launchctl launchctl;                                    // runLaunchctl
        std::shared_ptr<HermesBridgeSecrets> hermesSecrets;     // the home's secret store
        // HermesBridgeLaunchAgent::defaultExecAgentExecutable; none is the Node form.
        std::optional<std::filesystem::path> hermesExecAgentExecutable;
        HermesPrint hermesLaunchctlPrint;  // LaunchctlPrint::runBlocking with 5 s
        // Writes and starts the Hermes job; the installer's own HermesBridgeLaunchAgent when empty.
        std::shared_ptr<HermesJobInstalling> hermesJobWriter;
    };

    // Where it runs: progress is called on `main`; blocking launchctl runs go to `blocking`. The
    // environment holds the app-owned jobs switch; `launchControl` names the launchctl program of both
    // routes and their clock.
    struct Surroundings {
        core::asio::any_io_executor main;
        core::asio::any_io_executor blocking;
        platform::EnvironmentLookup environment = platform::processEnvironment();
        DesktopBridgeJobs::Execution launchControl = DesktopBridgeJobs::Execution::standard();
        // What an install script's environment is made from.
        AgentProgramInstaller::Environment inherited = AgentProgramInstaller::currentProcess().environment;
    };

    TunnelAgentInstaller(Arguments arguments, Surroundings surroundings);
    TunnelAgentInstaller(const TunnelAgentInstaller&) = delete;
    TunnelAgentInstaller& operator=(const TunnelAgentInstaller&) = delete;

    // The provider of a Hermes install that names none: Ollama on 11434, reachable, no models.
    static HermesProviderEvidence defaultHermesProvider();

    core::FileSystem& fileManager() const { return *fileManager_; }
    const TunnelProbeFileSystem& fileSystem() const { return *fileSystem_; }
    const TunnelProcessRunning& processRunner() const { return *processRunner_; }
    const TunnelAgentInstallLayout& layout() const { return layout_; }
    std::uint32_t userID() const { return userID_; }
    const std::filesystem::path& temporaryDirectory() const { return temporaryDirectory_; }
    const AgentProgramInstaller::Download& downloadProgram() const { return downloadProgram_; }
    const AgentProgramInstaller::Run& runProgram() const { return runProgram_; }
    // The Hermes job over the installer's gate, secrets and layout.
    const HermesBridgeLaunchAgent& hermesJob() const { return *hermesJob_; }
    // The same job for those that keep it, such as the Hermes probe's secrets reader.
    std::shared_ptr<HermesBridgeLaunchAgent> sharedHermesJob() const { return hermesJob_; }
    HermesTransactionGate& hermesGate() const { return *hermesGate_; }

    // The gateway CLI's vendor install script. Its address is a placeholder until the publisher's is set.
    static constexpr std::string_view kVarnicleInstallerURL = "https://install.varnicle.example/install.sh";
    // The script's recipe: bash, its marker, installed under <home>/.varnicle without onboarding.
    static AgentProgramRecipe varnicleRecipe(const std::filesystem::path& home);

    // Installs the gateway CLI from its vendor's script unless one is installed. It refuses
    // (executableNotFound) to install over an existing gateway configuration. Records no transaction.
    core::asio::awaitable<void> prepareVarnicle() override;
    // Every catalogue tarball lies in the plugin folder (others may too); else bundledArtifactMissing.
    void requirePluginCatalogPresent() const override;
    // The gateway install: the plugin when asked, the cloud's provision handed to the CLI through an
    // owner-only file that is gone afterwards, and the gateway restarted. Its record is stored before the
    // provisioning file exists; a failure leaves it for the rollback.
    core::asio::awaitable<void> installVarnicle(TunnelProvision provision, std::optional<std::string> executablePath,
                                                std::optional<std::string> hostVersion, std::int64_t generation,
                                                bool installPlugin, Progress progress) override;

    // The bundled tarball for the CLI's version: a regular file of 1 byte to 32 MiB.
    std::filesystem::path locatePluginBundle(const std::optional<std::string>& hostVersion) const;
    // One CLI run within `timeoutSeconds`: a run that throws is cancelled or processFailed; a non-zero exit
    // whose standard error asks for another Node.js is incompatibleRuntime.
    core::asio::awaitable<TunnelProcessOutput> runVarnicle(std::string executablePath,
                                                           std::vector<std::string> arguments,
                                                           double timeoutSeconds) const;
    // Through a supported Node when the CLI's first line starts node through env (its first 256 bytes).
    core::asio::awaitable<VarnicleHostNode::Invocation> varnicleInvocation(std::string executablePath,
                                                                           std::vector<std::string> arguments) const;
    core::asio::awaitable<std::optional<std::string>> resolveVarnicleNode() const;
    bool currentVarnicleRelayConfigured() const;
    // The four-member provisioning file, 0600 from creation; provisioningFileFailed when it cannot be.
    std::filesystem::path writeProvisioningFile(const TunnelProvision& provision, const std::string& relayOrigin) const;
    // A plugin listing names the plugin: "dorvane" in double quotes, or a word "dorvane" or "dorvane@...".
    static bool pluginListIncludesDorvane(std::string_view text);

    // With an exec-agent executable the job runs the app itself, so the app must stay where it is: an
    // absolute path, not translocated, not on a mounted volume; else appLocationNotInstallable.
    void requireInstallableAppLocation() const;
    // The checks before a Hermes install: the app's location, a loopback http provider (the given one or
    // the default), and the bundled runtime's manifest when the runtime is needed.
    void verifyHermes(const std::optional<HermesProviderEvidence>& provider, bool requireRuntime) const override;
    // Copies the bundled runtime's bridge files, each checked against its digest, into "versions/<id>" of
    // the Hermes root (a version already there is reused as it lies) and points "current" at it. Every
    // file and folder of a new copy is flushed before the copy gets its name, and that name before the
    // link moves. The copy runs on the blocking pool.
    core::asio::awaitable<void> installHermesRuntime() const;
    // A manifest path as a file of `root`: relative, no "..", inside the root, a regular file and not a
    // link; else invalidRuntimePath.
    std::filesystem::path validatedRuntimeFile(const std::string& path, const std::filesystem::path& root) const;
    // Points "current" at `destination` by renaming a new link over it within the open root, the root
    // flushed before and after the move; invalidRuntimePath when the rename or a flush fails.
    void replaceCurrentLink(const std::string& destination) const;

    // The cloud's own relay, which the bridge uses unless its configuration names another.
    static constexpr std::string_view kProductionRelayOrigin = "wss://api.lumorra.example";
    // What a Hermes install writes: the secrets and the configuration's fields.
    struct HermesConfigValues {
        HermesBridgeSecretValue secret;
        HermesJobConfigFields fields;
        bool operator==(const HermesConfigValues&) const = default;
    };
    // The values for `provider`: the API key and model of the previous configuration kept only for the same
    // provider base URL (the key from the file while a legacy launcher may run, else from the store), else
    // the provider's first model; no "relayUrl" for the cloud's own relay. configWriteFailed without a
    // usable relay token.
    static HermesConfigValues hermesConfigValues(const TunnelProvision& provision,
                                                 const HermesProviderEvidence& provider,
                                                 const std::optional<nlohmann::json>& previousConfig,
                                                 const std::optional<HermesBridgeSecretValue>& previousStore,
                                                 bool legacyLauncherLoaded);
    // The Hermes install: the snapshot of the job's files, secrets and runtime link stored (gate pending)
    // before the first change, then the job written (with the runtime when asked) and started. A failure
    // leaves the record for the rollback.
    core::asio::awaitable<void> installHermes(TunnelProvision provision, std::optional<HermesProviderEvidence> provider,
                                              std::int64_t generation, bool installRuntime, Progress progress) override;

    // Keeps the install of `mode`: its record goes (for Hermes the gate is no longer pending); nothing on
    // disk changes.
    void commit(TunnelAgentMode mode) override;
    // Undo the open install of that generation, best effort: each step's failure is skipped. Another
    // generation, or none open, changes nothing. What prepare installed and a fresh gateway setup stay.
    core::asio::awaitable<void> rollbackVarnicle(std::int64_t generation) override;
    // The job, its files, secrets and "current" as they were; the runtime versions stay. The gate counts
    // the rollback as running while it lasts.
    core::asio::awaitable<void> rollbackHermes(std::int64_t generation) override;

    // One launchctl command through the installer's launchctl.
    core::asio::awaitable<AgentBridgeCommandResult> launchctl(std::vector<std::string> arguments) const;
    // The default launchctl: with app-owned jobs, "bootstrap" and "kickstart" go through
    // DesktopBridgeJobs::run (15 s, on the blocking pool), its refusals passed on; everything else runs
    // the launchctl program directly (16 KiB of output kept and dropped, 15 s), its run errors passed on.
    core::asio::awaitable<AgentBridgeCommandResult> runLaunchctl(std::vector<std::string> arguments) const;
    // "print gui/<uid>/<label>" answered 0; a failed run is not loaded.
    core::asio::awaitable<bool> isLoaded(std::string label) const;

    // Makes the folder, with its missing parents, 0700 when nothing is at its path; anything there stays.
    void createPrivateDirectory(const std::filesystem::path& path) const;
    // A new 0600 file that must not exist yet, flushed to disk with its folder before this returns.
    // PosixError "create failed for <name>", or "write failed for <name>" with the file removed.
    void writeNewPrivateFile(std::span<const std::uint8_t> data, const std::filesystem::path& path) const;
    // Replaces the file in one step through an owner-only sibling ".<name>-<UUID>.tmp", its parent made
    // private when missing: the sibling is flushed, renamed within the open folder and the folder flushed,
    // so a power loss leaves the old or the new whole file. PosixError "rename failed for <name>" (also
    // when the folder's flush fails: the rename may not last). No sibling is left on any failure.
    void writePrivateData(std::span<const std::uint8_t> data, const std::filesystem::path& path) const;
    // Removes the file or link at `path`, never a folder, and flushes its folder; false when nothing
    // was removed.
    bool removePrivateFile(const std::filesystem::path& path) const;
    // fsync of a folder, so that what was made, renamed or removed in it lasts; PosixError
    // "flush failed for <name>".
    void syncFolder(const std::filesystem::path& folder) const;
    // The regular file's bytes; none when it is missing. Every other TunnelProbeFileError passes on.
    std::optional<std::vector<std::uint8_t>> readOptionalPrivateFile(const std::filesystem::path& path,
                                                                     std::int64_t maximumBytes) const;

    // Calls `progress` with `step` on the main context and comes back.
    core::asio::awaitable<void> report(Progress progress, TunnelAgentTransactionStep step) const;

    // The transaction records. Storing replaces the record of that mode (its generation can then no
    // longer be rolled back); the updates change only a record of the given generation.
    void storeVarnicleTransaction(VarnicleTransaction transaction);
    std::optional<VarnicleTransaction> varnicleTransaction() const;
    void setRemoveIncompletePlugin(std::int64_t generation, bool remove);
    void markProvisioningStarted(std::int64_t generation);
    // Also marks the gate pending.
    void storeHermesTransaction(HermesTransaction transaction);
    std::optional<HermesTransaction> hermesTransaction() const;
    void markHermesReloaded(std::int64_t generation);

    // A Hermes install or rollback in progress on the gate while it lives.
    class HermesRun {
    public:
        explicit HermesRun(std::shared_ptr<HermesTransactionGate> gate);
        HermesRun(HermesRun&& other) noexcept = default;
        HermesRun& operator=(HermesRun&&) = delete;
        HermesRun(const HermesRun&) = delete;
        ~HermesRun();

    private:
        std::shared_ptr<HermesTransactionGate> gate_;
    };
    HermesRun hermesRun() const { return HermesRun(hermesGate_); }

private:
    // The Hermes record of that generation, taken with the gate no longer pending.
    std::optional<HermesTransaction> takeHermesTransaction(std::int64_t generation);
    // "current", the property list and the configuration as the record found them, each step on its own.
    void restoreHermesFiles(const HermesTransaction& record) const;
    void copyHermesRuntime() const;
    core::asio::awaitable<void> hermesBeforeFiles(bool installRuntime, Progress progress,
                                                  std::filesystem::path propertyList) const;

    core::FileSystem* fileManager_;
    std::shared_ptr<const TunnelProbeFileSystem> fileSystem_;
    std::shared_ptr<const TunnelProcessRunning> processRunner_;
    TunnelAgentInstallLayout layout_;
    Launchctl launchctl_;
    std::uint32_t userID_;
    std::filesystem::path temporaryDirectory_;
    AgentProgramInstaller::Download downloadProgram_;
    AgentProgramInstaller::Run runProgram_;
    mutable std::mutex stateLock_;
    std::optional<VarnicleTransaction> varnicleTransaction_;
    std::optional<HermesTransaction> hermesTransaction_;
    std::shared_ptr<HermesTransactionGate> hermesGate_;
    std::optional<std::filesystem::path> hermesExecAgentExecutable_;
    std::shared_ptr<HermesBridgeSecrets> hermesSecrets_;
    std::shared_ptr<HermesBridgeLaunchAgent> hermesJob_;
    std::shared_ptr<HermesJobInstalling> hermesJobWriter_;
    Surroundings surroundings_;
};

}  // namespace lumorra::mackit
