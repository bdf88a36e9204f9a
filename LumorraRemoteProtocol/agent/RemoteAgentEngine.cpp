#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include "wire/WireEnum.h"

namespace lumorra::protocol {

namespace {
constexpr detail::WireTextTable<RemoteAgentEngine, 5> kTexts{{
    {RemoteAgentEngine::claude, "claude"},
    {RemoteAgentEngine::codex, "codex"},
    {RemoteAgentEngine::cursor, "cursor"},
    {RemoteAgentEngine::grok, "grok"},
    {RemoteAgentEngine::computer, "computer"},
}};
}  // namespace

std::string_view toWireText(RemoteAgentEngine engine) noexcept { return detail::wireText(kTexts, engine); }

std::optional<RemoteAgentEngine> remoteAgentEngineFromWireText(std::string_view text) noexcept {
    return detail::fromWireText(kTexts, text);
}

RemoteAgentEngine remoteAgentEngineFromJson(const core::JsonReader& reader) {
    return detail::readWireEnum(reader, kTexts, "an agent engine");
}

}  // namespace lumorra::protocol
