#pragma once

#include "LumorraMacKit/bridgeservice/AgentBridgeServiceManager.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::mackit::testing {

// Options for a manager over `layout` that touches no jobs: every launchctl call succeeds, no storage key is
// made and the adoption secret is fixed. For tests of the configuration files and credentials.
inline AgentBridgeServiceManager::Options quietManagerOptions(const AgentBridgeServiceLayout& layout,
                                                              std::shared_ptr<BridgeCredentialSecrets> credentials,
                                                              core::FileSystem* fileSystem = nullptr) {
    AgentBridgeServiceManager::Options options;
    options.layout = layout;
    options.fileSystem = fileSystem;
    options.credentials = std::move(credentials);
    options.launchctl = [](const std::vector<std::string>&) { return AgentBridgeCommandResult{0}; };
    options.ensureE2EStorageKey = [] {};
    options.adoptionSecret = [](bool) { return std::optional<std::string>(std::string(64, 'a')); };
    return options;
}

}  // namespace lumorra::mackit::testing
