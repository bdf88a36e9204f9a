// Runtime updates: which runtime version the bundle carries against the one an engine's job runs, and
// moving a job onto the bundle's version in two steps (install the copy, then restart the job from it).
#include "LumorraMacKit/bridgeservice/AgentBridgeAdoptionScope.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeUpdateError.h"
#include "LumorraMacKit/bridgeservice/BridgeBusToken.h"

#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"
#include "LumorraMacKit/engines/BridgeCredentialEngine.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <exception>
#include <system_error>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

// As much as the copies' own manifests may hold.
constexpr std::size_t kManifestLimit = 16u << 20;

[[noreturn]] void unavailable() { throw AgentBridgeUpdateError(AgentBridgeUpdateError::Case::unavailable); }

// What both steps need of the engine and the bundle: no install under way, no disconnect by the user,
// and the bundle still at the version the update was offered for.
void requireUpdatable(const AgentBridgeServiceManager& manager, AgentEngine engine, const std::string& target) {
    if (manager.state().transactions.contains(engine)) unavailable();
    if (manager.isPresent(AgentBridgeBindingPaths::disconnectMarker(manager.layout().homeDirectory, engine))) unavailable();
    if (manager.updateManifestVersionID(manager.layout().bundledRuntime) != target) unavailable();
}

// The engine's credential must be one of `account`. Grok's store never keeps a bridge id, which the
// reusable credential insists on, so for grok the current credential's token is taken as it is.
void requireAccount(AgentBridgeServiceManager& manager, AgentEngine engine, const std::string& account) {
    std::optional<std::string> token;
    if (const auto existing = manager.existingCredential(engine)) {
        token = existing->token;
    } else if (credentialEngine(engine) == BridgeCredentialEngine::grok()) {
        if (const auto current = manager.credentials()->current(BridgeCredentialEngine::grok())) token = current->token;
    }
    if (!token) unavailable();
    const std::optional<std::string> owner = busTokenAccountIdentifier(*token);
    if (!owner || !AgentBridgeServiceManager::accountIdentifiersMatch(*owner, account)) unavailable();
}

}  // namespace

std::optional<std::string> AgentBridgeServiceManager::updateManifestVersionID(const fs::path& folder) const noexcept {
    try {
        const std::optional<std::vector<std::uint8_t>> bytes =
            core::readRegularFile(folder / "manifest.json", kManifestLimit, *fileSystem_);
        if (!bytes || !AgentBridgeRuntimeUpdateSnapshot::Manifest::decoded(*bytes)) return std::nullopt;
        return RuntimeManifest::versionID(*bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AgentBridgeRuntimeUpdateSnapshot> AgentBridgeServiceManager::runtimeUpdateSnapshot(AgentEngine engine) noexcept {
    try {
        // 1.
        const std::optional<std::string> target = updateManifestVersionID(layout_.bundledRuntime);
        if (!target) return std::nullopt;
        // 2.
        const std::string label = usesSupervisor(engine)
                                      ? engineServiceLabel(engine)
                                      : BridgeExecAgent::forEngine(credentialEngine(engine)).label;
        // 3.
        const std::optional<std::string> program = launchdJobProgram_(label);
        if (!program) return std::nullopt;
        // 4.-5. Only a copy's own node has a version: the app's executable before the exec agent took over,
        // or anything outside "versions", has none.
        const fs::path versionFolder = fs::path(*program).parent_path().parent_path();
        if (versionFolder.parent_path().lexically_normal() != (layout_.root() / "versions").lexically_normal()) {
            return std::nullopt;
        }
        if ((versionFolder / "bin" / "node").string() != *program) return std::nullopt;
        // 6.-7. A copy whose manifest is not the one it is named after is no known version.
        const std::optional<std::string> running = updateManifestVersionID(versionFolder);
        if (!running || *running != versionFolder.filename().string()) return std::nullopt;
        // 8.
        return AgentBridgeRuntimeUpdateSnapshot{*target, *running};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void AgentBridgeServiceManager::prepareRuntimeUpdate(AgentEngine engine, const std::string& target,
                                                     const std::string& account) {
    const AgentBridgeAdoptionScope scope(*this);
    // 1.-4.
    requireUpdatable(*this, engine, target);
    requireAccount(*this, engine, account);
    // 5. The running jobs keep their copies, which pruning keeps while they run.
    installRuntime();
    // 6. A bundle replaced meanwhile offers another update; the copy just installed stays.
    if (updateManifestVersionID(layout_.bundledRuntime) != target) unavailable();
}

void AgentBridgeServiceManager::activateRuntimeUpdate(AgentEngine engine, const std::string& target,
                                                      const std::string& account) {
    const AgentBridgeAdoptionScope scope(*this);
    // 1.-3.
    requireUpdatable(*this, engine, target);
    // 4. Prepared, and nothing switched "current" since.
    std::error_code error;
    const fs::path current = fs::canonical(layout_.root() / "current", error);
    if (error || current.filename().string() != target) unavailable();
    // 5.
    requireAccount(*this, engine, account);
    // 6. The job is rewritten from the current copy and restarted.
    if (usesSupervisor(engine)) startEngineService(engine, true, false);
}

}  // namespace lumorra::mackit
