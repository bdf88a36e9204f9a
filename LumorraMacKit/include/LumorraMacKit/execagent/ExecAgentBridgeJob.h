#pragma once

#include "LumorraMacKit/engines/BridgeExecAgent.h"
#include "LumorraMacKit/execagent/BridgeRuntimeLaunch.h"
#include "LumorraMacKit/execagent/ExecAgentAccount.h"
#include "LumorraMacKit/execagent/ExecAgentFailure.h"
#include "LumorraMacKit/execagent/ExecAgentFiles.h"
#include "LumorraMacKit/execagent/ExecAgentHandOver.h"
#include "LumorraMacKit/jobs/LaunchAgentPlistRead.h"
#include "LumorraMacKit/jobs/LaunchctlPrint.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

struct BridgeCredential;
struct ExecAgentDependencies;

// An agent bridge (a supervisor or a per-engine bridge), only as the agent's own launchd job, with its
// runtime, its credential for this computer and the end-to-end storage key when it can be had.
class ExecAgentBridgeJob {
public:
    ExecAgentBridgeJob() = delete;

    using Environment = ExecAgentHandOver::Environment;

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
    static const std::vector<std::string>& passthroughVariables();

    // Returns only when nothing was handed over.
    static ExecAgentFailure launch(const BridgeExecAgent& agent, const std::filesystem::path& home,
                                   const ExecAgentAccount& account, const Environment& inherited,
                                   const ExecAgentDependencies& dependencies);
    // Waits, one second at a time for at most 10 tries within 10 s of uptime, while the store is unavailable;
    // a missing or malformed key gives none at once.
    static std::optional<std::string> e2eStorageSecret(const std::filesystem::path& home,
                                                       const ExecAgentDependencies& dependencies);
    // The supervisors of claude and codex.
    static bool getsEngineChannelSecret(const BridgeExecAgent& agent);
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
    static std::optional<std::vector<std::uint8_t>> secretsPayload(const BridgeExecAgent& agent,
                                                                   const BridgeCredential& credential,
                                                                   const std::optional<std::string>& engineChannelSecret,
                                                                   const std::optional<std::string>& e2eStorageSecret,
                                                                   bool e2eSealShared);
    static Environment environment(const BridgeExecAgent& agent, const Environment& inherited,
                                   const ExecAgentAccount& account, const std::filesystem::path& home,
                                   const BridgeRuntimeLaunch& runtime);
    static Environment passthroughEnvironment(const Environment& inherited);
    static std::vector<std::string> arguments(const BridgeExecAgent& agent, const BridgeRuntimeLaunch& runtime);

    // A supervisor's runtime: the versioned one under <home>/Library/Application Support/Lumorra/AgentBridge
    // with "desktop-bridge/dist/main.js". A per-engine bridge's: the app bundle's
    // "Contents/Resources/AgentBridgeRuntime" (the executable's grandparent must be named "Contents") with
    // "cc-bridge/dist/cli.js", its PATH prefix the real runtime folder's "bin" and no version folder.
    static std::optional<BridgeRuntimeLaunch> runtime(const BridgeExecAgent& agent, const std::filesystem::path& home,
                                                      const std::optional<std::filesystem::path>& appExecutable,
                                                      const ExecAgentFiles& files = ExecAgentFiles::live());
};

}  // namespace lumorra::mackit
