#include "LumorraMacKit/execagent/ExecAgentBridgeJob.h"

#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/engines/BridgeCredential.h"
#include "LumorraMacKit/execagent/ExecAgentDependencies.h"
#include "LumorraMacKit/secrets/AppMintedSecret.h"
#include "LumorraMacKit/jobs/LaunchdJobPid.h"
#include "LumorraMacKit/jobs/LaunchdProgramArguments.h"
#include "LumorraMacKit/engines/ComputerIdentityProvenance.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace lumorra::mackit {

namespace {

using Environment = ExecAgentBridgeJob::Environment;

constexpr std::string_view launchName = "bridge";

constexpr std::size_t maximumPassedValueBytes = 4'096;
constexpr std::string_view debugSupervisorLabelPrefix = "ai.lumorra.desktop-bridge.debug";

BridgeExecAgent claudeSupervisor() { return BridgeExecAgent::supervisor(credentialEngine(AgentEngine::claude)); }
BridgeExecAgent codexSupervisor() { return BridgeExecAgent::supervisor(BridgeCredentialEngine::codex()); }

std::optional<std::string> validSecret(const std::optional<std::string>& text) {
    if (text && AppMintedSecret::isValidSecret(*text)) return text;
    return std::nullopt;
}

// No NUL and none of the line breaks U+000A–U+000D, U+0085, U+2028 and U+2029 (as UTF-8).
bool hasNoLineBreak(const std::string& value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte == 0 || (byte >= 0x0A && byte <= 0x0D)) return false;
        if (byte == 0xC2 && i + 1 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x85) return false;
        if (byte == 0xE2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80) {
            const auto third = static_cast<unsigned char>(value[i + 2]);
            if (third == 0xA8 || third == 0xA9) return false;
        }
    }
    return true;
}

bool isPassableValue(const std::string& value, bool mustBeAbsolute) {
    return !value.empty() && value.size() <= maximumPassedValueBytes && (!mustBeAbsolute || value.starts_with("/")) &&
           hasNoLineBreak(value);
}

// The job's arguments are this program, "--exec-agent" and the sibling's own name, nothing else.
bool runsAsSibling(const std::optional<std::vector<std::string>>& arguments, const BridgeExecAgent& sibling) {
    return arguments && arguments->size() == 3 && (*arguments)[1] == "--exec-agent" && (*arguments)[2] == sibling.name;
}

bool inheritsProxy(const Environment& environment) {
    for (const std::string_view name : GrokEgressProxy::urlVariables) {
        std::string lower(name);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const std::string& key : {std::string(name), lower}) {
            const auto found = environment.find(key);
            if (found != environment.end() && !found->second.empty()) return true;
        }
    }
    return false;
}

}  // namespace

const std::vector<std::string>& ExecAgentBridgeJob::passthroughVariables() {
    static const std::vector<std::string> names{"SSH_AUTH_SOCK", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY",
                                                "http_proxy",    "https_proxy", "all_proxy",  "no_proxy"};
    return names;
}

bool ExecAgentBridgeJob::getsEngineChannelSecret(const BridgeExecAgent& agent) {
    return agent == claudeSupervisor() || agent == codexSupervisor();
}

std::optional<BridgeExecAgent> ExecAgentBridgeJob::e2eSealSibling(const BridgeExecAgent& agent) {
    if (agent.engine == claudeSupervisor().engine) return codexSupervisor();
    if (agent.engine == codexSupervisor().engine) return claudeSupervisor();
    return std::nullopt;
}

std::vector<ExecAgentBridgeJob::E2ESealGateJob> ExecAgentBridgeJob::e2eSealGateJobs(const BridgeExecAgent& agent) {
    const auto sibling = e2eSealSibling(agent);
    if (!sibling) return {};
    using K = E2ESealGateJob::Kind;
    const std::string debug(debugSupervisorLabelPrefix);
    return {{K::sameFlavor, sibling, sibling->label},
            {K::otherFlavor, std::nullopt, debug + ".claude"},
            {K::otherFlavor, std::nullopt, debug + ".codex"},
            {K::npmService, std::nullopt, "ai.lumorra.cc-bridge"},
            {K::npmService, std::nullopt, "ai.lumorra.codex-bridge"}};
}

