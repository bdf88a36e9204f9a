#pragma once

#include "LumorraMacKit/execagent/ExecAgentAccount.h"
#include "LumorraMacKit/execagent/ExecAgentFailure.h"
#include "LumorraMacKit/execagent/ExecAgentFiles.h"
#include "LumorraMacKit/execagent/ExecAgentHandOver.h"
#include "LumorraMacKit/execagent/ExecAgentPreflight.h"
#include "LumorraMacKit/harness/HarnessRuntimePaths.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumorra::mackit {

struct ExecAgentDependencies;

// The computer runtime: the version installed under the harness root, and its launch as its own launchd
// job. The terminal client and the browser host run entries of the same version.
class ExecAgentComputerRuntime {
public:
    ExecAgentComputerRuntime() = delete;

    using Environment = ExecAgentHandOver::Environment;

    static constexpr std::string_view label = "ai.lumorra.computer-harness";

    // Only as its own launchd job, with the app's release installed and the local token; returns only when
    // nothing was handed over.
    static ExecAgentFailure launch(const ExecAgentPreflight& ready, const ExecAgentAccount& account,
                                   const Environment& sanitized, const ExecAgentDependencies& dependencies);

    // The fullest candidate of at most 8,192 bytes, the engine channel secret only as 64 lower-case hex
    // digits; none when nothing fits.
    static std::optional<std::vector<std::uint8_t>> secretsPayload(const std::string& localToken,
                                                                   const std::optional<std::string>& accessToken,
                                                                   const std::optional<std::string>& engineChannelSecret);
    // The runtime's environment over the sanitised one.
    static Environment environment(const Environment& inherited, const ExecAgentAccount& account,
                                   const HarnessRuntimePaths& paths);
    static std::vector<std::string> arguments(const HarnessRuntimePaths& paths);
    // The runtime's "bin" ahead of the system folders.
    static std::string path(const HarnessRuntimePaths& paths);

    // The version the "active" link names, when isUsable, with the real path of its node.
    static std::optional<std::pair<HarnessRuntimePaths, std::string>> resolveInstalled(
        const std::filesystem::path& harnessRoot, const ExecAgentFiles& files = ExecAgentFiles::live());
    // In order, the first failing check deciding: node executable; cli.js and qvt/lib/bin.js files; the
    // real version folder inside the real "versions"; the real node and cli.js inside the real version.
    static bool isUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files);
    // `entry` is a regular file whose real path lies inside the real version folder.
    static bool entryIsUsable(const std::string& entry, const HarnessRuntimePaths& paths, const ExecAgentFiles& files);
};

}  // namespace lumorra::mackit
