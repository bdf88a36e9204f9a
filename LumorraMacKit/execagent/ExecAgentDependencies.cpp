#include "LumorraMacKit/execagent/ExecAgentDependencies.h"

#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"
#include "LumorraMacKit/secrets/BridgeCredentialSecrets.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecrets.h"
#include "LumorraMacKit/execagent/ExecAgentBridgeJob.h"
#include "LumorraMacKit/execagent/ExecAgentBrowserHost.h"
#include "LumorraMacKit/execagent/ExecAgentComputerRuntime.h"
#include "LumorraMacKit/execagent/ExecAgentHandOver.h"
#include "LumorraMacKit/execagent/ExecAgentTerminalClient.h"
#include "LumorraMacKit/execagent/ExecAgentTerminalConsent.h"
#include "LumorraMacKit/secrets/AppMintedSecretKind.h"
#include "LumorraMacKit/secrets/AppMintedSecretOwner.h"
#include "LumorraMacKit/jobs/LaunchdJobPid.h"
#include "LumorraMacKit/harness/ComputerHarnessLaunchPolicy.h"
#include "LumorraMacKit/secrets/ComputerHarnessSecrets.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"
#include "LumorraMacKit/identity/MacPlatformHardware.h"
#include "LumorraMacKit/identity/MachineFingerprint.h"
#include "LumorraPlatform/app/ProcProcessTable.h"
#include "LumorraPlatform/auth/MacAuthStoragePolicy.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace lumorra::mackit {

namespace fs = std::filesystem;

