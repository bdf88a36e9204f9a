/*
 * Writes the shell script that starts the bridge, and decides whether a given script is one of the
 * app's own. ownership first asks isAppWrapper for an exact match with what script writes. Failing
 * that, it reads a longer form: a two-line head, then comments, proxy assignments and at most one
 * block that sources the env file, then a four-line core. The assignments are folded in script
 * order and reduced to one proxy URL and one bypass list. A line outside this grammar makes the
 * script notAppWrapper.
 */
#include "LumorraMacKit/jobs/GrokBridgeWrapper.h"

#include "LumorraCore/text/Utf8.h"
#include "LumorraMacKit/engines/BridgeCredentialFileIO.h"

#include <algorithm>
#include <set>
#include <vector>

namespace lumorra::mackit {

namespace {

// Starts with a colon because the runtime's bin folder goes in front. coreIsAppTemplate matches
// against it too, so a change here also changes which scripts already on disk are recognised.
constexpr std::string_view searchPathTail = ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

// One shell word in single quotes; a quote inside becomes '\''.
std::string shellQuoted(std::string_view value) {
    // For example, it's becomes 'it'\''s', and an empty value becomes '', which the shell still
    // counts as a word.
    std::string quoted("'");
    for (const char c : value) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

// The views point into `text` and must not outlive it. "a\nb\n" gives "a", "b" and an empty line;
// an empty text gives one empty line, so the result has at least one element.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t begin = 0;;) {
        const std::size_t end = text.find('\n', begin);
        lines.push_back(text.substr(begin, end == std::string_view::npos ? end : end - begin));
        if (end == std::string_view::npos) return lines;
        begin = end + 1;
    }
}

// The text between `prefix` and `suffix` when the line is exactly that.
std::optional<std::string_view> between(std::string_view line, std::string_view prefix, std::string_view suffix) {
    // The length test keeps prefix and suffix from sharing characters; without it the subtraction
    // below could wrap.
    if (line.size() < prefix.size() + suffix.size() || !line.starts_with(prefix) || !line.ends_with(suffix))
        return std::nullopt;
    return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

bool isProxyVariable(std::string_view name) {
    const auto& names = GrokEgressProxy::variables;
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Characters an unquoted value may hold. Blanks, quotes, $, backtick, backslash, semicolon, & and
// | are left out, so a value with one of them is refused unless suitable quotes enclose it.
bool isBareValueCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_.,:/@*+%=-[]").find(c) != std::string_view::npos;
}

}  // namespace

// The result has six lines and no final line feed. isAppWrapper compares against it byte for byte
// and coreIsAppTemplate spells out its last four lines again, so a change of wording here has to
// be carried over there.
std::string GrokBridgeWrapper::script(const std::optional<std::filesystem::path>& bundledRuntime) {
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

// Takes the runtime's root out of the NODE line, builds the whole script again from that root and
// compares the two. Only the root may vary; one changed byte elsewhere gives false.
bool GrokBridgeWrapper::isAppWrapper(std::string_view script) {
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
    return script == GrokBridgeWrapper::script(std::filesystem::path(root));
}

// Nothing is read until the reader is called, so each call sees the file as it is then. The path
// is captured by value, which lets the reader outlive `homeDirectory`.
GrokBridgeWrapper::EnvFileReader GrokBridgeWrapper::environmentFileReader(
    const std::filesystem::path& homeDirectory) {
    const std::filesystem::path file = homeDirectory / ".lumorra" / "grok-bridge.env";
    return [file] { return BridgeCredentialFileIO::readRegularFile(file); };
}

// Judges the path by its text alone and does not look at the disk. It must be absolute and either
// end in appRuntimeSuffix or name a direct child of the versions folder: "versions/1.2" there
// passes on the second rule, "versions/1.2/x" does not.
bool GrokBridgeWrapper::isAppRuntime(std::string_view path, const std::filesystem::path& homeDirectory) {
    if (!path.starts_with('/') || path.find('\'') != std::string_view::npos) return false;
    for (std::size_t begin = 1; begin <= path.size();) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(begin, end - begin);
        // Dot components go first: "versions/.." has no further slash and would otherwise pass
        // below as a copy named "..".
        if (component == "." || component == "..") return false;
        begin = end + 1;
    }
    if (path.ends_with(appRuntimeSuffix)) return true;
    // The closing slash keeps a sibling such as "versions-old/1" from matching the prefix.
    const std::string versions =
        (homeDirectory / "Library" / "Application Support" / "Lumorra" / "AgentBridge" / "versions").string() + "/";
    if (!path.starts_with(versions)) return false;
    const std::string_view copy = path.substr(versions.size());
    return !copy.empty() && copy.find('/') == std::string_view::npos;
}

// Checks the last four lines of a script. The roots in NODE and PATH are judged separately and may
// differ, but the CLI line must belong to the same root as NODE.
bool GrokBridgeWrapper::coreIsAppTemplate(const std::vector<std::string_view>& lines,
                                              const std::filesystem::path& homeDirectory) {
    if (lines.size() != 4) return false;
    const auto nodeRoot = between(lines[0], "NODE='", "/bin/node'");
    const auto pathRoot = between(lines[2], "export PATH='", std::string("/bin") + std::string(searchPathTail) + "'");
    if (!nodeRoot || !pathRoot || lines[3] != "exec \"$NODE\" \"$CLI\" grok-start") return false;
    if (!isAppRuntime(*nodeRoot, homeDirectory) || !isAppRuntime(*pathRoot, homeDirectory)) return false;
    return lines[1] == "CLI=" + shellQuoted(std::string(*nodeRoot) + "/cc-bridge/dist/cli.js");
}

std::optional<std::pair<std::string, std::string>> GrokBridgeWrapper::proxyAssignment(std::string_view line,
                                                                                         bool requireExport) {
    constexpr std::string_view exportWord = "export ";
    if (line.starts_with(exportWord)) line.remove_prefix(exportWord.size());
    else if (requireExport) return std::nullopt;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, equals);
    if (!isProxyVariable(name)) return std::nullopt;
    std::string_view value = line.substr(equals + 1);
    // The size test stops a lone quote from serving as both ends; it falls to the bare check,
    // which refuses it.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        value = value.substr(1, value.size() - 2);
        if (value.find('\'') != std::string_view::npos) return std::nullopt;
    } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        // Nothing the shell would expand or unescape inside double quotes.
        if (value.find_first_of("\"$`\\") != std::string_view::npos) return std::nullopt;
    } else if (!std::all_of(value.begin(), value.end(), isBareValueCharacter)) {
        return std::nullopt;
    }
    return std::pair(std::string(name), std::string(value));
}

