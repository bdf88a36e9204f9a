// The jobs of earlier installations: official legacy launch agents set aside, an older single supervisor
// recognised, and the supervised jobs that still run a legacy launcher moved onto this app's exec-agent form.
#include "LumorraMacKit/bridgeservice/AgentBridgeAdoptionScope.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeLegacyProvenance.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/jobs/LaunchdJobPid.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"
#include "LumorraMacKit/identity/BridgeCredentialSecretError.h"

#include "LumorraCore/files/FileError.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <variant>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

// A failed relaunch is not tried again sooner.
constexpr core::Duration kRelaunchRetryDelay = std::chrono::seconds(900);

bool isMissingCredential(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BridgeCredentialSecretError& error) {
        return error.which() == BridgeCredentialSecretError::Case::credentialMissing;
    } catch (...) {
        // Any other error is not a missing credential.
        return false;
    }
}

}  // namespace

void AgentBridgeServiceManager::disableOfficialLegacyService(AgentEngine engine) {
    // 1.-2.
    const fs::path list = layout_.legacyLaunchAgent(engine);
    const std::optional<std::vector<std::uint8_t>> bytes = readOptionalRegularFile(list, propertyListReadLimit);
    if (!bytes || !AgentBridgeLegacyProvenance::isOfficial(*bytes, engine, layout_.homeDirectory)) return;
    // 3.
    const std::string label = legacyServiceLabel(engine);
    if (isLoaded(label)) requireSuccess({"bootout", "gui/" + std::to_string(userID_) + "/" + label});
    // 4. The copy is what later tells that the engine's lifecycle is ours.
    moveToDisabledCopy(list);
}

std::optional<std::vector<std::uint8_t>> AgentBridgeServiceManager::readLegacyListOrDisabledCopy(AgentEngine engine) const {
    const fs::path legacy = layout_.legacyLaunchAgent(engine);
    if (auto bytes = readOptionalRegularFile(legacy, propertyListReadLimit)) return bytes;
    return readOptionalRegularFile(AgentBridgeServiceLayout::disabledCopy(legacy), propertyListReadLimit);
}

void AgentBridgeServiceManager::moveToDisabledCopy(const fs::path& list) {
    moveToSetAsideCopy(list, AgentBridgeServiceLayout::disabledCopy(list));
}

void AgentBridgeServiceManager::moveToSetAsideCopy(const fs::path& list, const fs::path& copy) {
    fileSystem_->unlink(copy);
    if (const int moved = fileSystem_->rename(list, copy, core::RenameMode::replace); moved != 0) {
        throw core::FileError::fromErrno(-moved, list);
    }
}

bool AgentBridgeServiceManager::jobRunsCoordinator(const std::string& label) const {
    if (const auto identity = launchdServiceIdentity_(label)) {
        return identity->arguments.size() == 3 && identity->arguments[2] == "coordinator";
    }
    return launchAgentIsCoordinator(DesktopBridgeJobs::plist(label, layout_.homeDirectory));
}

bool AgentBridgeServiceManager::hasLoadedLegacySupervisor() const {
    for (const std::string_view base : {serviceLabel, debugServiceLabel}) {
        const std::string label(base);
        if (isLoaded(label) && !jobRunsCoordinator(label)) return true;
    }
    return false;
}

bool AgentBridgeServiceManager::loadedJobNamesAnotherApp(AgentEngine engine, const std::string& executable) const {
    std::optional<std::string> print;
    try {
        print = launchdJobPrint_(engineServiceLabel(engine));
    } catch (const std::exception&) {
        return false;
    }
    if (!print) return false;
    const std::optional<std::vector<std::string>> arguments = LaunchdProgramArguments::loaded(*print);
    return arguments && arguments->size() == 3 && (*arguments)[1] == "--exec-agent" &&
           (*arguments)[2] == BridgeExecAgent::supervisor(credentialEngine(engine)).name && (*arguments)[0] != executable;
}

std::set<AgentEngine> AgentBridgeServiceManager::relaunchLegacyEngines(const std::set<AgentEngine>& idle,
                                                                      const std::set<AgentEngine>& busy) {
    // 1.
    const AgentBridgeAdoptionScope scope(*this);
    // 2. Only an installed app can name itself in a job that must outlive it.
    if (!execAgentExecutable_) return {};
    if (!isInstalledLocation(*execAgentExecutable_)) {
        if (!state_.loggedTransientAppSkip) {
            state_.loggedTransientAppSkip = true;
            log_.info("bridge migration skipped: Lumorra runs from a translocated or disk-image location");
        }
        return {};
    }
    const std::string executable = execAgentExecutable_->string();

    // 3. One instant for the whole pass, so every retry time it sets is the same.
    const std::set<AgentEngine> managed = readManagedEngines();
    const core::ContinuousPoint now = clock_->continuous();
    std::set<AgentEngine> started;
    std::exception_ptr firstFailure;
    for (const AgentEngine engine : sortedByRawValue(managed)) {
        if (!idle.contains(engine) && !busy.contains(engine)) continue;
        if (state_.transactions.contains(engine) || !usesSupervisor(engine)) continue;
        if (state_.pendingStoreRestores.contains(engine)) continue;
        if (const auto retry = state_.relaunchRetryAt.find(engine); retry != state_.relaunchRetryAt.end() && retry->second > now) {
            continue;
        }
        try {
            // 4.
            const bool legacyLoaded = credentials_->legacyLauncherLoaded(credentialEngine(engine));
            if (!legacyLoaded && !loadedJobNamesAnotherApp(engine, executable)) continue;
            // 5. A restart is only for a job that serves no one now; an update that waits keeps the job too.
            bool startNow = false;
            bool importFromFile = false;
            if (idle.contains(engine)) {
                const std::optional<AgentBridgeRuntimeUpdateSnapshot> snapshot = runtimeUpdateSnapshot(engine);
                startNow = !snapshot || snapshot->target == snapshot->running;
            }
            if (!startNow && legacyLoaded) {
                importFromFile = true;
            } else if (!startNow) {
                const std::string label = engineServiceLabel(engine);
                if (const std::optional<std::string> print = launchdJobPrint_(label)) {
                    startNow = std::holds_alternative<LaunchdJobPid::NotRunning>(
                        LaunchdJobPid::fromPrint(*print, userID_, label).state);
                }
            }
            if (startNow) {
                if (startEngineServiceIfPaired(engine, true, false)) started.insert(engine);
            } else {
                stageExecAgentLaunchAgent(engine, importFromFile);
            }
            // 6.
            state_.relaunchRetryAt.erase(engine);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (isMissingCredential(failure)) continue;
            state_.relaunchRetryAt[engine] = now + kRelaunchRetryDelay;
            if (!firstFailure) firstFailure = failure;
        }
    }
    // 7.
    if (firstFailure) std::rethrow_exception(firstFailure);
    return started;
}

}  // namespace lumorra::mackit