bool ExecAgentBridgeJob::executable(const std::optional<std::string>& path, const std::string& folder) {
    if (!path || !path->starts_with("/")) return false;
    for (std::size_t start = 0; start <= path->size();) {
        std::size_t end = path->find('/', start);
        if (end == std::string::npos) end = path->size();
        const std::string_view component(path->data() + start, end - start);
        if (component == "." || component == "..") return false;
        start = end + 1;
    }
    const std::string inside = folder.ends_with("/") ? folder : folder + "/";
    return path->size() > inside.size() && path->starts_with(inside);
}

bool ExecAgentBridgeJob::sharedE2EStorageSealable(const E2ESealGateJob& job, const std::optional<std::string>& versionDirectory,
                                                  const std::optional<LaunchctlPrint>& print, std::uint32_t uid,
                                                  const PlistReader& plist, const PlistExists& plistExists,
                                                  const SiblingExecutable& siblingExecutable) {
    if (!versionDirectory || !versionDirectory->starts_with("/") || versionDirectory->size() < 2) return false;
    if (!print) return false;
    bool loaded = false;
    std::optional<std::int32_t> runningPid;
    if (print->status == 0) {
        const LaunchdJobPid state = LaunchdJobPid::fromPrint(print->output, uid, job.label);
        if (std::holds_alternative<LaunchdJobPid::Unavailable>(state.state)) return false;
        if (const auto* pid = std::get_if<LaunchdJobPid::Pid>(&state.state)) runningPid = pid->value;
        loaded = true;
    } else if (print->status != 113) {
        return false;
    }

    switch (job.kind) {
    case E2ESealGateJob::Kind::otherFlavor: return !loaded;
    case E2ESealGateJob::Kind::npmService: return !loaded && plistExists(job.label) == std::optional<bool>(false);
    case E2ESealGateJob::Kind::sameFlavor: break;
    }
    if (!job.sibling) return false;
    if (!loaded) {
        const LaunchAgentPlistRead read = plist(*job.sibling);
        if (std::holds_alternative<LaunchAgentPlistRead::Absent>(read.state)) return true;
        const auto* data = std::get_if<LaunchAgentPlistRead::Data>(&read.state);
        return data != nullptr && runsAsSibling(LaunchdProgramArguments::plist(data->bytes), *job.sibling);
    }
    if (!runsAsSibling(LaunchdProgramArguments::loaded(print->output), *job.sibling)) return false;
    if (!runningPid) return true;
    return executable(siblingExecutable(*runningPid), *versionDirectory);
}

std::optional<std::vector<std::uint8_t>> ExecAgentBridgeJob::secretsPayload(
    const BridgeExecAgent& agent, const BridgeCredential& credential, const std::optional<std::string>& engineChannelSecret,
    const std::optional<std::string>& e2eStorageSecret, bool e2eSealShared) {
    if (!BridgeCredential::isValidToken(credential.token)) return std::nullopt;
    nlohmann::json base{{"token", credential.token}};
    const BridgeCredentialEngine& engine = agent.engine;
    if (agent.isSupervisor() || engine == BridgeCredentialEngine::kimi() || engine == BridgeCredentialEngine::antigravity() ||
        engine == BridgeCredentialEngine::opencode() || engine == BridgeCredentialEngine::qvt() ||
        engine == BridgeCredentialEngine::pi())
        base["bridgeId"] = credential.bridgeId;
    nlohmann::json endToEnd = base;
    if (const auto secret = validSecret(e2eStorageSecret)) {
        endToEnd["e2eStorageSecret"] = *secret;
        if (e2eSealShared && e2eSealSibling(agent)) endToEnd["e2eSealShared"] = "1";
    }
    nlohmann::json full = endToEnd;
    if (const auto secret = validSecret(engineChannelSecret); secret && getsEngineChannelSecret(agent))
        full["engineChannelSecret"] = *secret;
    return ExecAgentHandOver::firstFittingSecrets({full, endToEnd, base});
}

