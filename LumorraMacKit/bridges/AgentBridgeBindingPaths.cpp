/*
 * Builds the path of an engine's disconnect marker under .lumorra in the home directory; it only
 * names the file and does not touch it.
 */
#include "LumorraMacKit/bridges/AgentBridgeBindingPaths.h"

namespace lumorra::mackit {

std::filesystem::path AgentBridgeBindingPaths::disconnectMarker(const std::filesystem::path& homeDirectory,
                                                                AgentEngine engine) {
    std::string name(fileStem(engine));
    name.append("-explicitly-disconnected");
    return homeDirectory / ".lumorra" / name;
}

}  // namespace lumorra::mackit