namespace {

constexpr auto launchctlTimeout = std::chrono::seconds(5);

bool releaseMatches(const HarnessRuntimePaths& paths) {
    const auto bundled = ComputerHarnessLaunchPolicy::releaseID(ComputerHarnessLaunchPolicy::bundledRuntime());
    if (!bundled || bundled->size() != 64) return false;
    const auto installed = ComputerHarnessLaunchPolicy::releaseID(fs::path(paths.versionDirectory));
    return installed && *installed == *bundled;
}

std::optional<std::string> liveLocalToken(const fs::path& home, const fs::path& legacyFile) {
    try {
        ComputerHarnessSecrets secrets(ComputerHarnessSecrets::makeStorage(home), ComputerHarnessSecrets::makeRotationMarker(home));
        secrets.importLegacyLocalTokenIfNeeded(legacyFile);
        secrets.rotateOnceIfNeeded();
        return secrets.localToken();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> liveStoredLocalToken(const fs::path& home) {
    try {
        ComputerHarnessSecrets secrets(ComputerHarnessSecrets::makeStorage(home), nullptr);
        return secrets.storedLocalToken();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<LaunchctlPrint> livePrint(const std::string& label) {
    try {
        return LaunchctlPrint::runBlocking(label, launchctlTimeout);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

LaunchAgentPlistRead liveBridgePlist(const BridgeExecAgent& agent, const fs::path& home) {
    try {
        auto bytes = BridgeCredentialFileIO::readRegularFile(DesktopBridgeJobs::plist(agent.label, home));
        return bytes ? LaunchAgentPlistRead::data(std::move(*bytes)) : LaunchAgentPlistRead::absent();
    } catch (const std::exception&) {
        return LaunchAgentPlistRead::unreadable();
    }
}

std::optional<std::string> liveDeviceId() {
    const auto& uuid = MacPlatformHardware::platformUUID();
    if (!uuid) return std::nullopt;
    return ComputerIdentityProvenance::hardwareAccountDeviceId(*uuid);
}

std::optional<std::string> liveFingerprint(const fs::path& home) {
    try {
        auto store = MachineFingerprint::makeStore(home);
        return MachineFingerprint::current(*store, home / ".lumorra" / "machine-fingerprint.json",
                                           MacPlatformHardware::platformUUID());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

AppMintedSecretRead liveE2EStorageSecret(const fs::path& home) {
    try {
        AppMintedSecret secret(AppMintedSecretKind::e2eStorage(), AppMintedSecretOwner{"E2EStorage"}.developmentDirectory(home));
        return secret.read();
    } catch (const std::exception&) {
        return AppMintedSecretRead::unavailable();
    }
}

double secondsSinceBoot() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void writeLine(const std::string& text) {
    const std::string line = text + "\n";
    for (std::size_t written = 0; written < line.size();) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string ExecAgentDependencies::Live::accessToken(const std::optional<std::vector<std::uint8_t>>& storedSession) {
    if (!storedSession) return "";
    const nlohmann::json parsed = nlohmann::json::parse(storedSession->begin(), storedSession->end(), nullptr, false);
    if (!parsed.is_object()) return "";
    const nlohmann::json* object = &parsed;
    if (const auto inner = parsed.find("session"); inner != parsed.end() && inner->is_object()) object = &*inner;
    std::string token;
    if (const auto found = object->find("accessToken"); found != object->end() && found->is_string())
        token = found->get<std::string>();
    else if (const auto other = object->find("access_token"); other != object->end() && other->is_string())
        token = other->get<std::string>();
    for (const char c : token) {
        if (c < '!' || c > '~') return "";
    }
    return token;
}

BridgeCredentialRead ExecAgentDependencies::Live::storedBridgeCredential(const BridgeCredentialEngine& engine,
                                                                        const fs::path& home) {
    try {
        BridgeCredentialSecrets secrets(home, BridgeCredentialSecrets::makeStorageFactory(home),
                                        [](const BridgeCredentialEngine&) { return false; });
        std::optional<BridgeCredential> credential;
        {
            std::lock_guard guard(secrets);
            credential = secrets.readLocked(engine);
        }
        if (!credential) return BridgeCredentialRead::missing();
        if (!(engine == BridgeCredentialEngine::grok()) && credential->bridgeId.empty()) return BridgeCredentialRead::missing();
        return BridgeCredentialRead::credential(std::move(*credential));
    } catch (const std::exception&) {
        return BridgeCredentialRead::unavailable();
    }
}

HermesBridgeSecretRead ExecAgentDependencies::Live::storedHermesSecrets(const fs::path& home) {
    try {
        HermesBridgeSecrets secrets(home, nullptr, [] { return false; });
        auto value = secrets.storedValue();
        return value ? HermesBridgeSecretRead::secret(std::move(*value)) : HermesBridgeSecretRead::missing();
    } catch (const std::exception&) {
        return HermesBridgeSecretRead::unavailable();
    }
}

std::optional<std::string> ExecAgentDependencies::Live::storedEngineChannelSecret(const fs::path& home) {
    try {
        AppMintedSecret secret(AppMintedSecretKind::engineChannel(), AppMintedSecretOwner{"EngineChannel"}.developmentDirectory(home));
        const AppMintedSecretRead read = secret.read();
        if (read.which != AppMintedSecretRead::Case::secret) return std::nullopt;
        return read.value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<bool> ExecAgentDependencies::Live::launchAgentPlistExists(const std::string& label,
                                                                       const fs::path& home) {
    const fs::path path = home / "Library" / "LaunchAgents" / (label + ".plist");
    struct stat status{};
    if (::lstat(path.c_str(), &status) == 0) return true;
    if (errno == ENOENT) return false;
    return std::nullopt;
}

std::optional<BridgeRuntimeLaunch> ExecAgentDependencies::Live::resolveInstalledHermesRuntime(const fs::path& home) {
    return BridgeRuntimeLaunch::versioned(home / "Library" / "Application Support" / "Lumorra" / "HermesBridge",
                                          "hermes-bridge/dist/main.js");
}

std::optional<BridgeRuntimeLaunch> ExecAgentDependencies::Live::resolveInstalledBridgeRuntime(
    const BridgeExecAgent& agent, const fs::path& home) {
    return ExecAgentBridgeJob::runtime(agent, home, ExecAgentHandOver::currentExecutablePath());
}

LaunchdJobPid ExecAgentDependencies::Live::launchdJobPid(const std::optional<LaunchctlPrint>& print,
                                                         std::string_view label) {
    if (!print) return LaunchdJobPid::unavailable();
    if (print->status == 113) return LaunchdJobPid::notRunning();
    if (print->status != 0) return LaunchdJobPid::unavailable();
    return LaunchdJobPid::fromPrint(print->output, ::getuid(), label);
}

std::optional<std::string> ExecAgentDependencies::Live::processExecutablePath(std::int32_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto path = platform::ProcProcessTable().executablePath(pid);
    if (!path || path->empty() || path->size() >= 4096) return std::nullopt;
    char* real = ::realpath(path->c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string result(real);
    std::free(real);
    if (result.empty()) return std::nullopt;
    return result;
}

ExecAgentDependencies ExecAgentDependencies::live() {
    ExecAgentDependencies d;
    d.account = [] { return ExecAgentHandOver::currentAccount(); };
    d.sanitizer = std::make_shared<ProcessEnvironmentSanitizer>();
    d.resolveRuntime = [](const Path& root) { return ExecAgentComputerRuntime::resolveInstalled(root); };
    d.runtimeMatchesApp = releaseMatches;
    d.localToken = liveLocalToken;
    d.accessToken = [](const Path& home) {
        std::optional<std::vector<std::uint8_t>> session;
        try {
            if (auto data = platform::MacAuthStoragePolicy::persistedSessionData(home))
                session = std::vector<std::uint8_t>(data->begin(), data->end());
        } catch (const std::exception&) {
        }
        return Live::accessToken(session);
    };
    // The X display and its cookie file are read now: the launch replaces this process's environment by the
    // cleaned one before it asks. The child's environment is built apart, so neither reaches it.
    const auto environment = platform::processEnvironment();
    d.confirmTerminal = [display = environment("DISPLAY").value_or(""),
                         authority = environment("XAUTHORITY")](const std::vector<std::string>& arguments) {
        if (authority) ::setenv("XAUTHORITY", authority->c_str(), 1);
        return ExecAgentTerminalConsent::ask(arguments, display);
    };
    d.storedLocalToken = liveStoredLocalToken;
    d.tuiEntryIsUsable = [](const HarnessRuntimePaths& paths) { return ExecAgentTerminalClient::installedEntryIsUsable(paths); };
    d.browserHostEntryIsUsable = [](const HarnessRuntimePaths& paths) {
        return ExecAgentBrowserHost::installedEntryIsUsable(paths);
    };
    d.processIdentifier = [] { return static_cast<std::int32_t>(::getpid()); };
    d.launchdJobPid = [](const std::string& label) { return Live::launchdJobPid(livePrint(label), label); };
    d.launchctlPrint = livePrint;
    d.bridgeLaunchAgentPlist = liveBridgePlist;
    d.launchAgentPlistExists = [](const std::string& label, const Path& home) {
        return Live::launchAgentPlistExists(label, home);
    };
    d.resolveBridgeRuntime = [](const BridgeExecAgent& agent, const Path& home) {
        return Live::resolveInstalledBridgeRuntime(agent, home);
    };
    d.bridgeCredential = [](const BridgeCredentialEngine& engine, const Path& home) {
        return Live::storedBridgeCredential(engine, home);
    };
    d.thisComputerDeviceId = liveDeviceId;
    d.machineFingerprint = liveFingerprint;
    d.grokEgressProxy = [](const Path& home, bool inheritsProxy, const Log& log) {
        return GrokEgressProxy::resolveLive(home, inheritsProxy, log);
    };
    d.resolveHermesRuntime = [](const Path& home) { return Live::resolveInstalledHermesRuntime(home); };
    d.hermesSecrets = [](const Path& home) { return Live::storedHermesSecrets(home); };
    d.engineChannelSecret = [](const Path& home) { return Live::storedEngineChannelSecret(home); };
    d.e2eStorageSecret = liveE2EStorageSecret;
    d.uptime = secondsSinceBoot;
    d.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    d.log = writeLine;
    d.processExecutablePath = [](std::int32_t pid) { return Live::processExecutablePath(pid); };
    d.exec = [](std::string_view launch, const std::string& executable, const std::vector<std::string>& arguments,
                const Environment& environment, std::span<const std::uint8_t> secrets) {
        return ExecAgentHandOver::execute(launch, executable, arguments, environment, secrets);
    };
    return d;
}

}  // namespace lumorra::mackit
