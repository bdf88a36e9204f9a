#pragma once

#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <filesystem>
#include <string_view>

namespace lumorra::mackit {

// The three roots every path of a tunnel install derives from: the user's home, the user's Application
// Support folder and the app's bundled bridge runtime (production: its "AgentBridgeRuntime" resources).
struct TunnelAgentInstallLayout {
    std::filesystem::path homeDirectory;
    std::filesystem::path applicationSupportDirectory;
    std::filesystem::path bundledRuntime;

    bool operator==(const TunnelAgentInstallLayout&) const = default;

    std::filesystem::path varniclePrefix() const;         // <home>/.varnicle
    std::filesystem::path varnicleConfiguration() const;  // <home>/.varnicle/varnicle.json
    std::filesystem::path varnicleExecutable() const;     // <home>/.varnicle/bin/varnicle
    std::filesystem::path pluginFolder() const;           // <bundled runtime>/varnicle-plugin
    std::filesystem::path runtimeManifest() const;        // <bundled runtime>/manifest.json
    std::filesystem::path hermesRoot() const;             // <Application Support>/Lumorra/HermesBridge
    std::filesystem::path hermesConfiguration() const;    // <home>/.lumorra/hermes-bridge.json
    // The Hermes job's property list where DesktopBridgeJobs keeps it.
    std::filesystem::path hermesPropertyList(
        const platform::EnvironmentLookup& environment = platform::processEnvironment()) const;

    // <temporary>/lumorra-varnicle-<uuid>/install.sh: the downloaded CLI installer.
    static std::filesystem::path cliInstallerScript(const std::filesystem::path& temporaryDirectory,
                                                    std::string_view uuid);
    // <temporary>/lumorra-varnicle-provision-<uuid>.json.
    static std::filesystem::path provisioningFile(const std::filesystem::path& temporaryDirectory,
                                                  std::string_view uuid);
};

}  // namespace lumorra::mackit
