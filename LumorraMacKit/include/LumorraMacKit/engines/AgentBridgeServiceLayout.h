#pragma once

#include "LumorraMacKit/engines/AgentEngine.h"

#include "LumorraPlatform/app/MainBundle.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <filesystem>
#include <optional>

namespace lumorra::mackit {

// The three roots of the bridge service manager's files.
struct AgentBridgeServiceLayout {
    std::filesystem::path homeDirectory;
    std::filesystem::path applicationSupportDirectory;
    // The bridge runtime the app bundle carries.
    std::filesystem::path bundledRuntime;

    // The user's home and Application Support folders, and the runtime of the bundle (a path that does
    // not exist outside a bundle, so that installing a runtime finds none).
    static AgentBridgeServiceLayout standard(const platform::PlatformPaths& paths, const platform::MainBundle& bundle);
    // "<bundle>/Contents/Resources/AgentBridgeRuntime"; none outside a bundle.
    static std::optional<std::filesystem::path> bundleRuntime(const platform::MainBundle& bundle);

    // The manager's private folder: <Application Support>/Lumorra/AgentBridge.
    std::filesystem::path root() const;
    // "<home>/.lumorra/<stem>-bridge.json".
    std::filesystem::path config(AgentEngine engine) const;
    // "<home>/Library/LaunchAgents/<legacy label>.plist", whoever owns the supervisor jobs.
    std::filesystem::path legacyLaunchAgent(AgentEngine engine) const;
    // "<list>.lumorra-disabled": where a list is set aside so that launchd no longer loads it.
    static std::filesystem::path disabledCopy(const std::filesystem::path& list);
    // "<list>.lumorra-signed-out": where a sign-out sets a supervisor list aside until the next sign-in.
    static std::filesystem::path signedOutCopy(const std::filesystem::path& list);

    bool operator==(const AgentBridgeServiceLayout&) const = default;
};

}  // namespace lumorra::mackit
