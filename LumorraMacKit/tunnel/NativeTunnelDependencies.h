#pragma once

#include "tunnel/NativeProviderSetupSteps.h"

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/tunnel/HermesProbing.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstalling.h"
#include "LumorraMacKit/tunnel/VarnicleProbing.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::platform {
class MainBundle;
class UserDefaults;
class Workspace;
}  // namespace lumorra::platform

namespace lumorra::mackit {

class HermesBridgeSecretsProbing;
class TunnelAgentInstaller;

// Everything the tunnel methods reach the machine through. Copies share the one installer and the
// probes' one HTTP client.
struct NativeTunnelDependencies {
    std::shared_ptr<const VarnicleProbing> varnicleProbe;
    std::shared_ptr<const HermesProbing> hermesProbe;
    std::shared_ptr<TunnelAgentInstalling> installer;
    std::shared_ptr<platform::UserDefaults> defaults;
    // Main context: opens a URL with its default application.
    std::function<void(const std::string& url)> open;
    // Main context: the terminal application's URL.
    std::function<std::string()> terminal;
    // Any thread.
    std::function<bool(const std::string& path)> isExecutable;
    NativeProviderSetupSteps provider;

    // Where the gateway program's chosen path is kept.
    static constexpr const char* kVarnicleExecutableKey = "lumorra.varnicle.executable";
    static constexpr std::size_t kProcessOutputBytes = 262'144;
    static constexpr std::int64_t kHTTPBodyBytes = 65'536;
    static constexpr const char* kLaunchctlProgram = "/bin/launchctl";

    // What production wiring is made of; `current` gives this process's.
    struct Surroundings {
        core::asio::any_io_executor main;
        core::asio::any_io_executor blocking;
        std::filesystem::path home;
        std::uint32_t userID = 0;
        std::shared_ptr<const platform::MainBundle> bundle;
        std::shared_ptr<platform::UserDefaults> defaults;
        std::shared_ptr<platform::Workspace> workspace;
        bool productionKeychain = false;
    };
    static Surroundings current(core::asio::any_io_executor main, core::asio::any_io_executor blocking);

    static NativeTunnelDependencies production(const Surroundings& surroundings);

    // The bundle's "Contents/Resources/AgentBridgeRuntime", else "/nonexistent/AgentBridgeRuntime".
    static std::filesystem::path runtimeFolder(const platform::MainBundle& bundle);
    // The path kept under kVarnicleExecutableKey, when it is a string.
    static std::function<std::optional<std::string>()> selectedExecutableReader(
        std::shared_ptr<platform::UserDefaults> defaults);
    // The installer's Hermes job, only while secrets live in the keychain.
    static std::shared_ptr<HermesBridgeSecretsProbing> hermesSecretsReader(const TunnelAgentInstaller& installer,
                                                                           bool productionKeychain);
    // A file URL of `path`.
    static std::string fileURL(const std::filesystem::path& path);
};

}  // namespace lumorra::mackit
