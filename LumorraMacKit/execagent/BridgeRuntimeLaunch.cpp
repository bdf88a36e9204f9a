#include "LumorraMacKit/execagent/BridgeRuntimeLaunch.h"

#include <string_view>

namespace lumorra::mackit {

namespace fs = std::filesystem;

std::optional<BridgeRuntimeLaunch> BridgeRuntimeLaunch::versioned(const fs::path& root, const std::string& entryRelative,
                                                                  const ExecAgentFiles& files) {
    const std::optional<std::string> link = files.readLink((root / "current").string());
    constexpr std::string_view prefix = "versions/";
    if (!link || !std::string_view(*link).starts_with(prefix)) return std::nullopt;
    const std::string name = link->substr(prefix.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    return contained((root / "versions" / name).string(), files.resolve((root / "versions").string()), entryRelative, files);
}

std::optional<BridgeRuntimeLaunch> BridgeRuntimeLaunch::contained(const std::string& runtimeRoot, const std::string& containment,
                                                                  const std::string& entryRelative, const ExecAgentFiles& files) {
    const std::string node = runtimeRoot + "/bin/node";
    const std::string entry = runtimeRoot + "/" + entryRelative;
    if (!files.isExecutable(node) || !files.isFile(entry)) return std::nullopt;
    const std::string realRoot = files.resolve(runtimeRoot);
    const std::string realNode = files.resolve(node);
    const std::string realEntry = files.resolve(entry);
    if (!ExecAgentFiles::isInside(realRoot, containment) || !ExecAgentFiles::isInside(realNode, realRoot) ||
        !ExecAgentFiles::isInside(realEntry, realRoot)) {
        return std::nullopt;
    }
    return BridgeRuntimeLaunch{realNode, realEntry, std::nullopt, fs::path(realRoot)};
}

}  // namespace lumorra::mackit
