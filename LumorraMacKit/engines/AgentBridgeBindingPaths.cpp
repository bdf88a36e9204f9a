/*
 * Builds the paths of per-engine marker files under .lumorra in a given home directory; it only
 * composes names and does not touch the disk.
 */
#include "LumorraMacKit/engines/AgentBridgeBindingPaths.h"

namespace lumorra::mackit {

namespace {

// The suffix is joined directly to the engine's file stem, so it brings its own hyphen: a stem "x"
// gives .lumorra/x-signed-out.
std::filesystem::path marker(const std::filesystem::path& homeDirectory, AgentEngine engine, std::string_view suffix) {
    std::string name(fileStem(engine));
    name.append(suffix);
    return homeDirectory / ".lumorra" / name;
}

}  // namespace

std::filesystem::path AgentBridgeBindingPaths::disconnectMarker(const std::filesystem::path& homeDirectory,
                                                                AgentEngine engine) {
    return marker(homeDirectory, engine, "-explicitly-disconnected");
}

std::filesystem::path AgentBridgeBindingPaths::signedOutMarker(const std::filesystem::path& homeDirectory,
                                                               AgentEngine engine) {
    return marker(homeDirectory, engine, "-signed-out");
}

}  // namespace lumorra::mackit
