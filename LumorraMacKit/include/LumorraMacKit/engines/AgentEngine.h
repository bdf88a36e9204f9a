#pragma once

#include "LumorraMacKit/engines/BridgeCredentialEngine.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

// The coding-agent engines that run an agent bridge. File names, job labels and markers use the
// file stem; the wire, JSON and credential id use the raw value (they differ only for claude).
enum class AgentEngine { claude, codex, cursor, grok, kimi, opencode, antigravity, qvt, pi };

// Every engine in declaration order.
inline constexpr std::array<AgentEngine, 9> kAllAgentEngines = {
    AgentEngine::claude, AgentEngine::codex,       AgentEngine::cursor, AgentEngine::grok, AgentEngine::kimi,
    AgentEngine::opencode, AgentEngine::antigravity, AgentEngine::qvt,    AgentEngine::pi,
};

std::string_view rawValue(AgentEngine engine) noexcept;
// Exactly the nine raw values, case-sensitive.
std::optional<AgentEngine> agentEngineFromRawValue(std::string_view text) noexcept;
std::string_view fileStem(AgentEngine engine) noexcept;
// The engines in ascending byte order of their raw values, which is not the enumeration's order.
std::vector<AgentEngine> sortedByRawValue(const std::set<AgentEngine>& engines);

// Claude, codex and cursor run under the bridge supervisor; the rest have a launch agent each.
bool usesSupervisor(AgentEngine engine) noexcept;
// "ai.lumorra.<stem>-bridge".
std::string legacyServiceLabel(AgentEngine engine);
BridgeCredentialEngine credentialEngine(AgentEngine engine);
// The path of the engine's bridge endpoint on the relay host.
std::string relayPath(AgentEngine engine);
// "wss://<relay host><relay path>".
std::string relayURL(AgentEngine engine);

// JSON form: the raw value. Anything else fails with core::JsonReadError.
nlohmann::json agentEngineToJson(AgentEngine engine);
AgentEngine agentEngineFromJson(const nlohmann::json& json);

}  // namespace lumorra::mackit
