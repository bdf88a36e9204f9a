#include "LumorraMacKit/engines/AgentBridgeServiceLayout.h"

#include "LumorraMacKit/engines/AgentBridgeFileLayout.h"

namespace lumorra::mackit {

AgentBridgeServiceLayout AgentBridgeServiceLayout::standard(const platform::PlatformPaths& paths,
                                                            const platform::MainBundle& bundle) {
    return {paths.home(), paths.applicationSupport(),
            bundleRuntime(bundle).value_or(std::filesystem::path("/nonexistent/AgentBridgeRuntime"))};
}

std::optional<std::filesystem::path> AgentBridgeServiceLayout::bundleRuntime(const platform::MainBundle& bundle) {
    const auto path = bundle.bundlePath();
    if (!path) return std::nullopt;
    return *path / "Contents" / "Resources" / "AgentBridgeRuntime";
}

std::filesystem::path AgentBridgeServiceLayout::root() const {
    return applicationSupportDirectory / "Lumorra" / "AgentBridge";
}

std::filesystem::path AgentBridgeServiceLayout::config(AgentEngine engine) const {
    return AgentBridgeFileLayout{homeDirectory}.configURL(engine);
}

std::filesystem::path AgentBridgeServiceLayout::legacyLaunchAgent(AgentEngine engine) const {
    return AgentBridgeFileLayout{homeDirectory}.launcherURL(engine);
}

std::filesystem::path AgentBridgeServiceLayout::disabledCopy(const std::filesystem::path& list) {
    return std::filesystem::path(list.string() + ".lumorra-disabled");
}

std::filesystem::path AgentBridgeServiceLayout::signedOutCopy(const std::filesystem::path& list) {
    return std::filesystem::path(list.string() + ".lumorra-signed-out");
}

}  // namespace lumorra::mackit
