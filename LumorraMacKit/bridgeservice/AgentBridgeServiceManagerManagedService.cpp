// The managed service: the set of engines the supervisor runs, the start and stop of their jobs, the
// coordinator and its hand-over between this build and a debug build, the move off an older layout and
// the repair pass that puts all of it right.
#include "LumorraMacKit/bridgeservice/AgentBridgeAdoptionScope.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeLegacyProvenance.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/jobs/BridgeLauncherDetection.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kManagedEnginesLimit = 4'096;
// What an engine's restart-debt marker holds.
constexpr std::string_view kRestartDebt = "identity-update\n";

[[noreturn]] void fail(AgentBridgeServiceError::Case which) { throw AgentBridgeServiceError(which); }

bool isSupervised(AgentEngine engine) {
    const auto& engines = AgentBridgeServiceManager::supervisedEngines;
    return std::find(engines.begin(), engines.end(), engine) != engines.end();
}

BridgeExecAgent supervisorAgent(AgentEngine engine) { return BridgeExecAgent::supervisor(credentialEngine(engine)); }

// [any executable, "--exec-agent", "bridge-supervisor-<engine>"].
bool isExecAgentForm(const std::vector<std::string>& arguments, AgentEngine engine) {
    return arguments.size() == 3 && arguments[1] == "--exec-agent" && arguments[2] == supervisorAgent(engine).name;
}

}  // namespace

std::set<AgentEngine> AgentBridgeServiceManager::readManagedEngines() const {
    // 1.
    const std::optional<std::vector<std::uint8_t>> bytes = readOptionalRegularFile(managedEnginesFile(), kManagedEnginesLimit);
    if (!bytes) return {};
    // 2.-3. One name that is no engine spoils the whole file.
    std::set<AgentEngine> engines;
    try {
        const nlohmann::json json = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
        if (!json.is_object()) fail(AgentBridgeServiceError::Case::invalidLocalConfig);
        const auto names = json.find("engines");
        if (names == json.end() || !names->is_array()) fail(AgentBridgeServiceError::Case::invalidLocalConfig);
        for (const nlohmann::json& name : *names) {
            if (!name.is_string()) fail(AgentBridgeServiceError::Case::invalidLocalConfig);
            const std::optional<AgentEngine> engine = agentEngineFromRawValue(name.get<std::string>());
            if (!engine) fail(AgentBridgeServiceError::Case::invalidLocalConfig);
            engines.insert(*engine);
        }
    } catch (const AgentBridgeServiceError&) {
        throw;
    } catch (const std::exception&) {
        fail(AgentBridgeServiceError::Case::invalidLocalConfig);
    }
    return engines;
}

void AgentBridgeServiceManager::writeManagedEngines(const std::set<AgentEngine>& engines) {
    nlohmann::json names = nlohmann::json::array();
    for (const AgentEngine engine : sortedByRawValue(engines)) names.push_back(std::string(rawValue(engine)));
    const std::string text = nlohmann::json{{"engines", std::move(names)}}.dump() + "\n";
    writePrivateData(core::asBytes(text), managedEnginesFile());
}

fs::path AgentBridgeServiceManager::engineRestartDebt(AgentEngine engine) const {
    return layout_.homeDirectory / ".lumorra" / ("desktop-" + std::string(rawValue(engine)) + "-restart-debt");
}

