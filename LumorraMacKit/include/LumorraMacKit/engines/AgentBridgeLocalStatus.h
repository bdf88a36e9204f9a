#pragma once

#include <optional>
#include <string>

namespace lumorra::mackit {

// What this computer's own files and credential store show of one engine's bridge.
struct AgentBridgeLocalStatus {
    // Present, and either unusable or naming a bridge that no explicit disconnect blocks.
    bool configExists = false;
    // The bridge supervisor manages the engine, or its legacy launch agent file exists.
    bool launcherExists = false;
    bool configReadable = false;
    std::optional<std::string> bridgeId;
    bool explicitlyDisconnected = false;
    // The supervisor manages it or its legacy launcher is one of the system's own; false whenever a
    // readable config yields no bridge identity.
    bool lifecycleOwned = false;
    // The config or the credential's token names another device; only with a bridge identity.
    bool credentialDeviceMismatch = false;

    bool operator==(const AgentBridgeLocalStatus&) const = default;
};

}  // namespace lumorra::mackit
