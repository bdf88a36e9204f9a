#pragma once

#include "LumorraCore/json/JsonReader.h"

#include <array>
#include <optional>
#include <span>
#include <string>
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

// The engine of a frontmost application by its exact bundle identifier: the Codex app, the Cursor
// editor, or this app's own windows (computer).
std::optional<RemoteAgentEngine> remoteAgentEngineOfApplication(std::string_view bundleId) noexcept;

// The engine of an executable path or name, first rule first: a versioned Claude install, the Claude
// and Codex npm entry scripts, a released grok binary, then the bare names "claude", "codex",
// "cursor-agent" and "grok". Case-sensitive.
std::optional<RemoteAgentEngine> remoteAgentEngineOfCommand(std::string_view executable);

// The command's engine, else, for a "node" or "bun" executable, the engine of its script (argument 1,
// argument 0 first) unless that is an option.
std::optional<RemoteAgentEngine> remoteAgentEngineOfProcess(std::string_view executable,
                                                            std::span<const std::string> arguments);

}  // namespace lumorra::protocol
