#include "tunnel/TunnelMethods.h"

#include <chrono>
#include <cstdint>
#include <type_traits>
#include <variant>

namespace lumorra::mackit {

namespace {

using Object = NativeJSON::Object;

template <class T>
NativeJSON orNull(const std::optional<T>& value) {
    if (!value) return nullptr;
    return NativeJSON(*value);
}

NativeJSON varnicleConfigJSON(const VarnicleConfigState& state) {
    return std::visit(
        [](const auto& config) -> NativeJSON {
            using T = std::decay_t<decltype(config)>;
            if constexpr (std::is_same_v<T, VarnicleConfig::Valid>) {
                const VarnicleConfigSummary& summary = config.summary;
                return Object{{"state", "valid"},
                              {"gatewayPort", orNull(summary.gatewayPort)},
                              {"pluginPort", orNull(summary.pluginPort)},
                              {"relayConfigured", summary.relayConfigured},
                              {"gatewayTokenPresent", summary.gatewayTokenPresent},
                              {"subdomain", orNull(summary.subdomain)}};
            } else if constexpr (std::is_same_v<T, VarnicleConfig::Missing>) {
                return Object{{"state", "missing"}};
            } else {
                return Object{{"state", "unreadable"}};
            }
        },
        state);
}

NativeJSON hermesConfigJSON(const HermesConfigState& state) {
    return std::visit(
        [](const auto& config) -> NativeJSON {
            using T = std::decay_t<decltype(config)>;
            if constexpr (std::is_same_v<T, HermesConfig::Valid>) {
                // The provider's URL, the model and whether an API key is kept stay on this machine.
                return Object{{"state", "valid"},
                              {"subdomain", config.summary.subdomain},
                              {"providerPort", config.summary.providerPort},
                              {"relayTokenPresent", config.summary.relayTokenPresent}};
            } else if constexpr (std::is_same_v<T, HermesConfig::Missing>) {
                return Object{{"state", "missing"}};
            } else {
                return Object{{"state", "invalid"}};
            }
        },
        state);
}

NativeJSON serviceJSON(const HermesServiceState& state) {
    return std::visit(
        [](const auto& service) -> NativeJSON {
            using T = std::decay_t<decltype(service)>;
            if constexpr (std::is_same_v<T, HermesService::Loaded>) {
                return Object{{"state", "loaded"}, {"pid", orNull(service.pid)}};
            } else if constexpr (std::is_same_v<T, HermesService::Unknown>) {
                return Object{{"state", "unknown"}};
            } else {
                return Object{{"state", "notLoaded"}};
            }
        },
        state);
}

NativeJSON providerJSON(const std::optional<HermesProviderEvidence>& provider) {
    if (!provider) return nullptr;
    return Object{{"port", provider->port},
                  {"probe", TunnelMethods::outcomeJSON(provider->probe)},
                  {"modelCount", provider->models.size()},
                  {"discovered", provider->discovered}};
}

}  // namespace

double TunnelMethods::checkedAtMilliseconds(core::WallPoint time) {
    const std::int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    constexpr std::int64_t perMillisecond = 1'000'000;
    std::int64_t milliseconds = nanoseconds / perMillisecond;
    const std::int64_t rest = nanoseconds % perMillisecond;
    if (rest >= perMillisecond / 2) ++milliseconds;
    if (rest <= -perMillisecond / 2) --milliseconds;
    return static_cast<double>(milliseconds);
}

NativeJSON TunnelMethods::outcomeJSON(const TunnelProbeOutcome& outcome) {
    return std::visit(
        [](const auto& value) -> NativeJSON {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, TunnelProbe::Ok>) {
                return "ok";
            } else if constexpr (std::is_same_v<T, TunnelProbe::Refused>) {
                return Object{{"refused", orNull(value.statusCode)}};
            } else if constexpr (std::is_same_v<T, TunnelProbe::Skipped>) {
                return "skipped";
            } else if constexpr (std::is_same_v<T, TunnelProbe::Unreachable>) {
                return "unreachable";
            } else {
                return "timedOut";
            }
        },
        outcome);
}

NativeJSON TunnelMethods::listenerJSON(const std::optional<TunnelListenerEvidence>& listener) {
    if (!listener) return nullptr;
    return Object{{"pid", orNull(listener->pid)},
                  {"ownedByCurrentUser", orNull(listener->ownedByCurrentUser)},
                  {"bindsNonLoopback", listener->bindsNonLoopback}};
}

NativeJSON TunnelMethods::varnicleJSON(const VarnicleLocalEvidence& evidence) {
    NativeJSON installation = nullptr;
    if (evidence.pluginInstallation) installation = rawValue(*evidence.pluginInstallation);
    return Object{{"mode", rawValue(TunnelAgentMode::varnicle)},
                  {"checkedAt", checkedAtMilliseconds(evidence.checkedAt)},
                  {"executableFound", evidence.executablePath.has_value()},
                  {"config", varnicleConfigJSON(evidence.config)},
                  {"gatewayPort", evidence.gatewayPort},
                  {"pluginPort", evidence.pluginPort},
                  {"gatewayRPC", outcomeJSON(evidence.gatewayRPC)},
                  {"channel", outcomeJSON(evidence.channel)},
                  {"gatewayListener", listenerJSON(evidence.gatewayListener)},
                  {"pluginListener", listenerJSON(evidence.pluginListener)},
                  {"gatewayProcessPID", orNull(evidence.gatewayProcessPID)},
                  {"gatewayVersion", orNull(evidence.gatewayVersion)},
                  {"pluginInstallation", installation}};
}

NativeJSON TunnelMethods::hermesJSON(const HermesLocalEvidence& evidence) {
    return Object{{"mode", rawValue(TunnelAgentMode::hermes)},
                  {"checkedAt", checkedAtMilliseconds(evidence.checkedAt)},
                  {"config", hermesConfigJSON(evidence.config)},
                  {"service", serviceJSON(evidence.service)},
                  {"provider", providerJSON(evidence.provider)}};
}

NativeJSON TunnelMethods::evidenceJSON(TunnelAgentMode mode, const NativeTunnelState& state) {
    if (mode == TunnelAgentMode::hermes) return state.hermes ? hermesJSON(*state.hermes) : NativeJSON();
    return state.varnicle ? varnicleJSON(*state.varnicle) : NativeJSON();
}

NativeJSON TunnelMethods::stepJSON(TunnelAgentMode mode, TunnelAgentTransactionStep step) {
    return Object{{"mode", rawValue(mode)}, {"step", rawValue(step)}};
}

}  // namespace lumorra::mackit
