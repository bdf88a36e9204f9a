#include "LumorraMacKit/execagent/ExecAgentHermesBridge.h"

#include "LumorraMacKit/execagent/ExecAgentDependencies.h"
#include "LumorraMacKit/tunnel/HermesBridgeSecretValue.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

namespace {

constexpr std::string_view launchName = "hermes-bridge";

}  // namespace

ExecAgentFailure ExecAgentHermesBridge::launch(const std::filesystem::path& home, const ExecAgentAccount& account,
                                               const Environment& sanitized, const ExecAgentDependencies& dependencies) {
    if (const auto refused = ExecAgentHandOver::notStartedByJob(launchName, std::string(label), dependencies)) return *refused;

    const auto runtime = dependencies.resolveHermesRuntime(home);
    if (!runtime) return {"hermes-bridge: runtime missing; open Lumorra to repair it.", 0};
    const HermesBridgeSecretRead read = dependencies.hermesSecrets(home);
    if (std::holds_alternative<HermesBridgeSecretRead::Missing>(read.state))
        return {"hermes-bridge: not connected; open Lumorra to connect it.", 0};
    if (std::holds_alternative<HermesBridgeSecretRead::Unavailable>(read.state)) return {"hermes-bridge: credential unavailable", 75};
    const auto secrets = secretsPayload(std::get<HermesBridgeSecretValue>(read.state));
    if (!secrets) return {"hermes-bridge: could not hand over secrets", 75};
    return dependencies.exec(launchName, runtime->node.string(), arguments(*runtime), environment(sanitized, account, home),
                             *secrets);
}

std::optional<std::vector<std::uint8_t>> ExecAgentHermesBridge::secretsPayload(const HermesBridgeSecretValue& value) {
    const auto relay = HermesBridgeSecretValue::normalized(std::optional<std::string>(value.relayToken));
    if (!relay) return std::nullopt;
    const auto key = HermesBridgeSecretValue::normalized(value.apiKey);
    nlohmann::json fullest{{"relayToken", *relay}};
    if (key) fullest["apiKey"] = *key;
    return ExecAgentHandOver::firstFittingSecrets({fullest, nlohmann::json{{"relayToken", *relay}}});
}

ExecAgentHermesBridge::Environment ExecAgentHermesBridge::environment(const Environment& inherited,
                                                                      const ExecAgentAccount& account,
                                                                      const std::filesystem::path& home) {
    Environment result = ExecAgentHandOver::sanitizedEnvironment(inherited, account);
    result["PATH"] = "/usr/bin:/bin:/usr/sbin:/sbin";
    result["HERMES_BRIDGE_CONFIG"] = (home / ".lumorra" / "hermes-bridge.json").string();
    result[std::string(ExecAgentHandOver::secretsDescriptorVariable)] = "3";
    return result;
}

std::vector<std::string> ExecAgentHermesBridge::arguments(const BridgeRuntimeLaunch& runtime) {
    return {runtime.node.string(), "--disable-sigusr1", runtime.entry.string()};
}

}  // namespace lumorra::mackit
