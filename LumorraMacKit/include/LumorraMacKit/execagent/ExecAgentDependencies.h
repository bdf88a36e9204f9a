#pragma once

#include "LumorraMacKit/engines/BridgeCredentialEngine.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/engines/GrokEgressProxy.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecretRead.h"
#include "LumorraMacKit/execagent/BridgeCredentialRead.h"
#include "LumorraMacKit/execagent/BridgeRuntimeLaunch.h"
#include "LumorraMacKit/execagent/ExecAgentAccount.h"
#include "LumorraMacKit/execagent/ExecAgentConsent.h"
#include "LumorraMacKit/execagent/ExecAgentFailure.h"
#include "LumorraMacKit/execagent/ProcessEnvironmentSanitizer.h"
#include "LumorraMacKit/secrets/AppMintedSecret.h"
#include "LumorraMacKit/harness/HarnessRuntimePaths.h"
#include "LumorraMacKit/jobs/LaunchAgentPlistRead.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"
#include "LumorraMacKit/jobs/LaunchdJobPid.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::mackit {

// Everything the exec agent asks of the outside world, one replaceable operation each, so a launch can be
// run against doubles. "home" is the account's home folder from the preflight. Members report trouble in
// their results and never throw.
struct ExecAgentDependencies {
    using Path = std::filesystem::path;
    using Environment = std::map<std::string, std::string>;
    using Log = std::function<void(const std::string&)>;

    std::function<std::optional<ExecAgentAccount>()> account;
    std::shared_ptr<ExecAgentEnvironmentSanitizer> sanitizer;
    // The installed computer runtime under the harness root, with the real path of its node.
    std::function<std::optional<std::pair<HarnessRuntimePaths, std::string>>(const Path& harnessRoot)> resolveRuntime;
    // The installed version is the release the app bundles.
    std::function<bool(const HarnessRuntimePaths&)> runtimeMatchesApp;
    // Imported, rotated once and minted as needed.
    std::function<std::optional<std::string>(const Path& home, const Path& legacyTokenFile)> localToken;
    // The signed-in user's access token; "" when there is none.
    std::function<std::string(const Path& home)> accessToken;
    std::function<ExecAgentConsent(const std::vector<std::string>& arguments)> confirmTerminal;
    // Never mints, imports or rotates.
    std::function<std::optional<std::string>(const Path& home)> storedLocalToken;
    std::function<bool(const HarnessRuntimePaths&)> tuiEntryIsUsable;
    std::function<bool(const HarnessRuntimePaths&)> browserHostEntryIsUsable;
    std::function<std::int32_t()> processIdentifier;
    std::function<LaunchdJobPid(const std::string& label)> launchdJobPid;
    std::function<std::optional<LaunchctlPrint>(const std::string& label)> launchctlPrint;
    std::function<LaunchAgentPlistRead(const BridgeExecAgent&, const Path& home)> bridgeLaunchAgentPlist;
    std::function<std::optional<bool>(const std::string& label, const Path& home)> launchAgentPlistExists;
    std::function<std::optional<BridgeRuntimeLaunch>(const BridgeExecAgent&, const Path& home)> resolveBridgeRuntime;
    std::function<BridgeCredentialRead(const BridgeCredentialEngine&, const Path& home)> bridgeCredential;
    std::function<std::optional<std::string>()> thisComputerDeviceId;
    std::function<std::optional<std::string>(const Path& home)> machineFingerprint;
    std::function<GrokEgressProxyResolution(const Path& home, bool inheritsProxy, const Log& log)> grokEgressProxy;
    std::function<std::optional<BridgeRuntimeLaunch>(const Path& home)> resolveHermesRuntime;
    std::function<HermesBridgeSecretRead(const Path& home)> hermesSecrets;
    // Never mints.
    std::function<std::optional<std::string>(const Path& home)> engineChannelSecret;
    std::function<AppMintedSecretRead(const Path& home)> e2eStorageSecret;
    // Seconds since the system booted.
    std::function<double()> uptime;
    // Blocks the calling thread for that many seconds.
    std::function<void(double seconds)> sleep;
    // One line to standard error.
    Log log;
    std::function<std::optional<std::string>(std::int32_t pid)> processExecutablePath;
    // The hand-over; `launch` names the launch in its failure (see ExecAgentHandOver::execute).
    std::function<ExecAgentFailure(std::string_view launch, const std::string& executable,
                                   const std::vector<std::string>& arguments, const Environment& environment,
                                   std::span<const std::uint8_t> secrets)>
        exec;

    // A fresh record of the system's own operations.
    static ExecAgentDependencies live();

    // The live forms of the dependencies that read the user's stores and files.
    struct Live {
        Live() = delete;

        // The access token of a stored session ("session" object or the top level; "accessToken", else
        // "access_token"); "" for anything else or a token with a character outside "!" to "~".
        static std::string accessToken(const std::optional<std::vector<std::uint8_t>>& storedSession);
        static BridgeCredentialRead storedBridgeCredential(const BridgeCredentialEngine& engine, const Path& home);
        static HermesBridgeSecretRead storedHermesSecrets(const Path& home);
        static std::optional<std::string> storedEngineChannelSecret(const Path& home);
        // Something (a dangling link included) at <home>/Library/LaunchAgents/<label>.plist; none for an
        // error other than its absence.
        static std::optional<bool> launchAgentPlistExists(const std::string& label, const Path& home);
        static std::optional<BridgeRuntimeLaunch> resolveInstalledHermesRuntime(const Path& home);
        static std::optional<BridgeRuntimeLaunch> resolveInstalledBridgeRuntime(const BridgeExecAgent& agent, const Path& home);
        // What a job's print says of its process: no print or a status other than 0 and 113 (no such job:
        // notRunning) is unavailable; status 0 is the loaded job's state for this user.
        static LaunchdJobPid launchdJobPid(const std::optional<LaunchctlPrint>& print, std::string_view label);
        // The real path of a process's executable; none for a pid below 1 or when it cannot be had.
        static std::optional<std::string> processExecutablePath(std::int32_t pid);
    };
};

}  // namespace lumorra::mackit
