// ~/.lumorra/cc-identity.json, which the claude bridge reads: its live form and the tombstone a
// disconnect leaves.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/InternetDateTime.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

namespace fs = std::filesystem;

std::optional<AgentBridgeServiceManager::ClaudeIdentity> AgentBridgeServiceManager::ClaudeIdentity::decoded(
    std::span<const std::uint8_t> bytes) {
    const std::optional<nlohmann::json> object = core::parseStrictJsonObject(bytes);
    if (!object) return std::nullopt;
    const auto clearedAt = object->find("clearedAt");
    // A null "clearedAt" is as good as none; any other non-text makes the record unreadable.
    if (clearedAt == object->end() || clearedAt->is_null()) return ClaudeIdentity{};
    if (!clearedAt->is_string()) return std::nullopt;
    return ClaudeIdentity{clearedAt->get<std::string>()};
}

fs::path AgentBridgeServiceManager::claudeIdentityFile() const {
    return layout_.homeDirectory / ".lumorra" / "cc-identity.json";
}

void AgentBridgeServiceManager::writeClaudeIdentity(const std::string& bridgeId, const std::optional<std::string>& token) {
    nlohmann::json identity{{"bridgeId", bridgeId}};
    if (token) identity["token"] = *token;
    writePrivateData(BridgeCredentialFileIO::encode(identity), claudeIdentityFile());
}

void AgentBridgeServiceManager::tombstoneClaudeIdentity() {
    // Restoring "no credential" deletes the stored one under the store's lock.
    credentials_->restore(std::nullopt, credentialEngine(AgentEngine::claude));
    const nlohmann::json tombstone{{"bridgeId", ""}, {"clearedAt", core::formatInternetDateTime(clock_->wall())}};
    writePrivateData(BridgeCredentialFileIO::encode(tombstone), claudeIdentityFile());
}

}  // namespace lumorra::mackit
