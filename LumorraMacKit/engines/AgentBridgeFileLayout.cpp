#include "LumorraMacKit/engines/AgentBridgeFileLayout.h"

namespace lumorra::mackit {

std::filesystem::path AgentBridgeFileLayout::configURL(AgentEngine engine) const {
    // The credential store keys the same file.
    return homeDirectory / credentialEngine(engine).configRelativePath;
}

std::filesystem::path AgentBridgeFileLayout::launcherURL(AgentEngine engine) const {
    return homeDirectory / "Library" / "LaunchAgents" / (legacyServiceLabel(engine) + ".plist");
}

}  // namespace lumorra::mackit
