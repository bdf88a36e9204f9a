#include "LumorraMacKit/bridges/GrokBridgeLaunchAgent.h"

#include "LumorraCore/text/Text.h"
#include "LumorraMacKit/identity/ComputerIdentityProvenance.h"

#include <unicode/stringoptions.h>
#include <unicode/unistr.h>

#include <vector>

namespace lumorra::mackit {

namespace {

constexpr std::string_view searchPathTail = ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

// One shell word in single quotes; a quote inside becomes '\''.
std::string shellQuoted(std::string_view value) {
    std::string quoted("'");
    for (const char c : value) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
        if (end == std::string_view::npos) return lines;
        begin = end + 1;
    }
}

icu::UnicodeString unicodeOf(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

std::string GrokBridgeLaunchAgent::wrapperScript(const std::optional<std::filesystem::path>& bundledRuntime) {
    std::string node = "/usr/bin/env";
    std::string cli;
    std::string searchPath(searchPathTail);
    if (bundledRuntime) {
        const std::string root = bundledRuntime->string();
        node = root + "/bin/node";
        cli = root + "/cc-bridge/dist/cli.js";
        searchPath = root + "/bin" + searchPath;
    }
    return "#!/bin/sh\n"
           "unset GROK_AGENT\n"
           "NODE=" + shellQuoted(node) + "\n"
           "CLI=" + shellQuoted(cli) + "\n"
           "export PATH=" + shellQuoted(searchPath) + "\n"
           "exec \"$NODE\" \"$CLI\" grok-start";
}

bool GrokBridgeLaunchAgent::isAppWrapper(std::string_view script) {
    // A final line feed makes a seventh, empty line.
    const std::vector<std::string_view> lines = linesOf(script);
    if (lines.size() != 6) return false;
    constexpr std::string_view prefix = "NODE='";
    constexpr std::string_view suffix = "/bin/node'";
    const std::string_view nodeLine = lines[2];
    if (nodeLine.size() < prefix.size() + suffix.size() || !nodeLine.starts_with(prefix) || !nodeLine.ends_with(suffix))
        return false;
    const std::string_view root = nodeLine.substr(prefix.size(), nodeLine.size() - prefix.size() - suffix.size());
    if (!root.starts_with('/') || !root.ends_with(appRuntimeSuffix) || root.find('\'') != std::string_view::npos)
        return false;
    return script == wrapperScript(std::filesystem::path(root));
}

std::optional<std::string> GrokBridgeLaunchAgent::tokenOwner(const std::optional<std::string>& token) {
    return ComputerIdentityProvenance::tokenClaim(token, "uid");
}

bool GrokBridgeLaunchAgent::sameAccount(std::string_view a, std::string_view b) {
    const std::string_view first = core::trimmedWhiteSpaceByCodePoint(a);
    if (first.empty()) return false;
    return unicodeOf(first).caseCompare(unicodeOf(core::trimmedWhiteSpaceByCodePoint(b)), U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace lumorra::mackit
