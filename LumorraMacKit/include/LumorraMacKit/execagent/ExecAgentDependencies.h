#pragma once

#include "LumorraMacKit/engines/BridgeCredentialEngine.h"
#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/engines/GrokEgressProxy.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecretRead.h"
#include "LumorraMacKit/execagent/BridgeCredentialRead.h"
#include "LumorraMacKit/execagent/ExecAgentAccount.h"
#include "LumorraMacKit/execagent/ExecAgentConsent.h"
#include "LumorraMacKit/execagent/ExecAgentFailure.h"
#include "LumorraMacKit/execagent/ExecAgentLauncher.h"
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
    // The hand-over; `launch` names the launch in its failure (see ExecAgentLauncher::execute).
    std::function<ExecAgentFailure(std::string_view launch, const std::string& executable,
                                   const std::vector<std::string>& arguments, const Environment& environment,
                                   std::span<const std::uint8_t> secrets)>
        exec;

    // A fresh record of the system's own operations.
    static ExecAgentDependencies live();
};

}  // namespace lumorra::mackit