void AgentBridgeServiceManager::startEngineService(AgentEngine engine, bool reload, bool transition) {
    // 1.
    if (!isSupervised(engine)) fail(AgentBridgeServiceError::Case::lifecycleNotOwned);
    const std::string label = engineServiceLabel(engine);
    const std::string debugLabel = engineServiceLabel(engine, debugServiceLabel);
    const fs::path list = DesktopBridgeJobs::plist(label, layout_.homeDirectory);
    const std::string domain = "gui/" + std::to_string(userID_);
    // 2. A loaded job of either build keeps the engine.
    if (!reload && (isLoaded(label) || isLoaded(debugLabel))) return;

    const auto listBytes = [&]() -> std::optional<std::vector<std::uint8_t>> {
        try {
            return readOptionalRegularFile(list, propertyListReadLimit);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    // 3. The exec-agent form needs the credential in the store before the job can read it from there.
    bool execAgent = execAgentExecutable_.has_value();
    if (execAgent && !reload && !isInstalledLocation(*execAgentExecutable_)) {
        // A translocated or disk-image app cannot name itself in a job: an older launcher stays as it is.
        if (const auto arguments = LaunchdProgramArguments::plist(listBytes()); arguments && !isExecAgentForm(*arguments, engine)) {
            log_.info("bridge " + std::string(rawValue(engine)) + " kept on the older launcher: App not installed");
            execAgent = false;
        }
    }
    if (execAgent) {
        const bool importFromFile =
            transition || BridgeLauncherDetection::runsLegacyLauncher(supervisorAgent(engine), launchdJobPrint_(label), listBytes());
        credentials_->prepareRelaunch(credentialEngine(engine), importFromFile);
        ensureE2EStorageKey_();
    }

    if (reload) {
        // 4.
        writeEngineLaunchAgent(engine);
        stopEngineService(engine);
    } else {
        // 5. A direct-form list on disk is left as it is.
        if (!isPresent(list)) {
            writeEngineLaunchAgent(engine);
        } else if (execAgent && !engineLaunchAgentIsExecAgent(engine)) {
            writeEngineLaunchAgent(engine);
        }
    }
    // 6.-9. The debug build's job must not come back at a later login.
    requireSuccess({"disable", domain + "/" + debugLabel});
    requireSuccess({"enable", domain + "/" + label});
    BridgeLauncherDetection::invalidate(label);
    requireSuccess({"bootstrap", domain, list.string()});
    // 10. Once the job reads the store, the files need no token any more.
    if (execAgent && BridgeLauncherDetection::runsExecAgent(supervisorAgent(engine), launchdJobPrint_(label))) {
        BridgeLauncherDetection::invalidate(label);
        try {
            stripAdoptionFileTokens(engine);
        } catch (const std::exception&) {
        }
    }
}

bool AgentBridgeServiceManager::startEngineServiceIfPaired(AgentEngine engine, bool reload, bool transition) {
    const std::string name(rawValue(engine));
    if (state_.pendingStoreRestores.contains(engine)) {
        log_.info("bridge " + name + " not started: store restore pending");
        return false;
    }
    try {
        startEngineService(engine, reload, transition);
    } catch (const BridgeCredentialSecretError& error) {
        if (error.which() != BridgeCredentialSecretError::Case::credentialMissing) throw;
        log_.info("bridge " + name + " not started: no credential");
        return false;
    }
    return true;
}

void AgentBridgeServiceManager::stopEngineService(AgentEngine engine) {
    for (const std::string_view base : {serviceLabel, debugServiceLabel}) {
        const std::string label = engineServiceLabel(engine, base);
        if (isLoaded(label)) requireSuccess({"bootout", "gui/" + std::to_string(userID_) + "/" + label});
    }
}

void AgentBridgeServiceManager::ensureCoordinatorRunning() {
    const fs::path list = DesktopBridgeJobs::plist(serviceLabel, layout_.homeDirectory);
    // 1.
    if (isLoaded(std::string(serviceLabel))) {
        if (loadedManagedServiceHasExpectedIdentity() && launchAgentHasSeatPolicyKeepAlive()) return;
        writeLaunchAgent();
        startOrRestartManagedService(true);
        return;
    }
    // 2. A debug build's coordinator is serving.
    if (isLoaded(std::string(debugServiceLabel)) &&
        launchAgentIsCoordinator(DesktopBridgeJobs::plist(debugServiceLabel, layout_.homeDirectory))) {
        return;
    }
    // 3.
    if (!launchAgentIsCoordinator(list)) writeLaunchAgent();
    startOrRestartManagedService(false);
}

void AgentBridgeServiceManager::stopManagedServiceIfLoaded() {
    if (isLoaded(std::string(serviceLabel))) {
        requireSuccess({"bootout", "gui/" + std::to_string(userID_) + "/" + std::string(serviceLabel)});
    }
}

std::optional<ManagedServiceOwnerSnapshot> AgentBridgeServiceManager::captureOppositeManagedServiceOwner() const {
    if (!isLoaded(std::string(debugServiceLabel))) return std::nullopt;
    // A loaded job without its list could not be brought back.
    if (!readOptionalRegularFile(DesktopBridgeJobs::plist(debugServiceLabel, layout_.homeDirectory), propertyListReadLimit)) {
        fail(AgentBridgeServiceError::Case::invalidLocalConfig);
    }
    return ManagedServiceOwnerSnapshot{std::string(debugServiceLabel)};
}

void AgentBridgeServiceManager::restoreManagedServiceOwner(const ManagedServiceOwnerSnapshot& owner) {
    const std::string domain = "gui/" + std::to_string(userID_);
    const std::string ours = domain + "/" + std::string(serviceLabel);
    if (isLoaded(std::string(serviceLabel))) requireSuccess({"bootout", ours});
    requireSuccess({"disable", ours});
    requireSuccess({"enable", domain + "/" + owner.label});
    // An owner that was never displaced is still serving: launchd refuses a second bootstrap, and a
    // kickstart would only interrupt it.
    if (isLoaded(owner.label)) return;
    requireSuccess({"bootstrap", domain, DesktopBridgeJobs::plist(owner.label, layout_.homeDirectory).string()});
    requireSuccess({"kickstart", "-k", domain + "/" + owner.label});
}

void AgentBridgeServiceManager::prepareIndependentTopology(const std::set<AgentEngine>& engines) {
    // 1. Only to know that a valid runtime is active.
    expectedManagedServiceIdentity();
    // 2. Loaded jobs of either build that are not the coordinator.
    std::vector<std::string> older;
    for (const std::string_view base : {serviceLabel, debugServiceLabel}) {
        const std::string label(base);
        if (isLoaded(label) && !jobRunsCoordinator(label)) older.push_back(label);
    }
    // 3.-4.
    if (!launchAgentIsCoordinator(DesktopBridgeJobs::plist(serviceLabel, layout_.homeDirectory))) writeLaunchAgent();
    const std::vector<AgentEngine> ordered = sortedByRawValue(engines);
    for (const AgentEngine engine : ordered) {
        if (!isPresent(DesktopBridgeJobs::plist(engineServiceLabel(engine), layout_.homeDirectory))) {
            writeEngineLaunchAgent(engine);
        }
    }
    // 5.-7.
    std::vector<AgentBridgeLaunchdServiceIdentity> identities;
    for (const std::string& label : older) {
        if (auto identity = launchdServiceIdentity_(label)) identities.push_back(std::move(*identity));
    }
    const std::string domain = "gui/" + std::to_string(userID_);
    for (const std::string& label : older) {
        if (label == debugServiceLabel) requireSuccess({"disable", domain + "/" + label});
        requireSuccess({"bootout", domain + "/" + label});
    }
    waitForLegacyProcessesToExit(identities);
    // 8.-9. Every engine is tried and the coordinator started whatever happened to them.
    std::exception_ptr engineFailure;
    for (const AgentEngine engine : ordered) {
        try {
            startEngineServiceIfPaired(engine, false, !older.empty());
        } catch (...) {
            if (!engineFailure) engineFailure = std::current_exception();
        }
    }
    std::exception_ptr coordinatorFailure;
    try {
        ensureCoordinatorRunning();
    } catch (...) {
        coordinatorFailure = std::current_exception();
    }
    if (engineFailure) std::rethrow_exception(engineFailure);
    if (coordinatorFailure) std::rethrow_exception(coordinatorFailure);
}

void AgentBridgeServiceManager::importLiveLegacyCredential(AgentEngine engine) noexcept {
    try {
        const BridgeCredentialEngine storeEngine = credentialEngine(engine);
        if (!credentials_->legacyLauncherLoaded(storeEngine)) return;
        // Screened: a credential of another computer is never taken.
        const std::optional<BridgeCredential> fileCredential = credentials_->legacyFileCredential(storeEngine);
        if (!fileCredential) return;
        {
            const std::scoped_lock guard(*credentials_);
            std::optional<BridgeCredential> stored;
            try {
                stored = credentials_->readLocked(storeEngine);
            } catch (...) {
                // An unreadable store matches nothing: the file credential is written.
            }
            if (stored == fileCredential) return;
        }
        recordAdoptionCredential(*fileCredential, engine);
        const std::scoped_lock guard(*credentials_);
        credentials_->writeLocked(*fileCredential, storeEngine);
    } catch (...) {
        // Best effort: the legacy file stays and is imported again on the next pass.
    }
}

void AgentBridgeServiceManager::ensureManagedServiceRunning(const std::string& accountDeviceId,
                                                            const std::optional<std::string>& accountIdentifier,
                                                            const std::optional<std::string>& keychainPreviousAccountDeviceId) {
    // 1.-2.
    const AgentBridgeAdoptionScope scope(*this);
    // 3.
    const std::set<AgentEngine> managed = readManagedEngines();
    if (managed.empty()) return;
    // 4.-5. A live legacy launcher's credential of this computer goes into the store, journaled as every
    // credential write is; a read, record or write failure leaves the store as it was.
    retryPendingStoreRestores();
    for (const AgentEngine engine : managed) importLiveLegacyCredential(engine);

    // 6.-8. Each engine whose configuration is about to move owes a restart, marked before the file
    // changes so that a crash in between still restarts it later.
    const std::vector<ManagedIdentityUpdate> updates =
        managedAccountDeviceIdUpdates(managed, accountDeviceId, accountIdentifier, keychainPreviousAccountDeviceId);
    for (const AgentEngine engine : managed) {
        const fs::path config = layout_.config(engine);
        if (std::any_of(updates.begin(), updates.end(), [&](const ManagedIdentityUpdate& u) { return u.url == config; })) {
            writePrivateData(core::asBytes(kRestartDebt), engineRestartDebt(engine));
        }
    }
    applyManagedAccountDeviceIdUpdates(updates);
    // 9.
    installRuntime();
    // 10.
    const auto listMissing = [&](AgentEngine engine) {
        return !isPresent(DesktopBridgeJobs::plist(engineServiceLabel(engine), layout_.homeDirectory));
    };
    if (hasLoadedLegacySupervisor() ||
        !launchAgentIsCoordinator(DesktopBridgeJobs::plist(serviceLabel, layout_.homeDirectory)) ||
        std::any_of(managed.begin(), managed.end(), listMissing)) {
        prepareIndependentTopology(managed);
    }

    // 11.-13. From here every step is tried; the first failure is the one reported.
    std::exception_ptr failure;
    const auto remember = [&failure] {
        if (!failure) failure = std::current_exception();
    };
    for (const AgentEngine engine : sortedByRawValue(managed)) {
        const fs::path marker = engineRestartDebt(engine);
        const bool owed = isPresent(marker);
        try {
            // The debt is paid only by a start that happened.
            if (startEngineServiceIfPaired(engine, owed, false) && owed) fileSystem_->unlink(marker);
        } catch (...) {
            remember();
        }
    }
    try {
        ensureCoordinatorRunning();
    } catch (...) {
        remember();
    }
    if (execAgentExecutable_) {
        for (const AgentEngine engine : managed) {
            try {
                const std::optional<std::string> print = launchdJobPrint_(engineServiceLabel(engine));
                const auto arguments = print ? LaunchdProgramArguments::loaded(*print) : std::nullopt;
                // A job that reads the store needs no token in the files, unless they are another computer's.
                if (arguments && isExecAgentForm(*arguments, engine) &&
                    credentials_->legacyFileCredential(credentialEngine(engine))) {
                    stripAdoptionFileTokens(engine);
                }
            } catch (...) {
                remember();
            }
        }
    }
    // 14.
    if (failure) std::rethrow_exception(failure);
    fileSystem_->unlink(layout_.homeDirectory / ".lumorra" / "desktop-bridge-restart-debt");
}

bool AgentBridgeServiceManager::ownsLifecycle(AgentEngine engine) const {
    // 1.
    if (readManagedEngines().contains(engine)) return true;
    // 2.-3. The legacy list, else the copy that a commit left when it disabled it.
    const auto bytes = readLegacyListOrDisabledCopy(engine);
    return bytes && AgentBridgeLegacyProvenance::isOfficial(*bytes, engine, layout_.homeDirectory);
}

void AgentBridgeServiceManager::startOrRestartManagedService(bool reload) {
    // 1.-2.
    validateCurrentManagedServiceCandidate();
    const std::optional<ManagedServiceOwnerSnapshot> opposite = captureOppositeManagedServiceOwner();
    // 3.-6. From here on a failure hands the coordinator back to the owner it was taken from.
    const std::string domain = "gui/" + std::to_string(userID_);
    try {
        activateCurrentManagedService(opposite);
        if (reload) stopManagedServiceIfLoaded();
        if (!isLoaded(std::string(serviceLabel))) {
            requireSuccess({"bootstrap", domain, DesktopBridgeJobs::plist(serviceLabel, layout_.homeDirectory).string()});
        }
        requireSuccess({"kickstart", "-k", domain + "/" + std::string(serviceLabel)});
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (opposite) {
            try {
                restoreManagedServiceOwner(*opposite);
            } catch (...) {
                // A failed restore must not hide the start's own failure.
            }
        }
        std::rethrow_exception(failure);
    }
    // 7. The version "current" names is the live one.
    pruneUnusedRuntimes(std::nullopt);
}

void AgentBridgeServiceManager::stripAdoptionFileTokens(AgentEngine engine) {
    const BridgeCredentialEngine definition = credentialEngine(engine);
    // 1. The journal learns of each stripped file before the store rewrites it with the same bytes.
    if (state_.adoptionJournal) {
        std::vector<fs::path> files{layout_.config(engine)};
        for (const std::string& relative : definition.identityRelativePaths) files.push_back(layout_.homeDirectory / relative);
        for (const fs::path& file : files) {
            const auto bytes = BridgeCredentialFileIO::readRegularFile(file, *fileSystem_);
            if (!bytes) continue;
            nlohmann::json json;
            try {
                json = core::parseStrictJson(std::span<const std::uint8_t>(*bytes));
            } catch (const std::exception&) {
                continue;
            }
            if (!json.is_object() || json.erase("token") == 0) continue;
            recordAdoptionWrite(BridgeCredentialFileIO::encode(json), file);
        }
    }
    // 2.
    credentials_->stripFileTokens(definition);
}

}  // namespace lumorra::mackit
