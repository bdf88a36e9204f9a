#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <array>
#include <optional>
#include <string_view>

namespace lumorra::protocol {

// The coding agents an agent context can name; `computer` is the app's own computer sessions.
enum class RemoteAgentEngine { claude, codex, cursor, grok, computer };

// In declaration order.
inline constexpr std::array<RemoteAgentEngine, 5> allRemoteAgentEngines{
    RemoteAgentEngine::claude, RemoteAgentEngine::codex, RemoteAgentEngine::cursor, RemoteAgentEngine::grok,
    RemoteAgentEngine::computer};

// The wire text is the case name.
std::string_view toWireText(RemoteAgentEngine engine) noexcept;
std::optional<RemoteAgentEngine> remoteAgentEngineFromWireText(std::string_view text) noexcept;
// Any other text fails with the reader's dataCorrupted.
RemoteAgentEngine remoteAgentEngineFromJson(const core::JsonReader& reader);

}  // namespace lumorra::protocol
