#pragma once

#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/engines/BridgeCredential.h"
#include "LumorraMacKit/bridgeservice/ManagedServiceOwnerSnapshot.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::mackit {

// What an engine's install changes, as it was before: the snapshot a rollback puts back.
struct AgentBridgeServiceTransaction {
    using Bytes = std::vector<std::uint8_t>;

    // The engine's bridge configuration; none when there was no file.
    std::optional<Bytes> previousConfig;
    // claude's identity file (never for codex and cursor).
    std::optional<Bytes> previousClaudeIdentity;
    std::optional<BridgeCredential> previousCredential;
    // The managed engine set.
    std::set<AgentEngine> previousEngines;
    // The property list of the engine's supervisor job.
    std::optional<Bytes> previousEngineLaunchAgent;
    // The debug owner's label of the engine's job, when one was loaded.
    std::optional<std::string> previousEngineOwner;
    std::optional<ManagedServiceOwnerSnapshot> previousManagedServiceOwner;
    // Whether the engine's legacy job was loaded.
    bool legacyWasLoaded = false;

    bool operator==(const AgentBridgeServiceTransaction&) const = default;

    // Keys named as the fields, an absent one left out; bytes as standard base64, the engines an array of
    // raw names.
    nlohmann::json toJson() const;
    // "previousEngines" and "legacyWasLoaded" required, the others optional (null counts as absent);
    // anything else fails with core::JsonReadError.
    static AgentBridgeServiceTransaction fromJson(const nlohmann::json& json);
};

}  // namespace lumorra::mackit
