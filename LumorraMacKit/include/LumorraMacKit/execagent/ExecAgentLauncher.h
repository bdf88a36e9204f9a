#pragma once

#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/execagent/ExecAgentAccount.h"
#include "LumorraMacKit/execagent/ExecAgentFailure.h"
#include "LumorraMacKit/execagent/ExecAgentFiles.h"
#include "LumorraMacKit/execagent/ExecAgentPreflight.h"
#include "LumorraMacKit/execagent/ExecAgentRequest.h"
#include "LumorraMacKit/execagent/TerminalCommandAccess.h"
#include "LumorraMacKit/harness/HarnessRuntimePaths.h"
#include "LumorraMacKit/jobs/LaunchAgentPlistRead.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"
#include "LumorraMacKit/jobs/LaunchdJobPid.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::mackit {

struct BridgeCredential;
struct BridgeCredentialEngine;
struct BridgeCredentialRead;
struct ExecAgentDependencies;
struct HermesBridgeSecretRead;
struct HermesBridgeSecretValue;

// A resolved Node runtime of a bridge: real paths only, each inside the folder it must belong to.
struct BridgeRuntimeLaunch {
    // The real node program: argument 0 and the image that runs.
    std::filesystem::path node;
    std::filesystem::path entry;
    // Put in front of PATH (the per-engine bridges: the real runtime folder's "bin").
    std::optional<std::filesystem::path> pathPrefix;
    // The real runtime folder (versioned and contained runtimes; none for the per-engine bridges).
    std::optional<std::filesystem::path> versionDirectory;

    bool operator==(const BridgeRuntimeLaunch&) const = default;
};

// What the exec agent runs, found under the folders the app installed or ships, and accepted only when
// no symbolic link leads out of the folder a file must belong to.
class ExecAgentLauncher {
public:
    ExecAgentLauncher() = delete;

    // The browser extension whose native-messaging host the exec agent serves.
    static constexpr std::string_view browserExtensionIdentifier = "gaekblkoiachbdnmhbfpjlcgjnkmhlfp";
    static constexpr std::size_t maximumTuiArguments = 64;
    static constexpr std::size_t maximumTuiArgumentBytes = 4'096;

    // Decided by the words after the first "--exec-agent" anywhere in `arguments` (the program path
    // included); none: notRequested; words that fit no mode: unsupported.
    static ExecAgentRequest request(const std::vector<std::string>& arguments);
    // At most 64 words of at most 4,096 bytes, no control character, no "--socket" option, at most one
    // "--permission" option.
    static bool tuiArgumentsAreAllowed(const std::vector<std::string>& arguments);
    // "chrome-extension://<identifier>/" of each served extension.
    static const std::vector<std::string>& browserExtensionOrigins();

    // Its presence in the inherited environment refuses every launch.
    static constexpr std::string_view redirectedHomeVariable = "CFFIXED_USER_HOME";
    using Environment = std::map<std::string, std::string>;

    // LANG and LC_ALL when inherited, HOME, USER and LOGNAME of the account, TMPDIR when it has one.
    static Environment sanitizedEnvironment(const Environment& inherited, const ExecAgentAccount& account);
    // The launch folders; none for a redirected home, no account, a home that is not absolute or is "/",
    // or an empty user name.
    static std::optional<ExecAgentPreflight> preflight(const Environment& inherited,
                                                       const std::optional<ExecAgentAccount>& account);
    // The password database's entry of the real user (never the HOME variable); none without a home or name.
    static std::optional<ExecAgentAccount> currentAccount();
    // Hands this process over to `executable` with the secrets on descriptor 3 and no other descriptor
    // beyond the standard ones; returns only when that failed, in words that start with the name of the
    // launch that asked ("computer-harness", "lumorra", "browser-host", "hermes-bridge", "bridge").
    static ExecAgentFailure execute(std::string_view launch, const std::string& executable,
                                    const std::vector<std::string>& arguments, const Environment& environment,
                                    std::span<const std::uint8_t> secrets);

