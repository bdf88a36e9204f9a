// Runtime updates: which runtime version the bundle carries against the one an engine's job runs.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/bridges/BridgeExecAgent.h"

#include "LumorraCore/files/OwnerOnlyFiles.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

// As much as the copies' own manifests may hold.
constexpr std::size_t kManifestLimit = 16u << 20;

// Only the "files" of a manifest matter here; the id is always the digest of the exact bytes.
bool listsFiles(std::span<const std::uint8_t> bytes) {
    const nlohmann::json json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return false;
    const auto files = json.find("files");
    if (files == json.end() || !files->is_object() || files->empty()) return false;
    for (const auto& [path, digest] : files->items()) {
        if (!digest.is_string()) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> AgentBridgeServiceManager::updateManifestVersionID(const fs::path& folder) const noexcept {
    try {
        const std::optional<std::vector<std::uint8_t>> bytes =
            core::readRegularFile(folder / "manifest.json", kManifestLimit, *fileSystem_);
        if (!bytes || !listsFiles(*bytes)) return std::nullopt;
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

}  // namespace lumorra::mackit
