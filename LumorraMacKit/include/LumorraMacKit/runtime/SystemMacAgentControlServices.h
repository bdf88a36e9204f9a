#pragma once

#include "LumorraMacKit/runtime/MacAgentControlServices.h"
#include "LumorraRemoteProtocol/text/LumorraLocale.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumorra::core {
class Runtime;
}
namespace lumorra::platform {
class CoverWindowServer;
class InputEventSink;
class WindowServer;
}  // namespace lumorra::platform
namespace lumorra::host {
class HostDiagLog;
}

namespace lumorra::mackit {

// Agent and app control over this machine's own services: the X display's capture, marked XTest input,
// XInput2 listening, covers and keyboard-grab probe, AT-SPI for app control, and a socket that admits
// only this user's processes running one of the allowed executables.
class SystemMacAgentControlServices final : public MacAgentControlServices {
public:
    struct Parts {
        core::Runtime* runtime = nullptr;
        std::string display;  // the X display's name
        std::shared_ptr<platform::WindowServer> windowServer;
        std::shared_ptr<platform::InputEventSink> inputSink;
        std::shared_ptr<platform::CoverWindowServer> covers;
        protocol::LumorraLanguageSources languages;
        std::optional<std::string> ownBundleID;
        std::shared_ptr<host::HostDiagLog> diag;
        // The programs that stand in for the signed app and its Node runtime.
        std::vector<std::filesystem::path> allowedExecutables;
    };

    // The bundle's main executable and the Node of its bridge runtime; none outside a bundle, so then no
    // process is admitted.
    static std::vector<std::filesystem::path> allowedExecutables(const std::optional<std::filesystem::path>& bundle);

    explicit SystemMacAgentControlServices(Parts parts);

    std::shared_ptr<MacAgentControlCoordinating> makeAgentCoordinator(MacAgentControlDependencies dependencies,
                                                                      core::Duration tickInterval,
                                                                      core::Duration reportInterval) override;
    std::shared_ptr<MacAppControlCoordinating> makeAppCoordinator() override;
    // Linux has no code requirement to evaluate: the allowed executables stand in for `requirement`.
    std::unique_ptr<MacAgentControlServer> makeServer(std::filesystem::path path, std::string requirement,
                                                      MacAgentControlFrameHandler handler) override;

private:
    Parts parts_;
};

}  // namespace lumorra::mackit
