#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include <unistd.h>

#include <array>

namespace lumorra::mackit {

namespace fs = std::filesystem;

std::optional<fs::path> ExecAgentLauncher::currentExecutablePath() {
    if (::getpid() <= 0) return std::nullopt;
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

std::optional<BridgeRuntimeLaunch> ExecAgentLauncher::containedRuntime(const std::string& runtimeRoot,
                                                                       const std::string& containment,
                                                                       const std::string& entryRelative,
                                                                       const ExecAgentFiles& files) {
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

std::optional<BridgeRuntimeLaunch> ExecAgentLauncher::versionedRuntime(const fs::path& root, const std::string& entryRelative,
                                                                       const ExecAgentFiles& files) {
    const std::optional<std::string> link = files.readLink((root / "current").string());
    constexpr std::string_view prefix = "versions/";
    if (!link || !std::string_view(*link).starts_with(prefix)) return std::nullopt;
    const std::string name = link->substr(prefix.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
    return containedRuntime((root / "versions" / name).string(), files.resolve((root / "versions").string()),
                            entryRelative, files);
}

std::optional<BridgeRuntimeLaunch> ExecAgentLauncher::bridgeRuntime(const BridgeExecAgent& agent, const fs::path& home,
                                                                    const std::optional<fs::path>& appExecutable,
                                                                    const ExecAgentFiles& files) {
    if (agent.isSupervisor()) {
        return versionedRuntime(home / "Library" / "Application Support" / "Lumorra" / "AgentBridge",
                                "desktop-bridge/dist/main.js", files);
    }
    if (!appExecutable || !appExecutable->string().starts_with("/")) return std::nullopt;
    const fs::path contents = appExecutable->parent_path().parent_path();
    if (contents.filename() != "Contents") return std::nullopt;
    std::optional<BridgeRuntimeLaunch> launch =
        containedRuntime((contents / "Resources" / "AgentBridgeRuntime").string(), files.resolve(contents.string()),
                         "cc-bridge/dist/cli.js", files);
    if (!launch) return std::nullopt;
    launch->pathPrefix = fs::path(launch->versionDirectory->string() + "/bin");
    launch->versionDirectory.reset();
    return launch;
}

bool ExecAgentLauncher::runtimeIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files) {
    if (!files.isExecutable(paths.node) || !files.isFile(paths.cli) || !files.isFile(paths.qvtBin)) return false;
    const std::string realVersion = files.resolve(paths.versionDirectory);
    const std::string realVersions = files.resolve(fs::path(paths.versionDirectory).parent_path().string());
    return ExecAgentFiles::isInside(realVersion, realVersions) &&
           ExecAgentFiles::isInside(files.resolve(paths.node), realVersion) &&
           ExecAgentFiles::isInside(files.resolve(paths.cli), realVersion);
}

std::optional<std::pair<HarnessRuntimePaths, std::string>> ExecAgentLauncher::resolveInstalledRuntime(
    const fs::path& harnessRoot, const ExecAgentFiles& files) {
    const std::optional<fs::path> version = HarnessRuntimePaths::activeVersionDirectory(
        harnessRoot, files.readLink((harnessRoot / "runtime" / "active").string()));
    if (!version) return std::nullopt;
    HarnessRuntimePaths paths(*version, harnessRoot);
    if (!runtimeIsUsable(paths, files)) return std::nullopt;
    std::string executable = files.resolve(paths.node);
    return std::pair{std::move(paths), std::move(executable)};
}

bool ExecAgentLauncher::entryIsUsable(const std::string& entry, const HarnessRuntimePaths& paths,
                                      const ExecAgentFiles& files) {
    const std::string realVersion = files.resolve(paths.versionDirectory);
    if (!files.isFile(entry) || realVersion.empty()) return false;
    return files.resolve(entry).starts_with(realVersion + "/");
}

bool ExecAgentLauncher::installedTuiIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files) {
    return entryIsUsable(paths.tui, paths, files);
}

bool ExecAgentLauncher::installedBrowserHostIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files) {
    return entryIsUsable(paths.browserHost, paths, files);
}

}  // namespace lumorra::mackit
