/*
 * Keeps the install recipe of an engine, checks a downloaded script against it and builds the
 * environment for the run. `official` picks the recipe, `validate` compares a response and its
 * body with that recipe's fields, and `environment` works from the home folder and the inherited
 * variables alone. Nothing is kept between calls, and the download and the run are left to the
 * caller.
 */
#include "LumorraMacKit/bridges/AgentProgramRecipe.h"

#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"

#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/net/UrlParse.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include <string_view>

namespace lumorra::mackit {
namespace {

// Build-time addresses of the publishers' install scripts. None is pinned: the two repository files are
// read from their branch "main" and no recipe sets a digest, so what runs is what the publisher serves on
// the day, held only to `validate`'s rules (HTTPS from the same host and path, a script with its marker).
constexpr std::string_view kClaudeInstallScriptURL = "https://claude.ai/install.sh";
constexpr std::string_view kCodexInstallScriptURL =
    "https://raw.githubusercontent.com/openai/codex/main/scripts/install/install.sh";
constexpr std::string_view kGrokInstallScriptURL =
    "https://raw.githubusercontent.com/xai-org/grok-cli/main/install.sh";
constexpr std::string_view kKimiInstallScriptURL = "https://code.kimi.com/install.sh";

// The failed checks of `validate` all end here with one case, so the error does not tell which
// rule was broken.
[[noreturn]] void refuse() {
    throw AgentBridgeInstallFailure(AgentBridgeInstallFailure::Case::invalidInstallerResponse);
}

// Absent when the URL has no host.
std::optional<std::string> lowercasedHost(const boost::urls::url_view& url) {
    if (!url.has_authority() || url.host().empty()) return std::nullopt;
    return core::asciiLowercased(url.host());
}

}  // namespace

std::optional<AgentProgramRecipe> AgentProgramRecipe::official(AgentEngine engine) {
    switch (engine) {
        case AgentEngine::claude:
            return AgentProgramRecipe{std::string(kClaudeInstallScriptURL), "/bin/bash", "claude", std::nullopt, {}};
        case AgentEngine::codex:
            return AgentProgramRecipe{std::string(kCodexInstallScriptURL), "/bin/sh", "CODEX_NON_INTERACTIVE",
                                      std::nullopt, {}};
        case AgentEngine::grok:
            return AgentProgramRecipe{std::string(kGrokInstallScriptURL), "/bin/bash", "GROK_BIN_DIR", std::nullopt, {}};
        case AgentEngine::kimi:
            return AgentProgramRecipe{std::string(kKimiInstallScriptURL), "/bin/bash", "KIMI_NO_MODIFY_PATH",
                                      std::nullopt, {"--version", "2.5.0"}};
        // No recipe for these engines: the caller gets nothing to download and must handle the
        // empty answer.
        case AgentEngine::cursor:
        case AgentEngine::opencode:
        case AgentEngine::antigravity:
        case AgentEngine::qvt:
        case AgentEngine::pi:
            return std::nullopt;
    }
    // Reached only by a value outside the cases above.
    return std::nullopt;
}

void AgentProgramRecipe::validate(std::span<const std::uint8_t> body, const AgentProgramResponse& response) const {
    if (response.httpStatus != 200) refuse();
    if (!response.finalURL) refuse();
    const auto final = core::parseAbsoluteURI(*response.finalURL);
    if (!final) refuse();
    if (final->scheme() != "https") refuse();
    const auto expected = core::parseAbsoluteURI(url);
    if (!expected) refuse();
    // Host names ignore case, so `Claude.ai` matches `claude.ai`; the path on the next line does
    // not, so `/Install.sh` is refused.
    if (lowercasedHost(*final) != lowercasedHost(*expected)) refuse();
    if (final->encoded_path() != expected->encoded_path()) refuse();
    if (final->has_userinfo()) refuse();
    if (final->has_port() && final->port() != "443") refuse();
    if (!core::isValidUtf8(body)) refuse();
    // A view into `body`, not a copy. An empty body gets this far and fails the `#!` check.
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (!text.starts_with("#!")) refuse();
    if (text.find(marker) == std::string_view::npos) refuse();
    // The whole text is lowercased first, so `<HTML` counts too, wherever it stands.
    if (core::asciiLowercased(text).find("<html") != std::string::npos) refuse();
    // Skipped when the recipe has no digest. The text must match exactly, so a digest has to be
    // spelled the way `hexEncode` writes it.
    if (expectedSHA256 && core::hexEncode(core::Sha256::hash(body)) != *expectedSHA256) refuse();
}

std::map<std::string, std::string> AgentProgramRecipe::environment(const std::filesystem::path& home,
                                                                   const std::map<std::string, std::string>& inherited) {
    auto result = inherited;
    const auto path = inherited.find("PATH");
    // With home `/Users/x` and an inherited PATH of `/opt/bin`, the search goes through
    // `/Users/x/.local/bin`, `/Users/x/.grok/bin`, the four system folders and then `/opt/bin`.
    // The first match wins, so inherited folders cannot hide a system tool.
    result["PATH"] = (home / ".local/bin").string() + ":" + (home / ".grok/bin").string() +
                     ":/usr/bin:/bin:/usr/sbin:/sbin:" + (path == inherited.end() ? std::string() : path->second);
    result["SHELL"] = "/bin/sh";
    // Replaces inherited values as well: `CI=0` becomes `CI=1`.
    for (const char* name : {"CODEX_NON_INTERACTIVE", "NO_COLOR", "CI", "KIMI_NO_MODIFY_PATH"}) result[name] = "1";
    return result;
}

}  // namespace lumorra::mackit
