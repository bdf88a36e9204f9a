/*
 * Maps an agent engine to and from its wire text and recognises one from a bundle id, an
 * executable path or a process. The wire functions share a single table, so writing and reading
 * agree. Process recognition tries the executable first and falls back to the script that a
 * JavaScript runtime was started with; both steps use the same command rules.
 */
#include "LumorraRemoteProtocol/agent/RemoteAgentEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFilePath.h"
#include "wire/WireEnum.h"

#include "LumorraCore/text/IcuPattern.h"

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


// Compares whole ids, and gives none for the terminal engines claude and grok, which the command
// rules recognise.
std::optional<RemoteAgentEngine> remoteAgentEngineOfApplication(std::string_view bundleId) noexcept {
    if (bundleId == "com.openai.codex") return RemoteAgentEngine::codex;
    if (bundleId == "com.todesktop.230313mzl4w4u92") return RemoteAgentEngine::cursor;
    if (bundleId == "com.varnicle.dorvane.mac") return RemoteAgentEngine::computer;
    return std::nullopt;
}

std::optional<RemoteAgentEngine> remoteAgentEngineOfCommand(std::string_view executable) {
    static const core::IcuPattern versionedClaude("/claude/versions/[0-9][^/]*$");
    static const core::IcuPattern releasedGrok("^grok-[0-9]+\\.[0-9]+\\.[0-9]+-macos-(aarch64|x86_64)$");
    // The last component here is a version such as 2.1.0, not a usable name, so the full path is
    // matched; the plain search spares other commands the pattern.
    if (executable.find("/claude/versions/") != std::string_view::npos && versionedClaude.finds(executable))
        return RemoteAgentEngine::claude;
    // Script names such as cli.js are too common to judge alone, so the package path must precede
    // them.
    if (executable.ends_with("/@anthropic-ai/claude-code/cli.js") ||
        executable.ends_with("/@anthropic-ai/claude-code/bin/claude.js"))
        return RemoteAgentEngine::claude;
    if (executable.ends_with("/@openai/codex/bin/codex.js")) return RemoteAgentEngine::codex;
    const std::string name = RemoteFilePath::lastComponent(executable);
    if (name.starts_with("grok-") && releasedGrok.finds(name)) return RemoteAgentEngine::grok;
    if (name == "claude") return RemoteAgentEngine::claude;
    if (name == "codex") return RemoteAgentEngine::codex;
    if (name == "cursor-agent") return RemoteAgentEngine::cursor;
    if (name == "grok") return RemoteAgentEngine::grok;
    return std::nullopt;
}

std::optional<RemoteAgentEngine> remoteAgentEngineOfProcess(std::string_view executable,
                                                            std::span<const std::string> arguments) {
    if (auto engine = remoteAgentEngineOfCommand(executable)) return engine;
    const std::string runtime = RemoteFilePath::lastComponent(executable);
    // Element 1 is taken as the script: node with "/opt/bin/codex" there gives codex, while an
    // option such as "--inspect" gives none.
    if ((runtime == "node" || runtime == "bun") && arguments.size() >= 2 && !arguments[1].starts_with('-'))
        return remoteAgentEngineOfCommand(arguments[1]);
    return std::nullopt;
}

}  // namespace lumorra::protocol
