#include "LumorraMacKit/bridgeservice/adoption/AdoptionJournal.h"

#include "LumorraMacKit/bridgeservice/AgentBridgeLegacyProvenance.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/text/Base64.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumorra::mackit {

namespace {

using Bytes = std::vector<std::uint8_t>;
using core::JsonReader;

Bytes bytesOf(const JsonReader& reader) {
    std::optional<Bytes> bytes = core::base64Decode(reader.read<std::string>());
    if (!bytes) throw core::JsonReadError(core::JsonReadFault::dataCorrupted, reader.codingPath(), "not base64");
    return std::move(*bytes);
}

// An object key that names an engine.
AgentEngine engineNamed(const std::string& name, const JsonReader& member) {
    const std::optional<AgentEngine> engine = agentEngineFromRawValue(name);
    if (!engine) {
        throw core::JsonReadError(core::JsonReadFault::dataCorrupted, member.codingPath(), "not an agent engine: " + name);
    }
    return *engine;
}

nlohmann::json engineSet(const std::set<AgentEngine>& engines) {
    nlohmann::json array = nlohmann::json::array();
    for (const AgentEngine engine : engines) array.push_back(agentEngineToJson(engine));
    return array;
}

std::set<AgentEngine> engineSetOf(const JsonReader& reader) {
    std::set<AgentEngine> engines;
    for (const JsonReader& name : reader.elements()) engines.insert(agentEngineFromJson(name.value()));
    return engines;
}

bool supervised(AgentEngine engine) {
    const auto& engines = AgentBridgeServiceManager::supervisedEngines;
    return std::find(engines.begin(), engines.end(), engine) != engines.end();
}

}  // namespace

nlohmann::json AdoptionFile::toJson() const {
    nlohmann::json contents = nlohmann::json::array();
    for (const Bytes& value : values) contents.push_back(core::base64Encode(value));
    return {{"absent", absent}, {"values", std::move(contents)}};
}

AdoptionFile AdoptionFile::fromJson(const nlohmann::json& json) {
    const JsonReader reader = JsonReader(json).object();
    AdoptionFile file;
    file.absent = reader.required<bool>("absent");
    for (const JsonReader& value : reader.field("values").elements()) file.values.push_back(bytesOf(value));
    return file;
}

nlohmann::json AdoptionJournal::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["version"] = version;
    json["computer"] = computer;
    json["generation"] = generation;
    nlohmann::json& transactionsJson = json["transactions"] = nlohmann::json::object();
    for (const auto& [engine, transaction] : transactions) transactionsJson[std::string(rawValue(engine))] = transaction.toJson();
    nlohmann::json& filesJson = json["files"] = nlohmann::json::object();
    for (const auto& [path, file] : files) filesJson[path] = file.toJson();
    nlohmann::json& legacyJson = json["legacy"] = nlohmann::json::object();
    for (const auto& [engine, plist] : legacy) legacyJson[std::string(rawValue(engine))] = core::base64Encode(plist);
    json["legacyWasDisabled"] = engineSet(legacyWasDisabled);
    nlohmann::json& credentialsJson = json["credentials"] = nlohmann::json::object();
    for (const auto& [engine, list] : credentials) {
        nlohmann::json array = nlohmann::json::array();
        for (const BridgeCredential& credential : list) array.push_back(credential.toJson());
        credentialsJson[std::string(rawValue(engine))] = std::move(array);
    }
    json["committing"] = engineSet(committing);
    json["started"] = engineSet(started);
    json["rollingBack"] = engineSet(rollingBack);
    nlohmann::json& jobsJson = json["jobs"] = nlohmann::json::object();
    for (const auto& [label, identities] : jobs) {
        nlohmann::json array = nlohmann::json::array();
        for (const AgentBridgeLaunchdServiceIdentity& identity : identities) array.push_back(identity.toJson());
        jobsJson[label] = std::move(array);
    }
    return json;
}

AdoptionJournal AdoptionJournal::fromJson(const nlohmann::json& json) {
    const JsonReader reader = JsonReader(json).object();
    AdoptionJournal journal;
    journal.version = reader.required<std::int64_t>("version");
    journal.computer = reader.required<std::string>("computer");
    journal.generation = reader.required<std::string>("generation");
    for (const auto& [name, member] : reader.field("transactions").members()) {
        journal.transactions[engineNamed(name, member)] = AgentBridgeServiceTransaction::fromJson(member.value());
    }
    for (const auto& [path, member] : reader.field("files").members()) {
        journal.files[path] = AdoptionFile::fromJson(member.value());
    }
    for (const auto& [name, member] : reader.field("legacy").members()) {
        journal.legacy[engineNamed(name, member)] = bytesOf(member);
    }
    journal.legacyWasDisabled = engineSetOf(reader.field("legacyWasDisabled"));
    for (const auto& [name, member] : reader.field("credentials").members()) {
        std::vector<BridgeCredential>& list = journal.credentials[engineNamed(name, member)];
        for (const JsonReader& credential : member.elements()) list.push_back(BridgeCredential::fromJson(credential.value()));
    }
    journal.committing = engineSetOf(reader.field("committing"));
    journal.started = engineSetOf(reader.field("started"));
    journal.rollingBack = engineSetOf(reader.field("rollingBack"));
    for (const auto& [label, member] : reader.field("jobs").members()) {
        std::vector<AgentBridgeLaunchdServiceIdentity>& list = journal.jobs[label];
        for (const JsonReader& identity : member.elements()) {
            list.push_back(AgentBridgeLaunchdServiceIdentity::fromJson(identity.value()));
        }
    }
    return journal;
}

bool AdoptionJournal::holdsInvariants() const {
    if (transactions.empty()) return false;
    for (const auto& entry : transactions) {
        if (!supervised(entry.first) || !legacy.contains(entry.first)) return false;
    }
    if (legacy.size() != transactions.size()) return false;
    for (const AgentEngine engine : committing) {
        if (rollingBack.contains(engine) || !started.contains(engine)) return false;
    }
    for (const AgentEngine engine : rollingBack) {
        if (!started.contains(engine)) return false;
    }
    for (const AgentEngine engine : started) {
        if (!transactions.contains(engine)) return false;
    }
    return true;
}

bool AdoptionJournal::isAcceptable(const std::optional<std::string>& thisComputerDeviceId,
                                   const std::filesystem::path& homeDirectory) const {
    if (version != currentVersion) return false;
    if (!thisComputerDeviceId || *thisComputerDeviceId != computer || computer.empty()) return false;
    if (!core::Uuid::fromText(generation)) return false;
    if (!holdsInvariants()) return false;
    const std::string debugCoordinator(AgentBridgeServiceManager::debugServiceLabel);
    for (const auto& [engine, transaction] : transactions) {
        if (!std::all_of(transaction.previousEngines.begin(), transaction.previousEngines.end(), supervised)) return false;
        if (transaction.previousEngineOwner &&
            *transaction.previousEngineOwner != AgentBridgeServiceManager::engineServiceLabel(engine, debugCoordinator)) {
            return false;
        }
        if (transaction.previousManagedServiceOwner && transaction.previousManagedServiceOwner->label != debugCoordinator) {
            return false;
        }
        // holdsInvariants made sure it is there.
        if (!AgentBridgeLegacyProvenance::isOfficial(legacy.at(engine), engine, homeDirectory)) return false;
    }
    return true;
}

}  // namespace lumorra::mackit
