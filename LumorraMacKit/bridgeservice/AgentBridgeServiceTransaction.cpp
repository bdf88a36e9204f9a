#include "LumorraMacKit/bridgeservice/AgentBridgeServiceTransaction.h"

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/text/Base64.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

namespace {

using Bytes = AgentBridgeServiceTransaction::Bytes;

std::optional<Bytes> optionalBytes(const core::JsonReader& reader, std::string_view key) {
    const std::optional<core::JsonReader> member = reader.optionalField(key);
    if (!member) return std::nullopt;
    std::optional<Bytes> bytes = core::base64Decode(member->read<std::string>());
    if (!bytes) throw core::JsonReadError(core::JsonReadFault::dataCorrupted, member->codingPath(), "not base64");
    return bytes;
}

}  // namespace

nlohmann::json AgentBridgeServiceTransaction::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    if (previousConfig) json["previousConfig"] = core::base64Encode(*previousConfig);
    if (previousClaudeIdentity) json["previousClaudeIdentity"] = core::base64Encode(*previousClaudeIdentity);
    if (previousCredential) json["previousCredential"] = previousCredential->toJson();
    nlohmann::json engines = nlohmann::json::array();
    for (const AgentEngine engine : previousEngines) engines.push_back(agentEngineToJson(engine));
    json["previousEngines"] = std::move(engines);
    if (previousEngineLaunchAgent) json["previousEngineLaunchAgent"] = core::base64Encode(*previousEngineLaunchAgent);
    if (previousEngineOwner) json["previousEngineOwner"] = *previousEngineOwner;
    if (previousManagedServiceOwner) json["previousManagedServiceOwner"] = previousManagedServiceOwner->toJson();
    json["legacyWasLoaded"] = legacyWasLoaded;
    return json;
}

AgentBridgeServiceTransaction AgentBridgeServiceTransaction::fromJson(const nlohmann::json& json) {
    const core::JsonReader reader = core::JsonReader(json).object();
    AgentBridgeServiceTransaction transaction;
    transaction.previousConfig = optionalBytes(reader, "previousConfig");
    transaction.previousClaudeIdentity = optionalBytes(reader, "previousClaudeIdentity");
    if (const auto credential = reader.optionalField("previousCredential")) {
        transaction.previousCredential = BridgeCredential::fromJson(credential->value());
    }
    for (const core::JsonReader& name : reader.field("previousEngines").elements()) {
        transaction.previousEngines.insert(agentEngineFromJson(name.value()));
    }
    transaction.previousEngineLaunchAgent = optionalBytes(reader, "previousEngineLaunchAgent");
    transaction.previousEngineOwner = reader.optional<std::string>("previousEngineOwner");
    if (const auto owner = reader.optionalField("previousManagedServiceOwner")) {
        transaction.previousManagedServiceOwner = ManagedServiceOwnerSnapshot::fromJson(owner->value());
    }
    transaction.legacyWasLoaded = reader.required<bool>("legacyWasLoaded");
    return transaction;
}

}  // namespace lumorra::mackit
