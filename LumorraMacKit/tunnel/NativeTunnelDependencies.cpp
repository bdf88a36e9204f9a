/*
 * Wires the tunnel methods to the real machine. current() collects this process's executors, home,
 * user and platform services, and production() turns such a set into probes, an installer and
 * small callbacks. The installer and both probes share one file system and one process runner, and
 * the probes also share an HTTP client. The installer has to exist before the Hermes probe, which
 * may borrow its job to read secrets.
 */
#include "tunnel/NativeTunnelDependencies.h"

#include "LumorraMacKit/engines/AgentBridgeServiceLayout.h"
#include "LumorraMacKit/bridges/AgentProgramInstaller.h"
#include "LumorraMacKit/tunnel/HermesBridgeLaunchAgent.h"
#include "LumorraMacKit/tunnel/SystemTunnelProcessRunner.h"
#include "LumorraMacKit/tunnel/HermesLocalProbe.h"
#include "LumorraMacKit/tunnel/SystemTunnelHTTPProbe.h"
#include "LumorraMacKit/tunnel/SystemTunnelProbeFileSystem.h"
#include "LumorraMacKit/tunnel/TunnelAgentInstaller.h"
#include "LumorraMacKit/tunnel/VarnicleLocalProbe.h"
#include "LumorraPlatform/app/MainBundle.h"
#include "LumorraPlatform/app/SystemMainBundle.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/defaults/SystemUserDefaults.h"
#include "LumorraPlatform/defaults/UserDefaults.h"
#include "LumorraPlatform/desktop/SystemWorkspace.h"
#include "LumorraPlatform/system/PlatformPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace lumorra::mackit {

NativeTunnelDependencies::Surroundings NativeTunnelDependencies::current(core::asio::any_io_executor main,
                                                                          core::asio::any_io_executor blocking) {
    Surroundings surroundings;
    surroundings.main = std::move(main);
    surroundings.blocking = std::move(blocking);
    surroundings.home = platform::PlatformPaths::fromEnvironment().home();
    surroundings.userID = static_cast<std::uint32_t>(::getuid());
    surroundings.bundle = std::make_shared<platform::SystemMainBundle>();
    surroundings.defaults = platform::SystemUserDefaults::standard();
    surroundings.workspace = platform::SystemWorkspace::shared();
    surroundings.productionKeychain = platform::MacAuthStoragePolicy::usesProductionKeychain();
    return surroundings;
}

std::filesystem::path NativeTunnelDependencies::runtimeFolder(const platform::MainBundle& bundle) {
    // A bundle without the runtime still yields a path, one that is expected not to exist, so
    // callers need no separate empty case.
    return AgentBridgeServiceLayout::bundleRuntime(bundle).value_or(
        std::filesystem::path("/nonexistent/AgentBridgeRuntime"));
}

std::function<std::optional<std::string>()> NativeTunnelDependencies::selectedExecutableReader(
    std::shared_ptr<platform::UserDefaults> defaults) {
    // The key is read on every call, not once at wiring time, so a path chosen later is seen
    // without building the probe again. The closure shares ownership of the defaults.
    return [defaults = std::move(defaults)]() -> std::optional<std::string> {
        return defaults->string(kVarnicleExecutableKey);
    };
}

std::shared_ptr<HermesBridgeSecretsProbing> NativeTunnelDependencies::hermesSecretsReader(
    const TunnelAgentInstaller& installer, bool productionKeychain) {
    // Outside the keychain the bridge's credential is in its configuration file, which the probe reads.
    if (!productionKeychain) return nullptr;
    return installer.sharedHermesJob();
}

std::string NativeTunnelDependencies::fileURL(const std::filesystem::path& path) {
    return "file://" + path.string();
}

// The bundle and workspace must not be null: the bundle is dereferenced here, the workspace when
// open or terminal is called. Not everything comes from the argument: the program environment, the
// launchctl path and the provider setup are taken from the current process.
NativeTunnelDependencies NativeTunnelDependencies::production(const Surroundings& surroundings) {
    const std::string home = surroundings.home.string();
    // Linux has no user-domain look-up of Application Support: it is the home's own.
    const std::filesystem::path applicationSupport = surroundings.home / "Library" / "Application Support";
    const TunnelAgentInstallLayout layout{surroundings.home, applicationSupport, runtimeFolder(*surroundings.bundle)};

    const auto fileSystem = std::make_shared<const SystemTunnelProbeFileSystem>(home, surroundings.userID);
    const auto processRunner = std::make_shared<const SystemTunnelProcessRunner>(kProcessOutputBytes);
    const auto httpProbe = std::make_shared<const SystemTunnelHTTPProbe>(kHTTPBodyBytes);

    TunnelAgentInstaller::Arguments arguments;
    arguments.fileSystem = fileSystem;
    arguments.processRunner = processRunner;
    arguments.layout = layout;
    // Overrides the field only when an executable was found; otherwise the default in Arguments
    // stays.
    if (const auto executable = HermesBridgeLaunchAgent::defaultExecAgentExecutable())
        arguments.hermesExecAgentExecutable = *executable;
    TunnelAgentInstaller::Surroundings placement;
    placement.main = surroundings.main;
    placement.blocking = surroundings.blocking;
    // Kept as the concrete type because hermesSecretsReader needs it; the struct later stores the
    // same object as its interface.
    const auto installer = std::make_shared<TunnelAgentInstaller>(std::move(arguments), std::move(placement));

    const auto now = [] { return std::chrono::system_clock::now(); };
    NativeTunnelDependencies dependencies;
    // The search paths are computed once from the home folder, while the selected executable is
    // passed as a reader and looked up when the probe asks for it.
    dependencies.varnicleProbe = std::make_shared<const VarnicleLocalProbe>(
        fileSystem, processRunner, httpProbe, AgentProgramInstaller::currentProcess().environment,
        VarnicleLocalProbe::defaultExecutableSearchPaths(home), selectedExecutableReader(surroundings.defaults), now);
    // The job supervisor's control program stands beside this build's programs, as the installer's does.
    const std::string launchctl =
        platform::PlatformPaths::fromEnvironment().launchControlProgram().value_or(kLaunchctlProgram).string();
    // The last argument is null when the production keychain is not in use. Otherwise it is the
    // installer's own Hermes job, so probe and installer work on one object.
    dependencies.hermesProbe = std::make_shared<const HermesLocalProbe>(
        fileSystem, processRunner, httpProbe, launchctl, now,
        hermesSecretsReader(*installer, surroundings.productionKeychain));
    dependencies.installer = installer;
    dependencies.defaults = surroundings.defaults;
    // The closures own a reference to the workspace, so they stay valid after the surroundings are
    // gone.
    dependencies.open = [workspace = surroundings.workspace](const std::string& url) { workspace->openURL(url); };
    dependencies.terminal = [workspace = surroundings.workspace] {
        return fileURL(workspace->terminalApplication());
    };
    dependencies.isExecutable = [](const std::string& path) {
        struct stat info{};
        // The regular file test is needed because directories usually carry the execute bit too
        // and would pass access() alone. stat() follows symbolic links, so a link to a program
        // counts, while a dangling link or missing path gives false.
        return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    dependencies.provider = NativeProviderSetupSteps::live();
    return dependencies;
}

}  // namespace lumorra::mackit
