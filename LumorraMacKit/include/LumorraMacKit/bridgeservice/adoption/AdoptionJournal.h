#pragma once

#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/engines/BridgeCredential.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeLaunchdServiceIdentity.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceTransaction.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumorra::mackit {

// One file an automatic adoption changes: its content before, then every content the adoption wrote.
struct AdoptionFile {
    // The file did not exist when it was first recorded (then `values` holds only written contents).
    bool absent = false;
    std::vector<std::vector<std::uint8_t>> values;

    bool operator==(const AdoptionFile&) const = default;

    // {"absent", "values"}, the contents as standard base64; both keys required on read, anything else
    // fails with core::JsonReadError.
    nlohmann::json toJson() const;
    static AdoptionFile fromJson(const nlohmann::json& json);
};

// The pending automatic adoptions of legacy bridge jobs, one journal per computer and user: what they
// changed and how far each got, so that a crash is finished or undone afterwards.
struct AdoptionJournal {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    // This computer's device id at creation.
    std::string computer;
    // An upper-case UUID made with the journal.
    std::string generation;
    std::map<AgentEngine, AgentBridgeServiceTransaction> transactions;
    // By absolute path.
    std::map<std::string, AdoptionFile> files;
    // The legacy launch agent's property list when the adoption began.
    std::map<AgentEngine, std::vector<std::uint8_t>> legacy;
    std::set<AgentEngine> legacyWasDisabled;
    // The credential before the adoption first, then every credential it wrote.
    std::map<AgentEngine, std::vector<BridgeCredential>> credentials;
    std::set<AgentEngine> committing;
    std::set<AgentEngine> started;
    std::set<AgentEngine> rollingBack;
    // Every identity the adoption saw loaded or bootstrapped, by label.
    std::map<std::string, std::vector<AgentBridgeLaunchdServiceIdentity>> jobs;

    bool operator==(const AdoptionJournal&) const = default;

    // Keys named as the fields, engines by raw name, bytes as standard base64, sets as arrays. On read
    // every key is required; a wrong type, an unknown engine or bad base64 fails with core::JsonReadError.
    nlohmann::json toJson() const;
    static AdoptionJournal fromJson(const nlohmann::json& json);

    // The shape every journal has: some transaction, all of claude, codex or cursor, a legacy list for
    // exactly those engines, no engine both committing and rolling back, and every decided engine
    // started and every started one in a transaction.
    bool holdsInvariants() const;
    // What a journal read back must be to be acted on: this version, made on this computer (a known,
    // non-empty device id), a UUID generation, the invariants, and transactions that name only the
    // supervised engines and the debug build's owners, each with a legacy list the official earlier
    // installation wrote (for `homeDirectory`).
    bool isAcceptable(const std::optional<std::string>& thisComputerDeviceId,
                      const std::filesystem::path& homeDirectory) const;
};

}  // namespace lumorra::mackit
