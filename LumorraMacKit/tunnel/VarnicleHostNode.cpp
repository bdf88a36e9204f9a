#include "LumorraMacKit/tunnel/VarnicleHostNode.h"

#include "tunnel/VersionPieces.h"

#include "LumorraCore/text/Text.h"
#include "LumorraCore/text/Utf8.h"

#include <algorithm>

namespace lumorra::mackit::VarnicleHostNode {
namespace {

bool supported(const std::vector<std::int64_t>& version) {
    if (version.size() < 2) return false;
    const std::int64_t major = version[0];
    const std::int64_t minor = version[1];
    const std::int64_t patch = version.size() > 2 ? version[2] : 0;
    switch (major) {
        case 22: return minor > 22 || (minor == 22 && patch >= 3);
        case 24: return minor >= 15;
        case 25: return minor >= 9;
        default: return false;
    }
}

std::vector<std::int64_t> nodeVersion(std::string_view text) {
    text = core::trimmedWhiteSpaceByCodePoint(text);
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    return versionNumbers(text);
}

}  // namespace

const std::vector<std::string>& defaultCandidates() {
    static const std::vector<std::string> paths{
        "/opt/homebrew/opt/node@24/bin/node", "/usr/local/opt/node@24/bin/node", "/opt/homebrew/opt/node@22/bin/node",
        "/usr/local/opt/node@22/bin/node",    "/opt/homebrew/opt/node@25/bin/node", "/usr/local/opt/node@25/bin/node",
        "/opt/homebrew/bin/node",             "/usr/local/bin/node",
    };
    return paths;
}

std::optional<std::string> shebangLine(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!core::isValidUtf8(text)) return std::nullopt;
    return std::string(text.substr(0, text.find('\n')));
}

bool shebangUsesEnvNode(const std::optional<std::string>& line) {
    if (!line) return false;
    std::string_view text = core::trimmedWhiteSpaceByCodePoint(*line);
    if (!text.starts_with("#!")) return false;
    text.remove_prefix(2);
    const auto pieces = core::splitAtWhiteSpace(text);
    return pieces.size() >= 2 && pieces.front().ends_with("/env") &&
           std::find(pieces.begin(), pieces.end(), std::string_view("node")) != pieces.end();
}

Invocation invocation(const std::string& executablePath, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& shebangLine, const std::optional<std::string>& nodePath) {
    if (shebangUsesEnvNode(shebangLine) && nodePath && !nodePath->empty()) {
        std::vector<std::string> withScript{executablePath};
        withScript.insert(withScript.end(), arguments.begin(), arguments.end());
        return {*nodePath, std::move(withScript)};
    }
    return {executablePath, arguments};
}

std::optional<std::string> select(const std::optional<std::string>& preferred,
                                  const std::vector<std::string>& candidates, const VersionLookup& versionOf) {
    std::vector<std::string> paths;
    if (preferred) paths.push_back(*preferred);
    paths.insert(paths.end(), candidates.begin(), candidates.end());
    std::vector<std::string> seen;
    for (const std::string& path : paths) {
        if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
        seen.push_back(path);
        const auto version = versionOf(path);
        if (version && supported(nodeVersion(*version))) return path;
    }
    return std::nullopt;
}

bool stderrIndicatesIncompatibleRuntime(std::string_view standardError) {
    const std::string lowered = core::asciiLowercased(standardError);
    return lowered.find("node.js") != std::string::npos && lowered.find("is required") != std::string::npos;
}

}  // namespace lumorra::mackit::VarnicleHostNode
