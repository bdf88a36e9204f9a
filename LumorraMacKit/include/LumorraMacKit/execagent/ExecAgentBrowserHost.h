#pragma once

#include "LumorraMacKit/execagent/ExecAgentAccount.h"
#include "LumorraMacKit/execagent/ExecAgentFailure.h"
#include "LumorraMacKit/execagent/ExecAgentFiles.h"
#include "LumorraMacKit/execagent/ExecAgentHandOver.h"
#include "LumorraMacKit/harness/HarnessRuntimePaths.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

struct ExecAgentDependencies;

// The browser's native-messaging host: the computer runtime's browser-host script with a token derived from
// the stored local token (never minted, never the token itself).
class ExecAgentBrowserHost {
public:
    ExecAgentBrowserHost() = delete;

    using Environment = ExecAgentHandOver::Environment;

    // The key label of the token derived from the local token; the runtime's programs use the same.
    static constexpr std::string_view tokenLabel = "lumorra-browser-host-v1";

    // Returns only when nothing was handed over.
    static ExecAgentFailure launch(const std::string& origin, const std::filesystem::path& home,
                                   const std::filesystem::path& root, const ExecAgentAccount& account,
                                   const Environment& sanitized, const ExecAgentDependencies& dependencies);

    static std::string token(const std::string& localToken);
    static std::vector<std::string> arguments(const HarnessRuntimePaths& paths, const std::string& origin);
    // Its entry is a regular file whose real path lies inside the real version folder.
    static bool installedEntryIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files = ExecAgentFiles::live());
};

}  // namespace lumorra::mackit