    // Runs the launch this process's arguments ask for with the live dependencies; a failure is written to
    // standard error as one line and ends the process with its status.
    [[noreturn]] static void run();
    // The checks and the hand-over for `arguments`; returns only when nothing was handed over.
    static ExecAgentFailure launch(const std::vector<std::string>& arguments, const Environment& inherited,
                                   const ExecAgentDependencies& dependencies);

    static constexpr std::string_view computerHarnessLabel = "ai.lumorra.computer-harness";
    static constexpr std::string_view machineFingerprintVariable = "LUMORRA_MACHINE_FINGERPRINT";
    // The first words that hand the terminal client the device-scoped token.
    static const std::vector<std::string>& scopedTerminalCommands();
    // The key labels of the two tokens derived from the local token; the runtime's programs use the same.
    static constexpr std::string_view browserHostTokenLabel = "lumorra-browser-host-v1";
    static constexpr std::string_view deviceMcpTokenLabel = "lumorra-device-mcp-v1";

    // The computer runtime's secrets object: the fullest candidate of at most 8,192 bytes, the engine
    // channel secret only as 64 lower-case hex digits; none when nothing fits.
    static std::optional<std::vector<std::uint8_t>> harnessSecretsPayload(const std::string& localToken,
                                                                          const std::optional<std::string>& accessToken,
                                                                          const std::optional<std::string>& engineChannelSecret);
    // {"localToken"} with "accessToken" when given; none over 8,192 bytes.
    static std::optional<std::vector<std::uint8_t>> secretsPayload(const std::string& localToken,
                                                                   const std::optional<std::string>& accessToken);
    // The computer runtime's environment over the sanitised one.
    static Environment environment(const Environment& inherited, const ExecAgentAccount& account,
                                   const HarnessRuntimePaths& paths);
    static std::vector<std::string> arguments(const HarnessRuntimePaths& paths);
    static TerminalCommandAccess terminalAccess(const std::vector<std::string>& arguments);
    // HMAC-SHA256 of a fixed label keyed with the local token, base64url: the token never shows through.
    static std::string deviceMcpToken(const std::string& localToken);
    static std::string browserHostToken(const std::string& localToken);
    // The sanitised base from the unsanitised `inherited`, the runtime's PATH and the terminal variables
    // that are at most 256 bytes without a control character.
    static Environment tuiEnvironment(const Environment& inherited, const ExecAgentAccount& account,
                                      const HarnessRuntimePaths& paths);
    static std::vector<std::string> tuiArguments(const HarnessRuntimePaths& paths, const std::vector<std::string>& arguments);

    // The browser's native-messaging host: the runtime's browser-host script with a token derived from the
    // stored local token (never minted, never the token itself); returns only when nothing was handed over.
    static ExecAgentFailure launchBrowserHost(const std::string& origin, const std::filesystem::path& home,
                                              const std::filesystem::path& root, const ExecAgentAccount& account,
                                              const Environment& sanitized, const ExecAgentDependencies& dependencies);
    static std::vector<std::string> browserHostArguments(const HarnessRuntimePaths& paths, const std::string& origin);

    static constexpr std::string_view hermesBridgeLabel = "ai.lumorra.hermes-bridge";
    // {"relayToken", "apiKey"} of the normalised values, then {"relayToken"}; none without a relay token or
    // when nothing fits.
    static std::optional<std::vector<std::uint8_t>> hermesSecretsPayload(const HermesBridgeSecretValue& value);
    static Environment hermesEnvironment(const Environment& inherited, const ExecAgentAccount& account,
                                         const std::filesystem::path& home);
    static std::vector<std::string> hermesArguments(const BridgeRuntimeLaunch& runtime);
    // Only as the Hermes bridge's own launchd job, with its installed runtime and stored secrets.
    static ExecAgentFailure launchHermesBridge(const std::filesystem::path& home, const ExecAgentAccount& account,
                                               const Environment& sanitized, const ExecAgentDependencies& dependencies);

