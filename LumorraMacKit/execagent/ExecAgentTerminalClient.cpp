#include "LumorraMacKit/execagent/ExecAgentTerminalClient.h"

#include "LumorraMacKit/execagent/ExecAgentComputerRuntime.h"
#include "LumorraMacKit/execagent/ExecAgentDependencies.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace lumorra::mackit {

namespace {

constexpr std::string_view launchName = "lumorra";
constexpr std::size_t maximumTerminalValueBytes = 256;
constexpr std::array<std::string_view, 6> terminalVariables{"TERM", "COLORTERM", "TERM_PROGRAM", "NO_COLOR", "COLUMNS", "LINES"};

ExecAgentFailure consentFailure(ExecAgentConsent consent) {
    switch (consent) {
    case ExecAgentConsent::denied: return {"lumorra: connection refused in Lumorra.", 77};
    case ExecAgentConsent::recentRequest:
        return {"lumorra: another connection request was just made. Answer it, or try again in a minute.", 77};
    case ExecAgentConsent::abandoned: return {"lumorra: the confirmation closed without an answer.", 77};
    default:
        return {"lumorra: connection not authorized. This command needs confirmation in Lumorra, which is only offered "
                "to a foreground interactive terminal; scripts and agents cannot request it. Do not retry automatically.",
                77};
    }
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

ExecAgentFailure ExecAgentTerminalClient::launch(const std::vector<std::string>& words, const ExecAgentPreflight& ready,
                                                 const ExecAgentAccount& account, const Environment& inherited,
                                                 const ExecAgentDependencies& deps) {
    const auto resolved = deps.resolveRuntime(ready.harnessRoot);
    if (!resolved || !deps.tuiEntryIsUsable(resolved->first))
        return {"lumorra: Lumorra computer runtime missing; open Lumorra to reinstall it.", 78};

    std::optional<std::vector<std::uint8_t>> secrets;
    const TerminalCommandAccess granted = access(words);
    if (granted == TerminalCommandAccess::unscoped) {
        secrets = std::vector<std::uint8_t>{'{', '}'};
    } else {
        if (granted == TerminalCommandAccess::consented) {
            const ExecAgentConsent consent = deps.confirmTerminal(words);
            if (consent != ExecAgentConsent::allowed) return consentFailure(consent);
        }
        // The terminal client only reads the stored token: it never mints or rotates one.
        auto token = deps.storedLocalToken(ready.homeDirectory);
        if (!token) return {"lumorra: local token unavailable", 75};
        if (granted == TerminalCommandAccess::deviceScoped) token = deviceMcpToken(*token);
        secrets = ExecAgentHandOver::secretsPayload(*token, std::nullopt);
        if (!secrets) return {"lumorra: could not hand over secrets", 75};
    }
    return deps.exec(launchName, resolved->second, arguments(resolved->first, words),
                     environment(inherited, account, resolved->first), *secrets);
}

const std::vector<std::string>& ExecAgentTerminalClient::scopedCommands() {
    static const std::vector<std::string> commands{"mcp", "exec", "cp", "ls", "computers", "network"};
    return commands;
}

TerminalCommandAccess ExecAgentTerminalClient::access(const std::vector<std::string>& words) {
    using A = TerminalCommandAccess;
    if (words.empty()) return A::consented;
    const auto& scoped = scopedCommands();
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

std::string ExecAgentTerminalClient::deviceMcpToken(const std::string& localToken) {
    return ExecAgentHandOver::derivedToken(localToken, deviceMcpTokenLabel);
}

ExecAgentTerminalClient::Environment ExecAgentTerminalClient::environment(const Environment& inherited,
                                                                          const ExecAgentAccount& account,
                                                                          const HarnessRuntimePaths& paths) {
    Environment result = ExecAgentHandOver::sanitizedEnvironment(inherited, account);
    result["PATH"] = ExecAgentComputerRuntime::path(paths);
    for (const std::string_view name : terminalVariables) {
        const auto found = inherited.find(std::string(name));
        if (found != inherited.end() && isTerminalValue(found->second)) result[found->first] = found->second;
    }
    result[std::string(ExecAgentHandOver::secretsDescriptorVariable)] = "3";
    return result;
}

std::vector<std::string> ExecAgentTerminalClient::arguments(const HarnessRuntimePaths& paths,
                                                            const std::vector<std::string>& words) {
    std::vector<std::string> result{paths.node, "--disable-sigusr1", paths.tui};
    result.insert(result.end(), words.begin(), words.end());
    return result;
}

bool ExecAgentTerminalClient::installedEntryIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files) {
    return ExecAgentComputerRuntime::entryIsUsable(paths.tui, paths, files);
}

}  // namespace lumorra::mackit