Environment ExecAgentBridgeJob::environment(const BridgeExecAgent& agent, const Environment& inherited,
                                            const ExecAgentAccount& account, const std::filesystem::path& home,
                                            const BridgeRuntimeLaunch& runtime) {
    Environment result = ExecAgentHandOver::sanitizedEnvironment(inherited, account);
    if (account.shell && account.shell->starts_with("/")) result["SHELL"] = *account.shell;
    if (agent.isSupervisor()) {
        result["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
        result["LUMORRA_BRIDGE_DISTRIBUTION"] = "lumorra-mac-managed";
        result["LUMORRA_MANAGED_ENGINES_FILE"] = (home / ".lumorra" / "desktop-managed-engines.json").string();
    } else {
        const std::string tail = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
        result["PATH"] = runtime.pathPrefix ? runtime.pathPrefix->string() + ":" + tail : tail;
    }
    if (agent.engine == BridgeCredentialEngine::opencode()) {
        static const std::array<std::string_view, 8> names{"XDG_STATE_HOME",      "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                           "XDG_CACHE_HOME",      "OPENCODE_CONFIG_DIR", "OPENCODE_CONFIG",
                                                           "OPENCODE_DB",         "LUMORRA_OPENCODE_BIN"};
        for (const std::string_view name : names) {
            const auto found = inherited.find(std::string(name));
            if (found != inherited.end() && isPassableValue(found->second, name != "OPENCODE_DB"))
                result[found->first] = found->second;
        }
    }
    result[std::string(ExecAgentHandOver::secretsDescriptorVariable)] = "3";
    return result;
}

Environment ExecAgentBridgeJob::passthroughEnvironment(const Environment& inherited) {
    Environment result;
    for (const std::string& name : passthroughVariables()) {
        const auto found = inherited.find(name);
        if (found != inherited.end() && isPassableValue(found->second, name == "SSH_AUTH_SOCK")) result[name] = found->second;
    }
    return result;
}

std::vector<std::string> ExecAgentBridgeJob::arguments(const BridgeExecAgent& agent, const BridgeRuntimeLaunch& runtime) {
    std::vector<std::string> result{runtime.node.string(), "--disable-sigusr1", runtime.entry.string()};
    if (agent.isSupervisor()) {
        result.insert(result.end(), {"supervisor", "--engine", agent.engine.id});
        return result;
    }
    const BridgeCredentialEngine& engine = agent.engine;
    if (engine == BridgeCredentialEngine::pi()) result.emplace_back("pi-run");
    else if (engine == BridgeCredentialEngine::qvt()) result.emplace_back("qvt");
    else if (engine == BridgeCredentialEngine::antigravity()) result.emplace_back("antigravity-run");
    else if (engine == BridgeCredentialEngine::opencode()) result.emplace_back("opencode-run");
    else if (engine == BridgeCredentialEngine::kimi()) result.emplace_back("kimi-run");
    else result.emplace_back("grok-start");
    return result;
}

std::optional<std::string> ExecAgentBridgeJob::e2eStorageSecret(const std::filesystem::path& home,
                                                                const ExecAgentDependencies& dependencies) {
    const double deadline = dependencies.uptime() + 10.0;
    for (int tries = 10;; --tries) {
        const AppMintedSecretRead read = dependencies.e2eStorageSecret(home);
        switch (read.which) {
        case AppMintedSecretRead::Case::secret: return validSecret(read.value);
        case AppMintedSecretRead::Case::missing: return std::nullopt;
        case AppMintedSecretRead::Case::unavailable: break;
        }
        if (tries <= 0 || dependencies.uptime() + 1.0 > deadline) {
            dependencies.log(std::string(e2eStorageGiveUpLine));
            return std::nullopt;
        }
        dependencies.sleep(1.0);
    }
}

ExecAgentFailure ExecAgentBridgeJob::launch(const BridgeExecAgent& agent, const std::filesystem::path& home,
                                            const ExecAgentAccount& account, const Environment& inherited,
                                            const ExecAgentDependencies& dependencies) {
    if (const auto refused = ExecAgentHandOver::notStartedByJob(launchName, agent.label, dependencies)) return *refused;

    const auto runtime = dependencies.resolveBridgeRuntime(agent, home);
    if (!runtime) return {"bridge: bundled runtime missing; open Lumorra to repair it.", 0};
    const BridgeCredentialRead read = dependencies.bridgeCredential(agent.engine, home);
    if (read.kind == BridgeCredentialRead::Case::unavailable || (read.kind == BridgeCredentialRead::Case::credential && !read.value))
        return {"bridge: credential unavailable", 75};
    if (read.kind == BridgeCredentialRead::Case::missing) return {"bridge: not paired; open Lumorra to connect it.", 0};
    const BridgeCredential& credential = *read.value;

    const auto thisComputer = dependencies.thisComputerDeviceId();
    const auto configured = ComputerIdentityProvenance::configAccountDeviceId(home / agent.engine.configRelativePath);
    if (ComputerIdentityProvenance::claimsAnotherComputer(ComputerIdentityProvenance::tokenTargetDeviceId(credential.token),
                                                          thisComputer) ||
        ComputerIdentityProvenance::claimsAnotherComputer(configured, thisComputer))
        return {"bridge: identity belongs to another computer; open Lumorra to register this Mac.", 0};

    const auto e2e = e2eStorageSecret(home, dependencies);
    std::optional<std::string> engineChannel;
    if (getsEngineChannelSecret(agent)) engineChannel = dependencies.engineChannelSecret(home);

    bool sealShared = false;
    const auto gateJobs = e2eSealGateJobs(agent);
    if (e2e && !gateJobs.empty()) {
        const std::optional<std::string> versionDirectory =
            runtime->versionDirectory ? std::optional(runtime->versionDirectory->string()) : std::nullopt;
        const PlistReader plist = [&](const BridgeExecAgent& sibling) { return dependencies.bridgeLaunchAgentPlist(sibling, home); };
        const PlistExists exists = [&](const std::string& label) { return dependencies.launchAgentPlistExists(label, home); };
        const SiblingExecutable siblingExecutable = [&](std::int32_t p) { return dependencies.processExecutablePath(p); };
        sealShared = true;
        for (const E2ESealGateJob& gate : gateJobs) {
            const auto print = dependencies.launchctlPrint(gate.label);
            if (!sharedE2EStorageSealable(gate, versionDirectory, print, static_cast<std::uint32_t>(::getuid()), plist, exists,
                                          siblingExecutable)) {
                sealShared = false;
                break;
            }
        }
    }

    const auto secrets = secretsPayload(agent, credential, engineChannel, e2e, sealShared);
    if (!secrets) return {"bridge: could not hand over secrets", 75};

    Environment environment = ExecAgentBridgeJob::environment(agent, inherited, account, home, *runtime);
    for (const auto& [key, value] : passthroughEnvironment(inherited)) environment.emplace(key, value);
    ExecAgentHandOver::setMachineFingerprint(environment, dependencies.machineFingerprint(home));

    if (agent.engine == BridgeCredentialEngine::grok()) {
        const auto resolution = dependencies.grokEgressProxy(home, inheritsProxy(environment), dependencies.log);
        GrokEgressProxy::apply(resolution, environment);
    }
    return dependencies.exec(launchName, runtime->node.string(), arguments(agent, *runtime), environment, *secrets);
}

std::optional<BridgeRuntimeLaunch> ExecAgentBridgeJob::runtime(const BridgeExecAgent& agent, const std::filesystem::path& home,
                                                               const std::optional<std::filesystem::path>& appExecutable,
                                                               const ExecAgentFiles& files) {
    if (agent.isSupervisor()) {
        return BridgeRuntimeLaunch::versioned(home / "Library" / "Application Support" / "Lumorra" / "AgentBridge",
                                              "desktop-bridge/dist/main.js", files);
    }
    if (!appExecutable || !appExecutable->string().starts_with("/")) return std::nullopt;
    const std::filesystem::path contents = appExecutable->parent_path().parent_path();
    if (contents.filename() != "Contents") return std::nullopt;
    std::optional<BridgeRuntimeLaunch> launch =
        BridgeRuntimeLaunch::contained((contents / "Resources" / "AgentBridgeRuntime").string(), files.resolve(contents.string()),
                                       "cc-bridge/dist/cli.js", files);
    if (!launch) return std::nullopt;
    launch->pathPrefix = std::filesystem::path(launch->versionDirectory->string() + "/bin");
    launch->versionDirectory.reset();
    return launch;
}

}  // namespace lumorra::mackit
