// Disconnect, sign-out and sign-in: a supervised engine taken out of service, parked for an account and
// brought back. A later start-up learns what happened from the markers in ~/.lumorra and from the
// set-aside copies of the engine's supervisor list.
#include "LumorraMacKit/bridgeservice/AgentBridgeAdoptionScope.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include "LumorraCore/files/FileError.h"
#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/InternetDateTime.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

// A signed-out marker holds an account identifier and a line feed; anything larger is not ours.
constexpr std::size_t signedOutMarkerLimit = 1'024;

}  // namespace

void AgentBridgeServiceManager::writeDisconnectMarker(AgentEngine engine) {
    writePrivateData(core::asBytes(core::formatInternetDateTime(clock_->wall()) + "\n"),
                     AgentBridgeBindingPaths::disconnectMarker(layout_.homeDirectory, engine));
}

void AgentBridgeServiceManager::clearCredential(AgentEngine engine) {
    // Restoring "no credential" deletes the stored one under the store's lock.
    credentials_->restore(std::nullopt, credentialEngine(engine));
    const fs::path url = layout_.config(engine);
    const std::optional<std::vector<std::uint8_t>> bytes = readOptionalRegularFile(url, configReadLimit);
    if (!bytes) return;
    std::optional<nlohmann::json> config = core::parseStrictJsonObject(*bytes);
    if (!config) throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidLocalConfig);
    for (const char* key : {"token", "bridgeId", "accountIdentifier"}) config->erase(key);
    writePrivateData(BridgeCredentialFileIO::encode(*config), url);
}

void AgentBridgeServiceManager::disconnect(AgentEngine engine) {
    // 1.
    const AgentBridgeAdoptionScope scope(*this);
    validateAdoptionOwnership(true);
    // 2. A journaled adoption of the engine is undone before the engine goes.
    if (state_.adoptionJournal && state_.adoptionJournal->transactions.contains(engine)) rollback(engine);
    // 3.
    if (!ownsLifecycle(engine)) throw AgentBridgeServiceError(AgentBridgeServiceError::Case::lifecycleNotOwned);
    // 4.
    state_.transactions.erase(engine);
    std::erase(state_.automaticAdoptions, engine);
    // 5.-7.
    writeDisconnectMarker(engine);
    if (engine == AgentEngine::claude) tombstoneClaudeIdentity();
    std::set<AgentEngine> engines = readManagedEngines();
    engines.erase(engine);
    writeManagedEngines(engines);
    // 8. The remaining engines cannot stay under an old single supervisor.
    if (hasLoadedLegacySupervisor()) {
        installRuntime();
        prepareIndependentTopology(engines);
    }
    // 9.-12.
    stopEngineService(engine);
    clearCredential(engine);
    state_.pendingStoreRestores.erase(engine);
    disableOfficialLegacyService(engine);
    // 13.
    const fs::path list = DesktopBridgeJobs::plist(engineServiceLabel(engine), layout_.homeDirectory);
    if (isPresent(list)) moveToDisabledCopy(list);
}

std::set<AgentEngine> AgentBridgeServiceManager::suspendForSignOut(const std::string& accountIdentifier) {
    const AgentBridgeAdoptionScope scope(*this);
    std::set<AgentEngine> managed = readManagedEngines();
    const std::vector<AgentEngine> visiting = sortedByRawValue(managed);

    std::set<AgentEngine> suspended;
    for (const AgentEngine engine : visiting) {
        // An install in progress, or another account's bridge, keeps running.
        if (state_.transactions.contains(engine) || !configBelongs(engine, accountIdentifier)) continue;
        writePrivateData(core::asBytes(accountIdentifier + "\n"), signedOutMarker(engine));
        managed.erase(engine);
        writeManagedEngines(managed);
        stopEngineService(engine);
        const fs::path list = DesktopBridgeJobs::plist(engineServiceLabel(engine), layout_.homeDirectory);
        if (isPresent(list)) moveToSetAsideCopy(list, AgentBridgeServiceLayout::signedOutCopy(list));
        suspended.insert(engine);
    }
    return suspended;
}

std::set<AgentEngine> AgentBridgeServiceManager::resumeAfterSignIn(const std::string& accountIdentifier) {
    // 1. Any doubt about a marker leaves its engine parked.
    auto namesAccount = [&](AgentEngine engine) {
        try {
            const auto bytes = BridgeCredentialFileIO::readRegularFile(signedOutMarker(engine), *fileSystem_);
            if (!bytes || bytes->size() > signedOutMarkerLimit || !core::isValidUtf8(*bytes)) return false;
            const std::string text(bytes->begin(), bytes->end());
            const std::string_view account = core::trimmedWhiteSpaceByGrapheme(text);
            return !account.empty() && accountIdentifiersMatch(account, accountIdentifier);
        } catch (...) {
            return false;
        }
    };
    std::vector<AgentEngine> candidates;
    for (const AgentEngine engine : supervisedEngines) {
        if (namesAccount(engine)) candidates.push_back(engine);
    }
    // 2.
    if (candidates.empty()) return {};

    // 3.-4.
    const AgentBridgeAdoptionScope scope(*this, AgentBridgeAdoptionScope::Recovery::skip);
    std::set<AgentEngine> managed = readManagedEngines();
    std::set<AgentEngine> resumed;
    for (const AgentEngine engine : candidates) {
        const fs::path list = DesktopBridgeJobs::plist(engineServiceLabel(engine), layout_.homeDirectory);
        const fs::path copy = AgentBridgeServiceLayout::signedOutCopy(list);
        // A live list written since the sign-out wins over the parked one, also when it appears meanwhile.
        if (isPresent(copy) && !isPresent(list)) {
            const int moved = fileSystem_->rename(copy, list, core::RenameMode::noReplace);
            if (moved != 0 && moved != -EEXIST) throw core::FileError::fromErrno(-moved, copy);
        }
        managed.insert(engine);
        writeManagedEngines(managed);
        resumed.insert(engine);
    }
    // 5. The markers stay until confirmResumed sees the jobs run.
    return resumed;
}

AgentBridgeServiceManaging::ResumeConfirmation AgentBridgeServiceManager::confirmResumed(
    const std::set<AgentEngine>& engines) noexcept {
    ResumeConfirmation confirmation;
    for (const AgentEngine engine : engines) {
        bool running = false;
        try {
            running = isLoaded(engineServiceLabel(engine));
        } catch (...) {
            // Unknown counts as not running: the engine is reported as failed below.
        }
        if (!running) {
            confirmation.failed.insert(engine);
            continue;
        }
        fileSystem_->unlink(signedOutMarker(engine));
        confirmation.resumed.insert(engine);
    }
    return confirmation;
}

}  // namespace lumorra::mackit