    // A launchd job that could open the storage the claude and codex supervisors share.
    struct E2ESealGateJob {
        enum class Kind {
            sameFlavor,   // the sibling supervisor of this build
            otherFlavor,  // a supervisor of the debug build
            npmService,   // a bridge service of the earlier package installs
        };
        Kind kind = Kind::sameFlavor;
        std::optional<BridgeExecAgent> sibling;  // sameFlavor only
        std::string label;                       // the label examined (the sibling's for sameFlavor)

        bool operator==(const E2ESealGateJob&) const = default;
    };
    using PlistReader = std::function<LaunchAgentPlistRead(const BridgeExecAgent&)>;
    using PlistExists = std::function<std::optional<bool>(const std::string& label)>;
    using SiblingExecutable = std::function<std::optional<std::string>(std::int32_t pid)>;

    static constexpr std::string_view e2eStorageGiveUpLine = "bridge: e2e storage key unavailable after wait; launching without it";
    static const std::vector<std::string>& bridgePassthroughVariables();

    // Only as the agent's own launchd job, with its runtime, its credential for this computer and the
    // end-to-end storage key when it can be had; returns only when nothing was handed over.
    static ExecAgentFailure launchBridge(const BridgeExecAgent& agent, const std::filesystem::path& home,
                                         const ExecAgentAccount& account, const Environment& inherited,
                                         const ExecAgentDependencies& dependencies);
    // Waits, one second at a time for at most 10 tries within 10 s of uptime, while the store is unavailable;
    // a missing or malformed key gives none at once.
    static std::optional<std::string> e2eStorageSecret(const std::filesystem::path& home,
                                                       const ExecAgentDependencies& dependencies);
    // The supervisors of claude and codex.
    static bool bridgeGetsEngineChannelSecret(const BridgeExecAgent& agent);
    // claude's supervisor and codex's, each the other's; none for every other agent.
    static std::optional<BridgeExecAgent> e2eSealSibling(const BridgeExecAgent& agent);
    // The sibling, the two debug supervisors and the two package services, in that order; empty without a sibling.
    static std::vector<E2ESealGateJob> e2eSealGateJobs(const BridgeExecAgent& agent);
    // Whether `job` leaves the shared storage to the running supervisor; every doubt is false.
    static bool sharedE2EStorageSealable(const E2ESealGateJob& job, const std::optional<std::string>& versionDirectory,
                                         const std::optional<LaunchctlPrint>& print, std::uint32_t uid,
                                         const PlistReader& plist, const PlistExists& plistExists,
                                         const SiblingExecutable& siblingExecutable);
    // `path` is absolute, has no "." or ".." component and lies strictly below `folder`.
    static bool executable(const std::optional<std::string>& path, const std::string& folder);
    static std::optional<std::vector<std::uint8_t>> bridgeSecretsPayload(const BridgeExecAgent& agent,
                                                                         const BridgeCredential& credential,
                                                                         const std::optional<std::string>& engineChannelSecret,
                                                                         const std::optional<std::string>& e2eStorageSecret,
                                                                         bool e2eSealShared);
    static Environment bridgeEnvironment(const BridgeExecAgent& agent, const Environment& inherited,
                                         const ExecAgentAccount& account, const std::filesystem::path& home,
                                         const BridgeRuntimeLaunch& runtime);
    static Environment bridgePassthroughEnvironment(const Environment& inherited);
    static std::vector<std::string> bridgeArguments(const BridgeExecAgent& agent, const BridgeRuntimeLaunch& runtime);

    // The live forms of the dependencies that read the user's stores and files.
    // The access token of a stored session ("session" object or the top level; "accessToken", else
    // "access_token"); "" for anything else or a token with a character outside "!" to "~".
    static std::string accessToken(const std::optional<std::vector<std::uint8_t>>& storedSession);
    static BridgeCredentialRead storedBridgeCredential(const BridgeCredentialEngine& engine, const std::filesystem::path& home);
    static HermesBridgeSecretRead storedHermesSecrets(const std::filesystem::path& home);
    static std::optional<std::string> storedEngineChannelSecret(const std::filesystem::path& home);
    // Something (a dangling link included) at <home>/Library/LaunchAgents/<label>.plist; none for an
    // error other than its absence.
    static std::optional<bool> launchAgentPlistExists(const std::string& label, const std::filesystem::path& home);
    static std::optional<BridgeRuntimeLaunch> resolveInstalledHermesRuntime(const std::filesystem::path& home);
    static std::optional<BridgeRuntimeLaunch> resolveInstalledBridgeRuntime(const BridgeExecAgent& agent,
                                                                           const std::filesystem::path& home);
    // What a job's print says of its process: no print or a status other than 0 and 113 (no such job:
    // notRunning) is unavailable; status 0 is the loaded job's state for this user.
    static LaunchdJobPid launchdJobPid(const std::optional<LaunchctlPrint>& print, std::string_view label);
    // The real path of a process's executable; none for a pid below 1 or when it cannot be had.
    static std::optional<std::string> processExecutablePath(std::int32_t pid);

