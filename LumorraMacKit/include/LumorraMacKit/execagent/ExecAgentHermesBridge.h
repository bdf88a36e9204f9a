#pragma once

#include "LumorraMacKit/execagent/BridgeRuntimeLaunch.h"
#include "LumorraMacKit/execagent/ExecAgentAccount.h"
#include "LumorraMacKit/execagent/ExecAgentFailure.h"
#include "LumorraMacKit/execagent/ExecAgentHandOver.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

struct ExecAgentDependencies;
struct HermesBridgeSecretValue;

// The Hermes bridge: its installed runtime with its stored secrets, only as its own launchd job.
class ExecAgentHermesBridge {
public:
    ExecAgentHermesBridge() = delete;

    using Environment = ExecAgentHandOver::Environment;

    static constexpr std::string_view label = "ai.lumorra.hermes-bridge";

    // Returns only when nothing was handed over.
    static ExecAgentFailure launch(const std::filesystem::path& home, const ExecAgentAccount& account,
                                   const Environment& sanitized, const ExecAgentDependencies& dependencies);

    // {"relayToken", "apiKey"} of the normalised values, then {"relayToken"}; none without a relay token or
    // when nothing fits.
    static std::optional<std::vector<std::uint8_t>> secretsPayload(const HermesBridgeSecretValue& value);
    static Environment environment(const Environment& inherited, const ExecAgentAccount& account,
                                   const std::filesystem::path& home);
    static std::vector<std::string> arguments(const BridgeRuntimeLaunch& runtime);
};

}  // namespace lumorra::mackit
