#pragma once

#include "LumorraMacKit/engines/AgentEngine.h"

#include <filesystem>

namespace lumorra::mackit {

// Where an engine's bridge files are in the user's home folder.
struct AgentBridgeFileLayout {
    std::filesystem::path homeDirectory;

    // "<home>/.lumorra/<stem>-bridge.json".
    std::filesystem::path configURL(AgentEngine engine) const;
    // "<home>/Library/LaunchAgents/<legacy label>.plist".
    std::filesystem::path launcherURL(AgentEngine engine) const;

    bool operator==(const AgentBridgeFileLayout&) const = default;
};

}  // namespace lumorra::mackit
