#pragma once

#include "LumorraMacKit/bridges/BridgeExecAgent.h"
#include "LumorraMacKit/execagent/ExecAgentFiles.h"
#include "LumorraMacKit/harness/HarnessRuntimePaths.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace lumorra::mackit {

// A resolved Node runtime of a bridge: real paths only, each inside the folder it must belong to.
struct BridgeRuntimeLaunch {
    // The real node program: argument 0 and the image that runs.
    std::filesystem::path node;
    std::filesystem::path entry;
    // Put in front of PATH (the per-engine bridges: the real runtime folder's "bin").
    std::optional<std::filesystem::path> pathPrefix;
    // The real runtime folder (versioned and contained runtimes; none for the per-engine bridges).
    std::optional<std::filesystem::path> versionDirectory;

    bool operator==(const BridgeRuntimeLaunch&) const = default;
};

// What the exec agent runs, found under the folders the app installed or ships, and accepted only when
// no symbolic link leads out of the folder a file must belong to.
class ExecAgentLauncher {
public:
    ExecAgentLauncher() = delete;

    // The absolute path of the running executable (/proc/self/exe, at most 4096 bytes); none when it
    // cannot be read.
    static std::optional<std::filesystem::path> currentExecutablePath();

    // A supervisor's runtime: the versioned one under <home>/Library/Application Support/Lumorra/AgentBridge
    // with "desktop-bridge/dist/main.js". A per-engine bridge's: the app bundle's
    // "Contents/Resources/AgentBridgeRuntime" (the executable's grandparent must be named "Contents") with
    // "cc-bridge/dist/cli.js", its PATH prefix the real runtime folder's "bin" and no version folder.
    static std::optional<BridgeRuntimeLaunch> bridgeRuntime(const BridgeExecAgent& agent, const std::filesystem::path& home,
                                                            const std::optional<std::filesystem::path>& appExecutable,
                                                            const ExecAgentFiles& files = ExecAgentFiles::live());
    // The version that <root>/current ("versions/<one plain name>") names, contained in <root>/versions.
    static std::optional<BridgeRuntimeLaunch> versionedRuntime(const std::filesystem::path& root,
                                                               const std::string& entryRelative,
                                                               const ExecAgentFiles& files = ExecAgentFiles::live());

    // The computer runtime installed under the harness root: the version the "active" link names, when
    // runtimeIsUsable, with the real path of its node.
    static std::optional<std::pair<HarnessRuntimePaths, std::string>> resolveInstalledRuntime(
        const std::filesystem::path& harnessRoot, const ExecAgentFiles& files = ExecAgentFiles::live());
    // In order, the first failing check deciding: node executable; cli.js and qvt/lib/bin.js files; the
    // real version folder inside the real "versions"; the real node and cli.js inside the real version.
    static bool runtimeIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files);
    // The terminal client's and the browser host's entry: a regular file whose real path lies inside the
    // real version folder.
    static bool installedTuiIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files = ExecAgentFiles::live());
    static bool installedBrowserHostIsUsable(const HarnessRuntimePaths& paths,
                                             const ExecAgentFiles& files = ExecAgentFiles::live());

private:
    // node = <runtime>/bin/node and the entry, both present, all three real paths inside: the folder in
    // `containment`, the files in the folder.
    static std::optional<BridgeRuntimeLaunch> containedRuntime(const std::string& runtimeRoot, const std::string& containment,
                                                               const std::string& entryRelative, const ExecAgentFiles& files);
    static bool entryIsUsable(const std::string& entry, const HarnessRuntimePaths& paths, const ExecAgentFiles& files);
};

}  // namespace lumorra::mackit
