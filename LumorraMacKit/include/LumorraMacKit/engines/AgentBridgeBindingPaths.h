#pragma once

#include "LumorraMacKit/engines/AgentEngine.h"

#include <filesystem>

namespace lumorra::mackit {

struct AgentBridgeBindingPaths {
    // "<home>/.lumorra/<stem>-explicitly-disconnected": present while the user has disconnected the
    // engine on purpose, so nothing starts its bridge again.
    static std::filesystem::path disconnectMarker(const std::filesystem::path& homeDirectory, AgentEngine engine);
    // "<home>/.lumorra/<stem>-signed-out": present while the engine's account is signed out.
    static std::filesystem::path signedOutMarker(const std::filesystem::path& homeDirectory, AgentEngine engine);
};

}  // namespace lumorra::mackit