// A missing file gives an empty map, matching the script, whose -f test then skips the sourcing.
// nullopt means the values cannot be known: the read threw, the bytes are not UTF-8, or a line is
// neither blank, comment nor proxy assignment.
std::optional<std::map<std::string, std::string>> GrokBridgeWrapper::envFileAssignments(const EnvFileReader& read) {
    std::optional<std::vector<std::uint8_t>> data;
    try {
        data = read();
    } catch (...) {
        // Unreadable, unlike missing: the assignments are unknown.
        return std::nullopt;
    }
    std::map<std::string, std::string> assignments;
    if (!data) return assignments;
    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    if (!core::isValidUtf8(text)) return std::nullopt;
    for (const std::string_view raw : linesOf(text)) {
        const std::size_t begin = raw.find_first_not_of(" \t");
        if (begin == std::string_view::npos) continue;
        // Only spaces and tabs are trimmed. A carriage return stays on the line, so an assignment
        // in a CRLF file is refused.
        const std::string_view line = raw.substr(begin, raw.find_last_not_of(" \t") - begin + 1);
        if (line.starts_with('#')) continue;
        auto assignment = proxyAssignment(line, false);
        if (!assignment) return std::nullopt;
        // A repeated name keeps its last value, as it would in the shell.
        assignments[assignment->first] = std::move(assignment->second);
    }
    return assignments;
}

