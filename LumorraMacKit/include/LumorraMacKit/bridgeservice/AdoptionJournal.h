#pragma once

#include "LumorraMacKit/bridges/AgentEngine.h"
#include "LumorraMacKit/bridges/BridgeCredential.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeLaunchdServiceIdentity.h"
#include "LumorraMacKit/bridgeservice/AgentBridgeServiceTransaction.h"

#include <cstdint>
#include <map>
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
};

// The pending automatic adoptions of legacy bridge jobs, one journal per computer and user: what they
// changed and how far each got, so that a crash is finished or undone afterwards.
struct AdoptionJournal {
    std::int64_t version = 1;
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
};

}  // namespace lumorra::mackit
