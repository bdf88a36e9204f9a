#include "LumorraMacKit/tunnel/TunnelAgentInstallLayout.h"

#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"

#include <string>

namespace lumorra::mackit {

std::filesystem::path TunnelAgentInstallLayout::varniclePrefix() const { return homeDirectory / ".varnicle"; }

std::filesystem::path TunnelAgentInstallLayout::varnicleConfiguration() const {
    return varniclePrefix() / "varnicle.json";
}

std::filesystem::path TunnelAgentInstallLayout::varnicleExecutable() const {
    return varniclePrefix() / "bin" / "varnicle";
}

std::filesystem::path TunnelAgentInstallLayout::pluginFolder() const { return bundledRuntime / "varnicle-plugin"; }

std::filesystem::path TunnelAgentInstallLayout::runtimeManifest() const { return bundledRuntime / "manifest.json"; }

std::filesystem::path TunnelAgentInstallLayout::hermesRoot() const {
    return applicationSupportDirectory / "Lumorra" / "HermesBridge";
}

std::filesystem::path TunnelAgentInstallLayout::hermesConfiguration() const {
    return homeDirectory / ".lumorra" / "hermes-bridge.json";
}

std::filesystem::path TunnelAgentInstallLayout::hermesPropertyList(
    const platform::EnvironmentLookup& environment) const {
    return DesktopBridgeJobs::plist(HermesBridgeLaunchAgent::label, homeDirectory, environment);
}

std::filesystem::path TunnelAgentInstallLayout::cliInstallerScript(const std::filesystem::path& temporaryDirectory,
                                                                   std::string_view uuid) {
    return temporaryDirectory / ("lumorra-varnicle-" + std::string(uuid)) / "install.sh";
}

std::filesystem::path TunnelAgentInstallLayout::provisioningFile(const std::filesystem::path& temporaryDirectory,
                                                                 std::string_view uuid) {
    return temporaryDirectory / ("lumorra-varnicle-provision-" + std::string(uuid) + ".json");
}

}  // namespace lumorra::mackit
