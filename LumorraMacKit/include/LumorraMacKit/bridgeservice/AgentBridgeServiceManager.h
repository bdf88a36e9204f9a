#pragma once

#include "LumorraMacKit/engines/AgentBridgeServiceError.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManaging.h"
#include "LumorraMacKit/engines/BridgeCredential.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeLaunchdServiceIdentity.h"
#include "LumorraMacKit/engines/AgentBridgeServiceLayout.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceTransaction.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeSupervisorProcessIdentity.h"
#include "LumorraMacKit/bridgeservice/ManagedServiceOwnerSnapshot.h"
#include "LumorraMacKit/bridgeservice/RuntimeFileStamp.h"
#include "LumorraMacKit/bridgeservice/RuntimeManifest.h"
#include "LumorraMacKit/bridgeservice/adoption/AdoptionJournal.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/app/LaunchdJobDictionary.h"
#include "LumorraPlatform/app/ProcessTable.h"
#include "LumorraPlatform/system/SystemLogger.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
        // inspectLaunchdServiceIdentity.
        JobIdentity launchdServiceIdentity;
        // The standard store of the layout's home.
        std::shared_ptr<BridgeCredentialSecrets> credentials;
        // Unset: defaultExecAgentExecutable(); set to none: the jobs run the bridge runtime directly.
        std::optional<std::optional<std::filesystem::path>> execAgentExecutable;
        // launchctl print within 5 s: its output when its status is 0.
        JobText launchdJobPrint;
        // runningProgram.
        JobText launchdJobProgram;
        // E2EStorageSecrets::bridgeLaunchEnsure.
        std::function<void()> ensureE2EStorageKey;
        // Over the bridge adoption secret in the layout home's development folder "BridgeAdoption".
        AdoptionSecret adoptionSecret;
        JobIdentity adoptionJobIdentity;
        // The continuous clock and the blocking sleep of the waits after a bootout (the default clock, a
        // real sleep).
        core::Clock* clock = nullptr;
        std::function<void(core::Duration)> sleep;
        // kill(pid, 0): 0 when the process can be signalled, else its errno.
        std::function<int(std::int32_t pid)> signalProcess;
        // The kernel's processes those waits read (the system's).
        const platform::ProcessTable* processes = nullptr;
        // The log that the manager's channel writes to (the process's system log).
        std::shared_ptr<platform::SystemLog> log;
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

    // The app bundle's executable in an app signed "Developer ID Application" by its team, else none (so a
    // development build writes every supervisor job in the direct form).
    static std::optional<std::filesystem::path> defaultExecAgentExecutable();
    // The manager's channel of the system log ("agent-bridge"), made on first use.
    static const platform::SystemLogger& logger();

    // Makes the folder and every missing parent, 0700 also when it existed; a link, a file or another
    // user's folder there fails with its core::FileError.
    void createPrivateDirectory(const std::filesystem::path& directory) const;
    // The owner-only write of every private file: journal record, private parent, atomic write at 0600,
    // the mode again, flush (a file that cannot be flushed fails with invalidRuntimePath).
    void writePrivateData(std::span<const std::uint8_t> bytes, const std::filesystem::path& url);

    // ---- The supervisor's launchd jobs.
    // The coordinator of this build, and of a debug build (never written here).
    static constexpr std::string_view serviceLabel = "ai.lumorra.desktop-bridge";
    static constexpr std::string_view debugServiceLabel = "ai.lumorra.desktop-bridge.debug";
    // `base` + "." + the engine's raw name.
    static std::string engineServiceLabel(AgentEngine engine, std::string_view base = serviceLabel);
    // Not translocated, not on a mounted disk image: absolute, no "/AppTranslocation/", not "/Volumes/...".
    static bool isInstalledLocation(const std::filesystem::path& executable);

    // The node program and the bridge script of the version that "current" names, both resolved inside
    // "versions/<id>". invalidRuntimePath when "current" does not lead directly into "versions" or either
    // file fails validatedRuntimeFile.
    struct ActiveRuntime {
        std::filesystem::path node;
        std::filesystem::path script;
        bool operator==(const ActiveRuntime&) const = default;
    };
    ActiveRuntime activeRuntime() const;
    // <root>/logs and <home>/.lumorra/desktop-managed-engines.json.
    std::filesystem::path logsDirectory() const;
    std::filesystem::path managedEnginesFile() const;
    // The three variables every job runs with.
    std::map<std::string, std::string> jobEnvironment() const;

    // The engine's supervisor list (nine keys): the exec-agent form when an executable is set (one that
    // fails isInstalledLocation fails with invalidRuntimePath, nothing written), else the direct form.
    void writeEngineLaunchAgent(AgentEngine engine);
    // The coordinator's list (eight keys, always the direct form). Its folder and the logs folder are made
    // before the runtime is located.
    void writeLaunchAgent();
    // Leaves an exec-agent list of this executable as it is; otherwise makes sure the store holds the
    // engine's credential (copied from its configuration first with `importFromFile`) and writes the list.
    void stageExecAgentLaunchAgent(AgentEngine engine, bool importFromFile);
    // Whether the engine's list on disk is the exec-agent form of this executable (its path compared only
    // when it is an installed location). Never fails.
    bool engineLaunchAgentIsExecAgent(AgentEngine engine) const;
    // Whether the list at `url` runs three arguments ending in "coordinator". Never fails.
    bool launchAgentIsCoordinator(const std::filesystem::path& url) const;
    // Whether the coordinator's list keeps it alive exactly by {SuccessfulExit: false}. Never fails.
    bool launchAgentHasSeatPolicyKeepAlive() const;
    // "print gui/<uid>/<label>" answers 0; a launchctl that cannot run counts as not loaded.
    bool isLoaded(const std::string& label) const;
    // What the loaded coordinator must be (no process id); fails as activeRuntime does.
    AgentBridgeLaunchdServiceIdentity expectedManagedServiceIdentity() const;
    // The loaded coordinator equals it in all but the process id. Never fails.
    bool loadedManagedServiceHasExpectedIdentity() const;

    // Where the property list of the job `label` lives, the one rule of every identity: the legacy jobs of
    // claude, codex and cursor in <home>/Library/LaunchAgents, every other label where
    // DesktopBridgeJobs::plist puts it (the app's own folder while the app owns its jobs).
    static std::filesystem::path jobPropertyList(const std::string& label, const std::filesystem::path& home);
    // A loaded job with a running process (its id at least 1) whose executable and arguments are the
    // job's: its identity, `sourcePlist` jobPropertyList (a readable list whose "EnvironmentVariables" is
    // absent, meaning none, or a dictionary of texts) and of the process's environment only the three job
    // variables. None for every failure. The one-argument form asks the system for this user's home.
    static std::optional<AgentBridgeLaunchdServiceIdentity> inspectLaunchdServiceIdentity(const std::string& label);
    static std::optional<AgentBridgeLaunchdServiceIdentity> inspectLaunchdServiceIdentity(
        const std::string& label, platform::LaunchdJobDictionary& jobs, const platform::ProcessTable& processes,
        const std::filesystem::path& home);
    // The executable of a loaded job's process (its id above 1), standardised; none otherwise.
    static std::optional<std::string> runningProgram(const std::string& label);
    static std::optional<std::string> runningProgram(const std::string& label, platform::LaunchdJobDictionary& jobs,
                                                     const platform::ProcessTable& processes);
    // The kernel's view of a process (the system's process table when none is given).
    static std::optional<AgentBridgeSupervisorProcessIdentity> inspectProcessIdentity(std::int32_t processID);
    static std::optional<AgentBridgeSupervisorProcessIdentity> inspectProcessIdentity(
        std::int32_t processID, const platform::ProcessTable& processes);

    // ---- Files.
    // `relativePath` (not empty, not absolute, no "..") under the folder `root` (not a link), links
    // resolved, a regular file inside the resolved root: its resolved path. Else invalidRuntimePath.
    static std::filesystem::path validatedRuntimeFile(const std::string& relativePath, const std::filesystem::path& root);
    // The file's bytes, read without following a link; none when nothing is there. A link, anything but a
    // regular file or more than `maximum` bytes: invalidLocalConfig; a read error passes on.
    std::optional<std::vector<std::uint8_t>> readOptionalRegularFile(const std::filesystem::path& url,
                                                                     std::size_t maximum) const;
    // Whether anything is at the path, a link itself counting (not followed).
    bool isPresent(const std::filesystem::path& url) const;
    // Opens the path (not through a final link) and flushes it; fails with its core::FileError.
    void synchronizeAdoptionDirectory(const std::filesystem::path& url) const;

    // ---- The bridge configuration: ~/.lumorra/<stem>-bridge.json, the account device file and the
    // Claude identity file, with the credential they go with.
    // The credential an install may reuse; its bridge id is never empty.
    struct ExistingCredential {
        std::string bridgeId;
        std::string token;
        bool operator==(const ExistingCredential&) const = default;
    };
    // What is read back of ~/.lumorra/cc-identity.json: present "clearedAt" means the user cleared it.
    struct ClaudeIdentity {
        std::optional<std::string> clearedAt;
        bool operator==(const ClaudeIdentity&) const = default;
        // A JSON object whose "clearedAt", when there, is a text (other keys ignored); else none.
        static std::optional<ClaudeIdentity> decoded(std::span<const std::uint8_t> bytes);
    };
    // Every read of these files stops here.
    static constexpr std::size_t configReadLimit = 65'536;
    // Every read of a launch agent's property list stops here.
    static constexpr std::size_t propertyListReadLimit = 1'048'576;
    // "wss://" + the production control-plane host + the engine's relay path. The host is a setting of
    // the build, a placeholder until the deployment's is known.
    static std::string configRelayURL(AgentEngine engine);
    // <home>/.lumorra/account-device.json and <home>/.lumorra/cc-identity.json.
    std::filesystem::path accountDeviceFile() const;
    std::filesystem::path claudeIdentityFile() const;
    // Merges the install's relay URL, ids and account into the engine's configuration (keys it does not
    // manage kept), stores the credential and writes the account device file (and, for claude, the
    // identity file). A configuration that is a link, no regular file, over the limit or no JSON object:
    // invalidLocalConfig, nothing changed; an invalid token: the store's invalidStoredValue before the
    // store or a file is written; an engine the supervisor does not run: lifecycleNotOwned. Files written
    // before a later failure stay written (the install's rollback restores them).
    void mergeConfig(AgentEngine engine, const std::string& token, const std::string& accountDeviceId,
                     const std::optional<std::string>& accountIdentifier,
                     const std::optional<std::filesystem::path>& cursorAgentCommand);
    // The store's current credential (which may import a live legacy one), none when it has no bridge id,
    // and for claude none once the identity file was cleared. A configuration file that cannot be read
    // as a small regular file fails, though its content is not used.
    std::optional<ExistingCredential> existingCredential(AgentEngine engine);
    // The valid "token" of `config` while a legacy launcher reads it there, else the stored one.
    std::optional<std::string> credentialToken(AgentEngine engine, const nlohmann::json& config);
    // Whether the configuration's account, or else the stored token's "uid", is `accountIdentifier`.
    // Every failure answers false.
    bool configBelongs(AgentEngine engine, const std::string& accountIdentifier) noexcept;
    // Two UUIDs compare as UUIDs; anything else trimmed of white space and ignoring case, an empty first
    // one matching nothing.
    static bool accountIdentifiersMatch(std::string_view a, std::string_view b);
    // The account device file's non-empty "accountDeviceId" (the file an object of texts), else a fresh
    // "computer-" and 32 lower-case hex digits each time. Writes nothing; no file makes it fail.
    std::string loadOrCreateLayoutAccountDeviceId() const;
    // {"bridgeId"}, and "token" when one is given, as private data.
    void writeClaudeIdentity(const std::string& bridgeId, const std::optional<std::string>& token);
    // Deletes claude's stored credential under the store's lock, then writes {"bridgeId": "", "clearedAt":
    // now in UTC}.
    void tombstoneClaudeIdentity();
    // One planned rewrite of an engine's configuration onto a new account device id.
    struct ManagedIdentityUpdate {
        std::filesystem::path url;
        std::vector<std::uint8_t> original;
        std::vector<std::uint8_t> updated;
        bool operator==(const ManagedIdentityUpdate&) const = default;
    };
    // The rewrites that carry the engines' configurations (by raw name) onto `accountDeviceId`; writes
    // nothing. A missing or blank id is simply replaced; another id only when the engine's token is of
    // `accountIdentifier` and names this target device, or is account-only while the configuration holds
    // `keychainPreviousAccountDeviceId` (a real change of id). Every refusal is invalidLocalConfig: a
    // target that is blank or has blanks around it, a configuration that is missing or no JSON object, a
    // bridge id two engines share, an id that is no text or has blanks around it, or a move not proven.
    // A read error passes on.
    std::vector<ManagedIdentityUpdate> managedAccountDeviceIdUpdates(
        const std::set<AgentEngine>& engines, const std::string& accountDeviceId,
        const std::optional<std::string>& accountIdentifier,
        const std::optional<std::string>& keychainPreviousAccountDeviceId);
    // Writes each update as private data in order; at the first failure the ones written get their
    // original bytes back, last first (those restores' own failures ignored), and the failure passes on.
    void applyManagedAccountDeviceIdUpdates(const std::vector<ManagedIdentityUpdate>& updates);

    // ---- launchctl commands that must succeed.
    // Records the command, runs it; a non-zero status fails with launchctlFailed. After a bootout it waits
    // up to 30 s, printing every 0.05 s, until launchd no longer lists the label, then for the process
    // captured before the bootout (waitForLegacyProcessesToExit); still listed at the deadline:
    // legacyShutdownTimeout, another print status: launchctlFailed.
    void requireSuccess(const std::vector<std::string>& arguments);
    // Within one 30 s deadline, every identity's process is gone (kill(pid, 0) fails but for EPERM) or its
    // id now runs another program or arguments; a process that cannot be read keeps the wait going. Else
    // legacyShutdownTimeout.
    void waitForLegacyProcessesToExit(const std::vector<AgentBridgeLaunchdServiceIdentity>& identities);

    // ---- The adoption lock, which keeps a second process out of bridge-job changes.
    // <root>/pending-adoption.lock and <root>/pending-adoption.sealed.
    std::filesystem::path adoptionLockFile() const;
    std::filesystem::path sealedAdoptionJournalFile() const;
    // Takes the lock unless this manager holds it: the private folder, the lock file opened read-write
    // (made 0600, no link followed; else invalidLocalConfig) and an exclusive flock that does not wait
    // (taken: lifecycleNotOwned).
    void acquireAdoptionLock();
    // Closes the lock when no operation is counted, no journal is loaded and no transaction is open.
    void releaseAdoptionLockIfIdle() noexcept;

    // ---- The adoption journal: the sealed write-ahead record of automatic adoptions, in
    // <root>/pending-adoption.sealed while one is pending. Every change an adoption makes is journaled
    // (and the journal flushed) before it is made.
    // The sealed file when read, and its JSON when written.
    static constexpr std::size_t adoptionJournalLimit = 8'388'608;
    // Every recorded file, legacy list and job list read into the journal.
    static constexpr std::size_t adoptionFileLimit = 1'048'576;
    // The fixed start of the sealed file's additional data; never changed once journals exist.
    static constexpr std::string_view adoptionAADLabel = "lumorra-bridge-automatic-adoption-v1|";
    // The AES-256-GCM key: SHA-256 of the recovery secret's 64 ASCII characters. `create` mints the secret
    // when it is missing (its failure passes on); no secret, or one that is not 64 lower-case hex digits:
    // invalidLocalConfig.
    std::vector<std::uint8_t> adoptionKey(bool create) const;
    // adoptionAADLabel, then the journal folder's standardised path: a sealed file opens only where it
    // was written.
    std::vector<std::uint8_t> adoptionAAD() const;
    // The 14 paths whose contents an adoption may change, in this order: the managed engines file, the
    // coordinator's list, the Claude identity file, the debug coordinator's list, then for claude, codex and
    // cursor the configuration, both supervisor lists and the identity files (repeats left out).
    std::vector<std::string> adoptionPaths() const;
    // Opens (or, another engine's adoption pending, extends) the journal with the engine's transaction,
    // its legacy list (or the ".lumorra-disabled" copy), its credential, every recorded path not yet
    // recorded and the loaded jobs of both coordinators, the engine's two labels and its legacy label,
    // each of which must be the job its ~/Library/LaunchAgents list describes (else lifecycleNotOwned),
    // then persists it. Takes the lock first; mints the secret only when it creates the journal. A
    // failure leaves the journal, its bytes and the hydrated flag as they were.
    void beginAdoptionJournal(AgentEngine engine);
    // Seals the journal in memory under a fresh nonce and writes it atomically at 0600; nothing to do
    // without one. The file on disk must still be the one last written or read (else invalidLocalConfig),
    // JSON over the limit: invalidLocalConfig; a file that cannot be flushed: invalidRuntimePath, its
    // folder: invalidLocalConfig; write errors pass on. The bytes are remembered only once all of it held,
    // so after a failure past the write every later persist of this process fails.
    void persistAdoptionJournal();
    // Takes the engine out of the journal (the shared files and jobs stay) and persists it; the last
    // engine's finish removes the sealed file (checked first as a persist does), flushes the folder
    // (invalidLocalConfig) and unloads the journal. Nothing to do when the engine is not in it.
    void finishAdoptionJournal(AgentEngine engine);
    // The hooks every change calls first, each a no-op without a loaded journal. A write to a recorded
    // path and a credential of a journaled engine check the recorded state (without the jobs) and are
    // appended once. A bootstrap records the job its list describes before it is loaded; any other
    // command naming a loaded job needs that job's exact identity in the journal, else lifecycleNotOwned
    // before launchctl runs.
    void recordAdoptionWrite(std::span<const std::uint8_t> data, const std::filesystem::path& url);
    void recordAdoptionCredential(const BridgeCredential& credential, AgentEngine engine);
    void recordAdoptionJob(const std::vector<std::string>& arguments);
    // A journal read back and the sealed bytes it came from.
    struct SealedAdoptionJournal {
        AdoptionJournal journal;
        std::vector<std::uint8_t> bytes;
        bool operator==(const SealedAdoptionJournal&) const = default;
    };
    // The sealed file opened and accepted; none when there is none. Fewer than 28 bytes, or a box that does
    // not open: core::CryptoError; no secret: invalidLocalConfig; no journal JSON: the parser's or
    // decoder's error; a journal that is not acceptable (AdoptionJournal::isAcceptable with this computer's
    // device id): invalidLocalConfig. Changes nothing.
    std::optional<SealedAdoptionJournal> readAdoptionJournal() const;
    // The identity of a job dictionary that launchd reports for `label`: its "Label" that label, a
    // non-empty "ProgramArguments" of texts whose first is not empty, "EnvironmentVariables" absent or a
    // dictionary of texts; the program "Program" when it is a text, else the first argument; its list
    // jobPropertyList; no process id. None for anything else.
    static std::optional<AgentBridgeLaunchdServiceIdentity> registeredAdoptionJob(const std::string& label,
                                                                                  const std::filesystem::path& home,
                                                                                  const nlohmann::json& job);
    // The same over the dictionary `jobs` gives (the default adoptionJobIdentity, over the system's).
    static std::optional<AgentBridgeLaunchdServiceIdentity> registeredAdoptionJob(const std::string& label,
                                                                                  platform::LaunchdJobDictionary& jobs,
                                                                                  const std::filesystem::path& home);
    // Whether the system is still as the loaded journal says; nothing to check without one. The sealed
    // file must be the one last written or read, every recorded file one of its contents (or absent when it
    // was), every legacy list as recorded (or set aside once committing or when it was already), no
    // explicit disconnect, and each engine's stored credential its previous or a recorded one; else
    // invalidLocalConfig. With `checkJobs`, every loaded legacy, supervisor and coordinator job of the
    // journal's engines must be in "jobs" and every loaded job of "jobs" equal one of its identities, else
    // lifecycleNotOwned. Read errors pass on.
    void validateAdoptionOwnership(bool checkJobs);

    // ---- Versioned copies of the bundle's runtime under <root>/versions, named by <root>/current.
    // The eight labels whose jobs can run a copy: both coordinators, each with the three engine suffixes.
    static const std::vector<std::string>& runtimeJobLabels();
    // The lstat stamps of the folder's "manifest.json" and of every manifest file, each validated under
    // the folder (its error passes on; a failed lstat: invalidRuntimePath).
    std::map<std::string, RuntimeFileStamp> captureRuntimeStamps(const std::filesystem::path& folder,
                                                                 const RuntimeManifest& manifest) const;
    // Makes the bundle's version a complete, verified copy and names it "current". True when it copied or
    // switched; false when it was already installed, valid and current (then unused copies are pruned).
    bool installRuntime();
    // Whether the copy in `folder` holds exactly these manifest bytes and files. A copy verified in this
    // process is not read again while its stamps are unchanged; a mismatch leaves that cache, an error
    // clears it. Never fails.
    bool installedRuntimeIsValid(const std::filesystem::path& folder, const std::string& versionID,
                                 const RuntimeManifest& manifest, std::span<const std::uint8_t> manifestData);
    // The id of the "versions/<id>" folder a property list's first program argument lies in; none for any
    // other list (an exec-agent list among them).
    static std::optional<std::string> runtimeVersionID(std::span<const std::uint8_t> plist);
    // The id "current" names ("versions/<id>"); none without such a link.
    std::optional<std::string> liveRuntimeVersionID() const;
    // The id of the copy that a path lies in; none outside <root>/versions.
    std::optional<std::string> versionInManagedPath(const std::string& path) const;
    // The ids of the upgrade list and those the Grok wrapper runs; a wrapper that is not UTF-8 or runs
    // neither a copy nor the installed app's runtime fails with invalidLocalConfig.
    std::vector<std::string> retainedUpgradeAndGrokVersions() const;
    // Removes every copy that nothing keeps: the live one (`keeping`, else the one "current" names), the
    // lists' and the jobs', the upgrade list's, the Grok wrapper's and the open transactions'. Stops
    // without removing anything when what must stay cannot be known. Never fails.
    void pruneUnusedRuntimes(const std::optional<std::string>& keeping) noexcept;
    // The coordinator's list on disk is ours: its label, and three arguments ending in "coordinator".
    // Else invalidLocalConfig.
    void validateCurrentManagedServiceCandidate() const;
    // Disables the debug build's coordinator, boots it out when it owned the job, enables ours.
    void activateCurrentManagedService(const std::optional<ManagedServiceOwnerSnapshot>& replacing);

    // ---- Runtime updates: the bundle's runtime against the copy an engine's job runs.
    // The version id of `folder`/manifest.json when it is a JSON object with a non-empty "files" object of
    // texts; none for anything else.
    std::optional<std::string> updateManifestVersionID(const std::filesystem::path& folder) const noexcept;
    // {the bundle's id, the id of the copy whose own node the engine's job runs}: none when either is not
    // known, the job runs anything else, or the copy's manifest is not the one its folder is named after.
    std::optional<AgentBridgeRuntimeUpdateSnapshot> runtimeUpdateSnapshot(AgentEngine engine) noexcept override;
    // Both run in the adoption scope and refuse with AgentBridgeUpdateError::unavailable while the engine
    // has an open transaction or its disconnect marker, when the bundle's version is not `target`, or
    // when the engine's credential is not one of `account`. Prepare installs the bundle's copy and names it
    // "current" (the running jobs keep theirs); a bundle that changed meanwhile refuses, the copy staying.
    void prepareRuntimeUpdate(AgentEngine engine, const std::string& target, const std::string& account) override;
    // Also refuses until "current" is the target's copy; then restarts a supervised engine's job from it
    // (reload). Another engine's job is its installer's to restart.
    void activateRuntimeUpdate(AgentEngine engine, const std::string& target, const std::string& account) override;

    // ---- Legacy jobs and their relaunch.
    // Sets an official legacy list aside as "<list>.lumorra-disabled", its job booted out first when
    // loaded; any other list, or none, is left alone. A read, launchctl or rename failure passes on.
    void disableOfficialLegacyService(AgentEngine engine);
    // The engine's legacy list, else its disabled copy; none when neither is there.
    std::optional<std::vector<std::uint8_t>> readLegacyListOrDisabledCopy(AgentEngine engine) const;
    // Moves `list` onto `copy` (moveToDisabledCopy: its ".lumorra-disabled" copy); an older copy is removed
    // first, ignoring a failure, while a failure of the move passes on.
    void moveToDisabledCopy(const std::filesystem::path& list);
    void moveToSetAsideCopy(const std::filesystem::path& list, const std::filesystem::path& copy);
    // Whether a loaded job of a coordinator label runs it (three arguments ending in "coordinator"; a job
    // without a process by its list). Never fails.
    bool jobRunsCoordinator(const std::string& label) const;
    // A coordinator label of either build is loaded with an older single supervisor. Never fails.
    bool hasLoadedLegacySupervisor() const;
    // The engine's loaded supervised job is the exec-agent form of another app than `executable`. Never
    // fails.
    bool loadedJobNamesAnotherApp(AgentEngine engine, const std::string& executable) const;
    // Moves the managed engines' jobs that still run a legacy launcher (or another app) onto this app's
    // exec-agent form: an idle engine without a pending update, or a busy one whose job is loaded without a
    // process, is restarted now; the others are only staged for their next start. Skips everything from a
    // translocated or disk-image app (logged once). Every engine is tried; a failure other than a missing
    // credential delays the engine's next try by 15 minutes and the first one is reported at the end.
    // Returns the engines started now.
    std::set<AgentEngine> relaunchLegacyEngines(const std::set<AgentEngine>& idle,
                                                const std::set<AgentEngine>& busy) override;

    // ---- The managed service: the engines the supervisor runs, their jobs and the coordinator's owner.
    // The engines whose jobs the supervisor runs, in this order.
    static constexpr std::array<AgentEngine, 3> supervisedEngines = {AgentEngine::claude, AgentEngine::codex,
                                                                     AgentEngine::cursor};
    // The set in the managed engines file; none there is the empty set. A file that is not regular, is
    // larger than 4,096 bytes, is not {"engines": [names]} or names an unknown engine: invalidLocalConfig.
    // Other keys are ignored and repeated names collapse.
    std::set<AgentEngine> readManagedEngines() const;
    // {"engines":[...]} without spaces, the names ascending, and one line feed, written as private data.
    void writeManagedEngines(const std::set<AgentEngine>& engines);
    // <home>/.lumorra/desktop-<raw name>-restart-debt.
    std::filesystem::path engineRestartDebt(AgentEngine engine) const;
    // Makes sure the engine's supervisor job is loaded; a job of either build already loaded ends it unless
    // `reload`, which rewrites the list and restarts the job. In the exec-agent form the store's credential
    // is prepared first (imported from the configuration with `transition` or while a legacy launcher
    // runs), unless a translocated app keeps an older list as it is. Any engine but claude, codex and
    // cursor: lifecycleNotOwned. No kickstart follows the bootstrap.
    void startEngineService(AgentEngine engine, bool reload, bool transition);
    // The same; false (and a log line) while the engine's credential restore is owed or when it has no
    // credential.
    bool startEngineServiceIfPaired(AgentEngine engine, bool reload, bool transition);
    // Boots out the engine's supervisor job of this build, then of the debug build, each when loaded.
    void stopEngineService(AgentEngine engine);
    // Makes sure this build's coordinator runs in its current form; a debug coordinator already serving
    // while ours is not loaded is left alone.
    void ensureCoordinatorRunning();
    void stopManagedServiceIfLoaded();
    // The loaded debug coordinator, whose list must be there to bring it back (else invalidLocalConfig);
    // none when it is not loaded.
    std::optional<ManagedServiceOwnerSnapshot> captureOppositeManagedServiceOwner() const;
    // Hands the coordinator back: ours booted out when loaded and disabled, the owner's enabled,
    // bootstrapped and kickstarted. The first failure ends it.
    void restoreManagedServiceOwner(const ManagedServiceOwnerSnapshot& owner);
    // Replaces a loaded legacy supervisor of either build by the coordinator and one job per engine:
    // writes the missing lists, boots out the old jobs and waits for their processes (these steps end it at
    // their first failure), then starts every engine (moving it off the old launcher when there was one)
    // and the coordinator, and fails with the first engine's failure, else the coordinator's.
    void prepareIndependentTopology(const std::set<AgentEngine>& engines);
    // The repair pass of every refresh and sign-in, in the adoption scope: with any engine managed, it
    // retries owed credential restores, imports the credentials of live legacy launchers of this computer,
    // carries the account device id into the configurations (each rewritten engine owing a restart with
    // reload, marked before its file changes), installs the runtime and repairs the topology; up to here
    // the first failure ends it. Then every engine and the coordinator are started and the tokens of the
    // engines running as exec agents stripped, all tried; the first failure is reported at the end, else
    // the global restart-debt marker is removed.
    void ensureManagedServiceRunning(const std::string& accountDeviceId,
                                     const std::optional<std::string>& accountIdentifier,
                                     const std::optional<std::string>& keychainPreviousAccountDeviceId) override;
    // Whether the manager may stop and disconnect the engine's bridge: it is managed, or its legacy list
    // (else that list's ".lumorra-disabled" copy) is an official one.
    bool ownsLifecycle(AgentEngine engine) const;
    // Checks the coordinator's list, takes the coordinator from a debug owner, restarts it with `reload`,
    // bootstraps it when not loaded, kickstarts it and prunes unused runtimes. A failure after taking it
    // hands it back to that owner.
    void startOrRestartManagedService(bool reload);
    // Removes "token" from the engine's configuration and identity files (journaled first when a journal
    // is loaded).
    void stripAdoptionFileTokens(AgentEngine engine);

    // ---- The install transaction. An install snapshots what it is about to change, then makes the new
    // state live; commit keeps it, rollback puts the snapshot back. Each runs in the adoption scope, and
    // the lock stays held while a transaction is open.
    // Any engine but claude, codex and cursor: lifecycleNotOwned. With the engine's transaction already
    // open it returns at once. An empty `accountDeviceId` takes the layout's own. A failure before the
    // snapshot is kept changes nothing (but a runtime copy); one from the topology step on is rolled back
    // first (the rollback's own failure ignored) and then thrown.
    void installAndEnable(AgentEngine engine, const std::string& token, const std::string& accountDeviceId,
                          const std::optional<std::string>& accountIdentifier,
                          const std::optional<std::filesystem::path>& cursorAgentCommand) override;
    // Sets the legacy list aside, clears the engine's markers and closes the transaction; starts and stops
    // no job. None open: transactionMissing. A failure keeps the transaction open.
    void commit(AgentEngine engine) override;
    // Stops the engine, restores every snapshotted file, the managed set and the credential, and brings
    // back the jobs that ran before. None open: nothing to do. A failed credential restore lets the later
    // steps run, then fails with the store's error; any other failure ends it at once. Either way the
    // transaction stays open.
    void rollback(AgentEngine engine) override;
    // The rollback after an earlier failure, which is the one reported: its own failure is ignored.
    void rollbackIgnoringFailure(AgentEngine engine) noexcept;
    // <home>/.lumorra/<stem>-signed-out.
    std::filesystem::path signedOutMarker(AgentEngine engine) const;
    // Removes the engine's explicit-disconnect marker when it is there; a removal error passes on.
    void clearDisconnectMarker(AgentEngine engine);

    // ---- Automatic adoption of legacy bridges: an official legacy job of this account and computer is
    // installed under the supervisor with its own credential and kept pending (journaled, the lock held)
    // until it is settled. Each runs in the adoption scope but for the listing and the restore retry.
    // True when the engine is pending adoption (now or already), false when a condition does not hold and
    // nothing was done. Reading the managed set, the legacy list (a link, no regular file or over 1 MiB:
    // invalidLocalConfig) or the credential fails the operation; a failed install is rolled back first
    // (the rollback's own failure ignored) and then thrown.
    bool adoptLegacyIfNeeded(AgentEngine engine, const std::optional<std::string>& accountIdentifier) override;
    // Commits the ready pending engines in adoption order, then rolls the others back, last adopted first.
    // The first failure ends it.
    void settleAutomaticAdoptions(const std::set<AgentEngine>& readyEngines) override;
    // Rolls back every pending engine, last adopted first; nothing is reported.
    void rollbackAutomaticAdoptions() noexcept override;
    // The pending engines after a recovery whose failure is ignored.
    std::set<AgentEngine> pendingAutomaticAdoptions() noexcept override;
    // Brings memory up to the sealed journal. A journal this process began or loaded is only checked
    // against the system (validateAdoptionOwnership with the jobs). Otherwise a sealed file is read back
    // under the lock: engines not yet started leave it, started ones are pending again with their
    // transactions, and journaled rollbacks and then commits are carried out. A file that cannot be read
    // or accepted fails and changes nothing; a later failure drops the read-back journal from memory.
    // Either way the file stays for the next operation.
    void recoverAutomaticAdoptions();
    // Tries every owed credential restore again: through the rollback while the engine's transaction is
    // open, else straight into the store. A failure keeps the entry and is logged. Never fails.
    void retryPendingStoreRestores() noexcept;
    // The repair pass's import: while the engine's legacy launcher is loaded, the credential of its
    // configuration (never another computer's) goes into the store when the store holds another, the
    // adoption journal recording it first. Any failure leaves the store as it was. Never fails.
    void importLiveLegacyCredential(AgentEngine engine) noexcept;

    // ---- Disconnect, sign-out and sign-in: an engine taken out of service for good, or parked for an
    // account and brought back after its sign-in. What a restart must know is kept in marker files and in
    // set-aside copies of the engine's supervisor list. No operation undoes its earlier steps on a failure.
    // Takes the engine off for good (in the adoption scope, the journal checked with the jobs): its
    // journaled adoption rolled back, its transaction and pending adoption dropped, the disconnect marker
    // written, (claude) its identity tombstoned, the engine out of the managed set, a loaded legacy
    // supervisor replaced for the rest, its job stopped, its credential cleared, its official legacy list
    // and its supervisor list set aside. An engine whose lifecycle the app does not own: lifecycleNotOwned.
    void disconnect(AgentEngine engine) override;
    // Deletes the stored credential, then drops "token", "bridgeId" and "accountIdentifier" from the
    // configuration (rewritten even when none was there). A configuration that is no JSON object:
    // invalidLocalConfig.
    void clearCredential(AgentEngine engine);
    // <home>/.lumorra/<stem>-explicitly-disconnected holding the UTC time and a line feed.
    void writeDisconnectMarker(AgentEngine engine);
    // Parks the managed engines of the account, by raw name (those with an open transaction or another
    // account's configuration stay): marker, managed set, job stopped, list set aside as
    // ".lumorra-signed-out". The first failure ends it; the engines before it stay parked.
    std::set<AgentEngine> suspendForSignOut(const std::string& accountIdentifier) override;
    // Puts back the supervised engines whose signed-out marker names the account: the set-aside list
    // renamed back unless a live one is there, the engine managed again. The markers stay for
    // confirmResumed. No candidate: nothing done, no lock taken.
    std::set<AgentEngine> resumeAfterSignIn(const std::string& accountIdentifier) override;
    // Asks launchd for each engine's job (this build's label only): a loaded one is resumed and its marker
    // removed; anything else failed, the marker kept. Takes no lock.
    ResumeConfirmation confirmResumed(const std::set<AgentEngine>& engines) noexcept override;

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
    core::Clock& clock() const { return *clock_; }

    // The operations' own state (their tests set it up through here).
    State& state() { return state_; }
    const State& state() const { return state_; }

private:
    // The list of `label`, written as private data.
    void storeLaunchAgent(std::string_view label, const std::vector<std::uint8_t>& bytes);
    std::optional<std::vector<std::string>> listArguments(const std::filesystem::path& list) const;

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
    core::Clock* clock_;
    std::function<void(core::Duration)> sleep_;
    std::function<int(std::int32_t)> signalProcess_;
    const platform::ProcessTable* processes_;
    platform::SystemLogger log_;
    State state_;
};

}  // namespace lumorra::mackit
