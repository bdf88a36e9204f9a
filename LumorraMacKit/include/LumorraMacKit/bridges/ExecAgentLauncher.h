#pragma once

#include "LumorraMacKit/bridges/BridgeExecAgent.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace lumorra::mackit {

// The Node runtime that runs a bridge exec agent.
struct BridgeRuntimeLaunch {
    std::filesystem::path node;
    std::filesystem::path entry;
};

class ExecAgentLauncher {
public:
    using FileCheck = std::function<bool(const std::filesystem::path&)>;

    // The absolute path of the running executable (/proc/self/exe); nothing when it cannot be read.
    static std::optional<std::filesystem::path> currentExecutablePath();

    // For an executable inside an app bundle (".../Contents/<folder>/<program>"): the bundle's
    // "Contents/Resources/AgentBridgeRuntime" with "bin/node" and "cc-bridge/dist/cli.js", both of which
    // must pass their check and resolve inside that root. Nothing outside such a layout.
    static std::optional<BridgeRuntimeLaunch> bridgeRuntime(const BridgeExecAgent& agent,
                                                            const std::filesystem::path& home,
                                                            const std::optional<std::filesystem::path>& appExecutable,
                                                            const FileCheck& runnable = defaultRunnable(),
                                                            const FileCheck& regularFile = defaultRegularFile());

    static FileCheck defaultRunnable();
    static FileCheck defaultRegularFile();
};

}  // namespace lumorra::mackit
