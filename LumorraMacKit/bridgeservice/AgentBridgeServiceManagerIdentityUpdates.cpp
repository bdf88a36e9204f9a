// Moving the managed engines' configurations onto a new account device id, without letting a
// configuration of another computer or account be taken over.
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/bridgeservice/BridgeBusToken.h"

#include "LumorraCore/json/StrictJson.h"
#include "LumorraCore/text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void invalidLocalConfig() { throw AgentBridgeServiceError(AgentBridgeServiceError::Case::invalidLocalConfig); }

}  // namespace

std::vector<AgentBridgeServiceManager::ManagedIdentityUpdate> AgentBridgeServiceManager::managedAccountDeviceIdUpdates(
    const std::set<AgentEngine>& engines, const std::string& accountDeviceId,
    const std::optional<std::string>& accountIdentifier, const std::optional<std::string>& keychainPreviousAccountDeviceId) {
    // 1. Checked before any file is read.
    const std::string_view target = accountDeviceId;
    if (target.empty() || core::trimmedWhiteSpaceByCodePoint(target) != target) invalidLocalConfig();

    std::vector<ManagedIdentityUpdate> updates;
    std::set<std::string> bridgeIds;
    // 2.
    for (const AgentEngine engine : sortedByRawValue(engines)) {
        // 3. A managed engine must have a configuration to move.
        const fs::path url = layout_.config(engine);
        const std::optional<std::vector<std::uint8_t>> original = readOptionalRegularFile(url, configReadLimit);
        if (!original) invalidLocalConfig();
        std::optional<nlohmann::json> config = core::parseStrictJsonObject(*original);
        if (!config) invalidLocalConfig();

        // 4. Two engines on one bridge would be one bridge moved twice.
        if (const auto bridge = config->find("bridgeId"); bridge != config->end() && bridge->is_string()) {
            const std::string& id = bridge->get_ref<const std::string&>();
            if (!id.empty() && !bridgeIds.insert(id).second) invalidLocalConfig();
        }

        // 5.
        const auto current = config->find("accountDeviceId");
        if (current != config->end()) {
            if (!current->is_string()) invalidLocalConfig();
            const std::string& id = current->get_ref<const std::string&>();
            const std::string_view trimmed = core::trimmedWhiteSpaceByCodePoint(id);
            if (!trimmed.empty()) {
                if (trimmed != id) invalidLocalConfig();
                if (id == target) continue;
                // Another computer's id: only the engine's own credential can prove the move.
                const std::optional<std::string> token = credentialToken(engine, *config);
                if (!token || !accountIdentifier) invalidLocalConfig();
                const std::optional<std::string> owner = busTokenAccountIdentifier(*token);
                if (!owner || !accountIdentifiersMatch(*owner, *accountIdentifier)) invalidLocalConfig();
                const bool boundToTarget = busTokenTargetDeviceId(*token) == target;
                const bool idChanged = keychainPreviousAccountDeviceId && !keychainPreviousAccountDeviceId->empty() &&
                                       *keychainPreviousAccountDeviceId != target && id == *keychainPreviousAccountDeviceId;
                if (!boundToTarget && !(idChanged && busTokenIsAccountOnly(*token))) invalidLocalConfig();
            }
        }

        // 6. Every other key stays as it was.
        (*config)["accountDeviceId"] = accountDeviceId;
        updates.push_back({url, *original, BridgeCredentialFileIO::encode(*config)});
    }
    return updates;
}

void AgentBridgeServiceManager::applyManagedAccountDeviceIdUpdates(const std::vector<ManagedIdentityUpdate>& updates) {
    for (std::size_t next = 0; next < updates.size(); ++next) {
        try {
            writePrivateData(updates[next].updated, updates[next].url);
        } catch (...) {
            // Either all stay applied or none: the written ones go back, and so does the failed one when
            // its new bytes reached the file before the failure (a failed mode change or flush after the
            // rename).
            std::optional<std::vector<std::uint8_t>> now;
            try {
                now = readOptionalRegularFile(updates[next].url, configReadLimit);
            } catch (...) {
                // Unreadable differs from the original, so the original is written back.
            }
            if (now != updates[next].original) {
                try {
                    writePrivateData(updates[next].original, updates[next].url);
                } catch (...) {
                    // Best effort: a failed put-back must not hide the update's own failure.
                }
            }
            for (std::size_t written = next; written-- > 0;) {
                try {
                    writePrivateData(updates[written].original, updates[written].url);
                } catch (...) {
                    // Best effort: a failed put-back must not hide the update's own failure.
                }
            }
            throw;
        }
    }
}

}  // namespace lumorra::mackit
