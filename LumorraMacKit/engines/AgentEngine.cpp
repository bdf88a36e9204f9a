#include "LumorraMacKit/engines/AgentEngine.h"

#include <algorithm>

#include "LumorraCore/json/JsonReader.h"
#include "LumorraCore/text/EnumTexts.h"
#include "LumorraMacKit/origin/LumorraOriginPolicy.h"

#include <nlohmann/json.hpp>

namespace lumorra::mackit {

namespace {

constexpr core::EnumTexts<AgentEngine, 9> kRawValues{{
    {AgentEngine::claude, "claude"},
    {AgentEngine::codex, "codex"},
    {AgentEngine::cursor, "cursor"},
    {AgentEngine::grok, "grok"},
    {AgentEngine::kimi, "kimi"},
    {AgentEngine::opencode, "opencode"},
    {AgentEngine::antigravity, "antigravity"},
    {AgentEngine::qvt, "qvt"},
    {AgentEngine::pi, "pi"},
}};

}  // namespace

std::string_view rawValue(AgentEngine engine) noexcept { return core::textOf(kRawValues, engine); }

std::optional<AgentEngine> agentEngineFromRawValue(std::string_view text) noexcept {
    return core::valueOf(kRawValues, text);
}

std::string_view fileStem(AgentEngine engine) noexcept {
    return engine == AgentEngine::claude ? std::string_view("cc") : rawValue(engine);
}

std::vector<AgentEngine> sortedByRawValue(const std::set<AgentEngine>& engines) {
    std::vector<AgentEngine> sorted(engines.begin(), engines.end());
    std::sort(sorted.begin(), sorted.end(), [](AgentEngine a, AgentEngine b) { return rawValue(a) < rawValue(b); });
    return sorted;
}

bool usesSupervisor(AgentEngine engine) noexcept {
    return engine == AgentEngine::claude || engine == AgentEngine::codex || engine == AgentEngine::cursor;
}

std::string legacyServiceLabel(AgentEngine engine) {
    std::string label("ai.lumorra.");
    label.append(fileStem(engine)).append("-bridge");
    return label;
}

BridgeCredentialEngine credentialEngine(AgentEngine engine) {
    const std::string stem(fileStem(engine));
    BridgeCredentialEngine record{std::string(rawValue(engine)), ".lumorra/" + stem + "-bridge.json", {}, false};
    if (engine == AgentEngine::claude) {
        record.identityRelativePaths = {".lumorra/cc-identity.json"};
        record.identityIsCredentialSource = true;
    } else if (engine == AgentEngine::cursor) {
        record.identityRelativePaths = {".lumorra/cursor-identity.json"};
    }
    return record;
}

std::string relayPath(AgentEngine engine) {
    switch (engine) {
        case AgentEngine::claude:
        case AgentEngine::codex:
        case AgentEngine::grok: {
            std::string path("/");
            path.append(fileStem(engine)).append("-bridge/connect");
            return path;
        }
        default: {
            std::string path("/api/v1/");
            path.append(rawValue(engine)).append("-bridge/connect");
            return path;
        }
    }
}

std::string relayURL(AgentEngine engine) {
    std::string url("wss://");
    url.append(LumorraOriginPolicy::relayHost()).append(relayPath(engine));
    return url;
}

nlohmann::json agentEngineToJson(AgentEngine engine) { return std::string(rawValue(engine)); }

AgentEngine agentEngineFromJson(const nlohmann::json& json) {
    const core::JsonReader reader(json);
    const auto text = reader.read<std::string>();
    const auto engine = agentEngineFromRawValue(text);
    if (!engine)
        throw core::JsonReadError(core::JsonReadFault::dataCorrupted, reader.codingPath(),
                                  "not an agent engine: " + text);
    return *engine;
}

}  // namespace lumorra::mackit
