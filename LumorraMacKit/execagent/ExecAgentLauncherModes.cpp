#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include "LumorraCore/crypto/Hmac.h"
#include "LumorraCore/json/CanonicalJson.h"
#include "LumorraCore/text/Base64.h"

#include <algorithm>
#include <array>

namespace lumorra::mackit {

namespace {

constexpr std::string_view secretsDescriptorVariable = "LUMORRA_SECRETS_FD";
constexpr std::string_view runtimePathTail = ":/usr/bin:/bin";
constexpr std::size_t maximumTerminalValueBytes = 256;
constexpr std::array<std::string_view, 6> terminalVariables{"TERM", "COLORTERM", "TERM_PROGRAM", "NO_COLOR", "COLUMNS", "LINES"};

// The first candidate whose compact sorted form fits the descriptor; one that cannot be written is too large.
std::optional<std::vector<std::uint8_t>> firstFitting(const std::vector<nlohmann::json>& candidates) {
    for (const nlohmann::json& candidate : candidates) {
        std::string text;
        try {
            text = core::writeCanonicalJson(candidate);
        } catch (const std::exception&) {
            continue;
        }
        if (text.size() <= ExecAgentLauncher::maximumSecretsBytes) return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    return std::nullopt;
}

bool isLowerHexDigest(const std::optional<std::string>& text) {
    return text && text->size() == 64 &&
           std::all_of(text->begin(), text->end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string derivedToken(const std::string& localToken, std::string_view label) {
    const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(localToken.data()), localToken.size());
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
    const std::vector<std::uint8_t> code = core::hmacSha256(key, data);
    return core::base64UrlEncode(code);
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

const std::vector<std::string>& ExecAgentLauncher::scopedTerminalCommands() {
    static const std::vector<std::string> commands{"mcp", "exec", "cp", "ls", "computers", "network"};
    return commands;
}

std::optional<std::vector<std::uint8_t>> ExecAgentLauncher::harnessSecretsPayload(
    const std::string& localToken, const std::optional<std::string>& accessToken,
    const std::optional<std::string>& engineChannelSecret) {
    nlohmann::json fullest{{"localToken", localToken}};
    if (accessToken) fullest["accessToken"] = *accessToken;
    const nlohmann::json withoutAccess{{"localToken", localToken}, {"accessToken", ""}};
    std::vector<nlohmann::json> candidates;
    if (isLowerHexDigest(engineChannelSecret)) {
        fullest["engineChannelSecret"] = *engineChannelSecret;
        nlohmann::json secretOnly = withoutAccess;
        secretOnly["engineChannelSecret"] = *engineChannelSecret;
        candidates = {fullest, secretOnly, withoutAccess};
    } else {
        candidates = {fullest, withoutAccess};
    }
    return firstFitting(candidates);
}

std::optional<std::vector<std::uint8_t>> ExecAgentLauncher::secretsPayload(const std::string& localToken,
                                                                           const std::optional<std::string>& accessToken) {
    nlohmann::json object{{"localToken", localToken}};
    if (accessToken) object["accessToken"] = *accessToken;
    return firstFitting({object});
}

ExecAgentLauncher::Environment ExecAgentLauncher::environment(const Environment& inherited, const ExecAgentAccount& account,
                                                              const HarnessRuntimePaths& paths) {
    Environment result = sanitizedEnvironment(inherited, account);
    result["PATH"] = paths.runtimeBin + std::string(runtimePathTail);
    result["LUMORRA_QVT_BIN"] = paths.qvtBin;
    result["LUMORRA_QVT_NODE"] = paths.node;
    result["LUMORRA_RUNTIME_BIN"] = paths.runtimeBin;
    result["LUMORRA_RUNTIME_NODE"] = paths.node;
    result["LUMORRA_HARNESS_PACKAGE"] = paths.harnessPackage;
    result["LUMORRA_HARNESS_ROOT"] = paths.harnessRoot;
    result[std::string(secretsDescriptorVariable)] = "3";
    return result;
}

std::vector<std::string> ExecAgentLauncher::arguments(const HarnessRuntimePaths& paths) {
    return {paths.node, "--disable-sigusr1", paths.cli, "start"};
}

TerminalCommandAccess ExecAgentLauncher::terminalAccess(const std::vector<std::string>& words) {
    using A = TerminalCommandAccess;
    if (words.empty()) return A::consented;
    const auto& scoped = scopedTerminalCommands();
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

std::string ExecAgentLauncher::deviceMcpToken(const std::string& localToken) {
    return derivedToken(localToken, deviceMcpTokenLabel);
}

std::string ExecAgentLauncher::browserHostToken(const std::string& localToken) {
    return derivedToken(localToken, browserHostTokenLabel);
}

ExecAgentLauncher::Environment ExecAgentLauncher::tuiEnvironment(const Environment& inherited, const ExecAgentAccount& account,
                                                                 const HarnessRuntimePaths& paths) {
    Environment result = sanitizedEnvironment(inherited, account);
    result["PATH"] = paths.runtimeBin + std::string(runtimePathTail);
    for (const std::string_view name : terminalVariables) {
        const auto found = inherited.find(std::string(name));
        if (found != inherited.end() && isTerminalValue(found->second)) result[found->first] = found->second;
    }
    result[std::string(secretsDescriptorVariable)] = "3";
    return result;
}

std::vector<std::string> ExecAgentLauncher::tuiArguments(const HarnessRuntimePaths& paths,
                                                         const std::vector<std::string>& arguments) {
    std::vector<std::string> result{paths.node, "--disable-sigusr1", paths.tui};
    result.insert(result.end(), arguments.begin(), arguments.end());
    return result;
}

}  // namespace lumorra::mackit