GrokWrapperOwnership GrokBridgeWrapper::ownership(std::string_view script, const std::filesystem::path& homeDirectory,
                                                      const std::optional<std::string>& legacyToken,
                                                      const EnvFileReader& envFile) {
    if (isAppWrapper(script)) return GrokWrapperOwnership::appWrapper(std::nullopt);
    std::vector<std::string_view> lines = linesOf(script);
    // Drops one empty last line, so a script counts the same with or without a final line feed.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Six is the two head lines plus the four of the core; the test also keeps the subtraction for
    // coreStart from wrapping.
    if (lines.size() < 6 || lines[0] != "#!/bin/sh" || lines[1] != "unset GROK_AGENT")
        return GrokWrapperOwnership::notAppWrapper();
    const std::size_t coreStart = lines.size() - 4;
    if (!coreIsAppTemplate({lines.begin() + static_cast<std::ptrdiff_t>(coreStart), lines.end()}, homeDirectory))
        return GrokWrapperOwnership::notAppWrapper();

    const std::string quotedEnvLine =
        "GROK_ENV=" + shellQuoted((homeDirectory / ".lumorra" / "grok-bridge.env").string());
    constexpr std::string_view blockRest[] = {"if [ -f \"$GROK_ENV\" ]; then", "  set -a", "  . \"$GROK_ENV\"",
                                              "  set +a", "fi"};
    // Filled in script order, later entries replacing earlier ones: the env file overrides exports
    // above its block, and exports below the block override the file.
    std::map<std::string, std::string> values;
    bool blockTaken = false;
    for (std::size_t i = 2; i < coreStart; ++i) {
        const std::string_view line = lines[i];
        if (line.empty() || line.starts_with('#')) continue;
        const bool envLine = line == "GROK_ENV=\"$HOME/.lumorra/grok-bridge.env\"" || line == quotedEnvLine;
        // The five lines after GROK_ENV must all lie before the core: a block at line index 2 ends
        // at 7, so coreStart must be at least 8. A second block, or a GROK_ENV line without its
        // rest, falls through to proxyAssignment, which refuses it for lacking export.
        if (envLine && !blockTaken && i + 5 < coreStart &&
            std::equal(std::begin(blockRest), std::end(blockRest), lines.begin() + static_cast<std::ptrdiff_t>(i + 1))) {
            const auto fromFile = envFileAssignments(envFile);
            if (!fromFile) return GrokWrapperOwnership::notAppWrapper();
            for (const auto& [name, value] : *fromFile) values[name] = value;
            blockTaken = true;
            // Together with the loop's own increment this moves on to the line after "fi".
            i += 5;
            continue;
        }
        auto assignment = proxyAssignment(line, true);
        if (!assignment) return GrokWrapperOwnership::notAppWrapper();
        values[assignment->first] = std::move(assignment->second);
    }

    std::vector<std::string> urls;
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        // An empty value counts as unset, so a later empty assignment takes an earlier URL out of
        // play.
        if (const auto found = values.find(name); found != values.end() && !found->second.empty())
            urls.push_back(found->second);
    }
    // Without a proxy URL a bypass list has no effect on the result, and the script is still the
    // app's.
    if (urls.empty()) return GrokWrapperOwnership::appWrapper(std::nullopt);
    if (std::any_of(urls.begin(), urls.end(), [&](const std::string& url) { return url != urls.front(); }))
        return GrokWrapperOwnership::notAppWrapper();
    // Being a set, it folds equal NO_PROXY and no_proxy values into one; two entries mean that
    // they disagree.
    std::set<std::string> bypasses;
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (const auto found = values.find(name); found != values.end() && !found->second.empty())
            bypasses.insert(found->second);
    }
    if (bypasses.size() > 1 || !GrokEgressProxy::endpoint(urls.front())) return GrokWrapperOwnership::notAppWrapper();
    const std::optional<std::string> bypass = bypasses.empty() ? std::nullopt : std::optional(*bypasses.begin());
    const std::optional<std::string> list = GrokEgressProxy::strictNoProxy(bypass, legacyToken);
    if (!list) return GrokWrapperOwnership::notAppWrapper();
    return GrokWrapperOwnership::appWrapper(GrokEgressProxySetting{urls.front(), *list});
}

}  // namespace lumorra::mackit