    static constexpr std::size_t maximumSecretsBytes = 8'192;
    // `secrets` (at most maximumSecretsBytes) written whole into a pipe whose write end is then closed,
    // its read end moved to `target` and left open across execve. False on any failure.
    static bool installSecretsDescriptor(std::span<const std::uint8_t> secrets, int target);
    // Closes every descriptor below the soft open-file limit (at most 65,536; 10,240 when unknown) that is
    // not in `keep`.
    static void closeDescriptors(const std::set<int>& keep);

    // The absolute path of the running executable (/proc/self/exe, at most 4096 bytes); none when it
    // cannot be read.
    static std::optional<std::filesystem::path> currentExecutablePath();

    // A supervisor's runtime: the versioned one under <home>/Library/Application Support/Lumorra/AgentBridge
    // with "desktop-bridge/dist/main.js". A per-engine bridge's: the app bundle's
    // "Contents/Resources/AgentBridgeRuntime" (the executable's grandparent must be named "Contents") with
    // "cc-bridge/dist/cli.js", its PATH prefix the real runtime folder's "bin" and no version folder.
    static std::optional<BridgeRuntimeLaunch> bridgeRuntime(const BridgeExecAgent& agent, const std::filesystem::path& home,
                                                            const std::optional<std::filesystem::path>& appExecutable,
                                                            const ExecAgentFiles& files = ExecAgentFiles::live());
    // The version that <root>/current ("versions/<one plain name>") names, contained in <root>/versions.
    static std::optional<BridgeRuntimeLaunch> versionedRuntime(const std::filesystem::path& root,
                                                               const std::string& entryRelative,
                                                               const ExecAgentFiles& files = ExecAgentFiles::live());

    // The computer runtime installed under the harness root: the version the "active" link names, when
    // runtimeIsUsable, with the real path of its node.
    static std::optional<std::pair<HarnessRuntimePaths, std::string>> resolveInstalledRuntime(
        const std::filesystem::path& harnessRoot, const ExecAgentFiles& files = ExecAgentFiles::live());
    // In order, the first failing check deciding: node executable; cli.js and qvt/lib/bin.js files; the
    // real version folder inside the real "versions"; the real node and cli.js inside the real version.
    static bool runtimeIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files);
    // The terminal client's and the browser host's entry: a regular file whose real path lies inside the
    // real version folder.
    static bool installedTuiIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files = ExecAgentFiles::live());
    static bool installedBrowserHostIsUsable(const HarnessRuntimePaths& paths,
                                             const ExecAgentFiles& files = ExecAgentFiles::live());

private:
    // The first candidate whose compact sorted form is at most maximumSecretsBytes; one that cannot be
    // written counts as too large.
    static std::optional<std::vector<std::uint8_t>> firstFittingSecrets(const std::vector<nlohmann::json>& candidates);
    // node = <runtime>/bin/node and the entry, both present, all three real paths inside: the folder in
    // `containment`, the files in the folder.
    static std::optional<BridgeRuntimeLaunch> containedRuntime(const std::string& runtimeRoot, const std::string& containment,
                                                               const std::string& entryRelative, const ExecAgentFiles& files);
    static bool entryIsUsable(const std::string& entry, const HarnessRuntimePaths& paths, const ExecAgentFiles& files);
};

}  // namespace lumorra::mackit
