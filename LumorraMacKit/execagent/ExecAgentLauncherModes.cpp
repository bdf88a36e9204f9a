#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include "LumorraMacKit/tunnel/HermesBridgeSecretValue.h"
#include "LumorraMacKit/execagent/ExecAgentDependencies.h"

#include "LumorraCore/crypto/Hmac.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Base64.h"

#include <algorithm>
#include <array>

namespace lumorra::mackit {

namespace {

constexpr std::string_view secretsDescriptorVariable = "LUMORRA_SECRETS_FD";
constexpr std::string_view runtimePathTail = ":/usr/bin:/bin";
constexpr std::size_t maximumTerminalValueBytes = 256;
constexpr std::array<std::string_view, 6> terminalVariables{"TERM", "COLORTERM", "TERM_PROGRAM", "NO_COLOR", "COLUMNS", "LINES"};

bool isLowerHexDigest(const std::optional<std::string>& text) {
    return text && text->size() == 64 &&
           std::all_of(text->begin(), text->end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string derivedToken(const std::string& localToken, std::string_view label) {
    const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(localToken.data()), localToken.size());
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
    const std::vector<std::uint8_t> code = core::hmacSha256(key, data);
    return core::base64UrlEncode(code);
}

bool isTerminalValue(const std::string& value) {
    if (value.size() > maximumTerminalValueBytes) return false;
    // Bytes of multi-byte UTF-8 sequences are all above 0x7F, so a byte test finds every control scalar.
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ExecAgentLauncher::firstFittingSecrets(const std::vector<nlohmann::json>& candidates) {
    for (const nlohmann::json& candidate : candidates) {
        std::string text;
        try {
            text = core::writeCanonicalJson(candidate);
        } catch (const std::exception&) {
            continue;
        }
        if (text.size() <= maximumSecretsBytes) return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    return std::nullopt;
}

const std::vector<std::string>& ExecAgentLauncher::scopedTerminalCommands() {
    static const std::vector<std::string> commands{"mcp", "exec", "cp", "ls", "computers", "network"};
    return commands;
}

std::optional<std::vector<std::uint8_t>> ExecAgentLauncher::harnessSecretsPayload(
    const std::string& localToken, const std::optional<std::string>& accessToken,
    const std::optional<std::string>& engineChannelSecret) {
    nlohmann::json fullest{{"localToken", localToken}};
    if (accessToken) fullest["accessToken"] = *accessToken;
    const nlohmann::json withoutAccess{{"localToken", localToken}, {"accessToken", ""}};
    std::vector<nlohmann::json> candidates;
    if (isLowerHexDigest(engineChannelSecret)) {
        fullest["engineChannelSecret"] = *engineChannelSecret;
        nlohmann::json secretOnly = withoutAccess;
        secretOnly["engineChannelSecret"] = *engineChannelSecret;
        candidates = {fullest, secretOnly, withoutAccess};
    } else {
        candidates = {fullest, withoutAccess};
    }
    return firstFittingSecrets(candidates);
}

std::optional<std::vector<std::uint8_t>> ExecAgentLauncher::secretsPayload(const std::string& localToken,
                                                                           const std::optional<std::string>& accessToken) {
    nlohmann::json object{{"localToken", localToken}};
    if (accessToken) object["accessToken"] = *accessToken;
    return firstFittingSecrets({object});
}

ExecAgentLauncher::Environment ExecAgentLauncher::environment(const Environment& inherited, const ExecAgentAccount& account,
                                                              const HarnessRuntimePaths& paths) {
    Environment result = sanitizedEnvironment(inherited, account);
    result["PATH"] = paths.runtimeBin + std::string(runtimePathTail);
    result["LUMORRA_QVT_BIN"] = paths.qvtBin;
    result["LUMORRA_QVT_NODE"] = paths.node;
    result["LUMORRA_RUNTIME_BIN"] = paths.runtimeBin;
    result["LUMORRA_RUNTIME_NODE"] = paths.node;
    result["LUMORRA_HARNESS_PACKAGE"] = paths.harnessPackage;
    result["LUMORRA_HARNESS_ROOT"] = paths.harnessRoot;
    result[std::string(secretsDescriptorVariable)] = "3";
    return result;
}

std::vector<std::string> ExecAgentLauncher::arguments(const HarnessRuntimePaths& paths) {
    return {paths.node, "--disable-sigusr1", paths.cli, "start"};
}

TerminalCommandAccess ExecAgentLauncher::terminalAccess(const std::vector<std::string>& words) {
    using A = TerminalCommandAccess;
    if (words.empty()) return A::consented;
    const auto& scoped = scopedTerminalCommands();
    if (std::find(scoped.begin(), scoped.end(), words[0]) != scoped.end()) return A::deviceScoped;
    const auto isHelp = [](const std::string& word) { return word == "--help" || word == "-h"; };
    if (isHelp(words[0])) return A::unscoped;

    std::string command = "tui";
    bool json = false;
    std::string permission = "workspace-write";
    std::optional<std::string> session;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (isHelp(word)) return A::unscoped;
        if (word == "new" || word == "sessions" || word == "doctor") {
            if (i != 0) return A::unscoped;
            command = word;
        } else if (word == "--json") {
            json = true;
        } else if (word == "--cwd" || word == "--session" || word == "--permission" || word == "--socket") {
            if (i + 1 >= words.size() || words[i + 1].starts_with("--")) return A::unscoped;
            const std::string& value = words[++i];
            if (word == "--session") session = value;
            if (word == "--permission") permission = value;
        } else {
            return A::unscoped;
        }
    }
    if (permission != "read-only" && permission != "workspace-write" && permission != "danger-full-access") return A::unscoped;
    if (session && (!session->starts_with("lc-") || command == "new")) return A::unscoped;
    if (json && command != "sessions") return A::unscoped;
    return A::consented;
}

std::string ExecAgentLauncher::deviceMcpToken(const std::string& localToken) {
    return derivedToken(localToken, deviceMcpTokenLabel);
}

std::string ExecAgentLauncher::browserHostToken(const std::string& localToken) {
    return derivedToken(localToken, browserHostTokenLabel);
}

ExecAgentLauncher::Environment ExecAgentLauncher::tuiEnvironment(const Environment& inherited, const ExecAgentAccount& account,
                                                                 const HarnessRuntimePaths& paths) {
    Environment result = sanitizedEnvironment(inherited, account);
    result["PATH"] = paths.runtimeBin + std::string(runtimePathTail);
    for (const std::string_view name : terminalVariables) {
        const auto found = inherited.find(std::string(name));
        if (found != inherited.end() && isTerminalValue(found->second)) result[found->first] = found->second;
    }
    result[std::string(secretsDescriptorVariable)] = "3";
    return result;
}

std::vector<std::string> ExecAgentLauncher::tuiArguments(const HarnessRuntimePaths& paths,
                                                         const std::vector<std::string>& arguments) {
    std::vector<std::string> result{paths.node, "--disable-sigusr1", paths.tui};
    result.insert(result.end(), arguments.begin(), arguments.end());
    return result;
}

std::vector<std::string> ExecAgentLauncher::browserHostArguments(const HarnessRuntimePaths& paths, const std::string& origin) {
    return {paths.node, "--disable-sigusr1", paths.browserHost, origin};
}

ExecAgentFailure ExecAgentLauncher::launchBrowserHost(const std::string& origin, const std::filesystem::path& home,
                                                      const std::filesystem::path& root, const ExecAgentAccount&,
                                                      const Environment& sanitized, const ExecAgentDependencies& dependencies) {
    const auto resolved = dependencies.resolveRuntime(root);
    if (!resolved || !dependencies.browserHostEntryIsUsable(resolved->first))
        return {"browser-host: Lumorra computer runtime missing; open Lumorra to reinstall it.", 78};
    // Only a stored token: the browser must never be the one that creates the computer's credential.
    const auto localToken = dependencies.storedLocalToken(home);
    if (!localToken) return {"browser-host: credential unavailable; open Lumorra.", 75};
    const auto secrets = secretsPayload(browserHostToken(*localToken), std::nullopt);
    if (!secrets) return {"browser-host: could not hand over secrets", 75};
    Environment environment = sanitized;
    environment["PATH"] = resolved->first.runtimeBin + std::string(runtimePathTail);
    environment[std::string(secretsDescriptorVariable)] = "3";
    return dependencies.exec("browser-host", resolved->second, browserHostArguments(resolved->first, origin), environment,
                             *secrets);
}

std::optional<std::vector<std::uint8_t>> ExecAgentLauncher::hermesSecretsPayload(const HermesBridgeSecretValue& value) {
    const auto relay = HermesBridgeSecretValue::normalized(std::optional<std::string>(value.relayToken));
    if (!relay) return std::nullopt;
    const auto key = HermesBridgeSecretValue::normalized(value.apiKey);
    nlohmann::json fullest{{"relayToken", *relay}};
    if (key) fullest["apiKey"] = *key;
    return firstFittingSecrets({fullest, nlohmann::json{{"relayToken", *relay}}});
}

ExecAgentLauncher::Environment ExecAgentLauncher::hermesEnvironment(const Environment& inherited, const ExecAgentAccount& account,
                                                                    const std::filesystem::path& home) {
    Environment result = sanitizedEnvironment(inherited, account);
    result["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    result["HERMES_BRIDGE_CONFIG"] = (home / ".lumorra" / "hermes-bridge.json").string();
    result[std::string(secretsDescriptorVariable)] = "3";
    return result;
}

std::vector<std::string> ExecAgentLauncher::hermesArguments(const BridgeRuntimeLaunch& runtime) {
    return {runtime.node.string(), "--disable-sigusr1", runtime.entry.string()};
}

ExecAgentFailure ExecAgentLauncher::launchHermesBridge(const std::filesystem::path& home, const ExecAgentAccount& account,
                                                       const Environment& sanitized, const ExecAgentDependencies& dependencies) {
    const ExecAgentFailure notStartedByJob{"hermes-bridge: not started by its launchd job", 0};
    const LaunchdJobPid job = dependencies.launchdJobPid(std::string(hermesBridgeLabel));
    if (std::holds_alternative<LaunchdJobPid::Unavailable>(job.state)) return {"hermes-bridge: launchd state unavailable", 75};
    const auto* pid = std::get_if<LaunchdJobPid::Pid>(&job.state);
    if (pid == nullptr || pid->value != dependencies.processIdentifier()) return notStartedByJob;

    const auto runtime = dependencies.resolveHermesRuntime(home);
    if (!runtime) return {"hermes-bridge: runtime missing; open Lumorra to repair it.", 0};
    const HermesBridgeSecretRead read = dependencies.hermesSecrets(home);
    if (std::holds_alternative<HermesBridgeSecretRead::Missing>(read.state))
        return {"hermes-bridge: not connected; open Lumorra to connect it.", 0};
    if (std::holds_alternative<HermesBridgeSecretRead::Unavailable>(read.state)) return {"hermes-bridge: credential unavailable", 75};
    const auto secrets = hermesSecretsPayload(std::get<HermesBridgeSecretValue>(read.state));
    if (!secrets) return {"hermes-bridge: could not hand over secrets", 75};
    return dependencies.exec("hermes-bridge", runtime->node.string(), hermesArguments(*runtime),
                             hermesEnvironment(sanitized, account, home), *secrets);
}

}  // namespace lumorra::mackit
