#pragma once

#include "LumorraMacKit/execagent/ExecAgentAccount.h"
#include "LumorraMacKit/execagent/ExecAgentFailure.h"
#include "LumorraMacKit/execagent/ExecAgentFiles.h"
#include "LumorraMacKit/execagent/ExecAgentHandOver.h"
#include "LumorraMacKit/execagent/ExecAgentPreflight.h"
#include "LumorraMacKit/execagent/TerminalCommandAccess.h"
#include "LumorraMacKit/harness/HarnessRuntimePaths.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

struct ExecAgentDependencies;

// The terminal client: the computer runtime's terminal entry, with the stored token, a token scoped to the
// device, or none, as its words ask.
class ExecAgentTerminalClient {
public:
    ExecAgentTerminalClient() = delete;

    using Environment = ExecAgentHandOver::Environment;

    // The key label of the token derived from the local token; the runtime's programs use the same.
    static constexpr std::string_view deviceMcpTokenLabel = "lumorra-device-mcp-v1";

    // The consent the words need first, then the stored token; returns only when nothing was handed over.
    static ExecAgentFailure launch(const std::vector<std::string>& words, const ExecAgentPreflight& ready,
                                   const ExecAgentAccount& account, const Environment& inherited,
                                   const ExecAgentDependencies& dependencies);

    // The first words that hand the terminal client the device-scoped token.
    static const std::vector<std::string>& scopedCommands();
    static TerminalCommandAccess access(const std::vector<std::string>& words);
    static std::string deviceMcpToken(const std::string& localToken);
    // The sanitised base from the unsanitised `inherited`, the runtime's PATH and the terminal variables
    // that are at most 256 bytes without a control character.
    static Environment environment(const Environment& inherited, const ExecAgentAccount& account,
                                   const HarnessRuntimePaths& paths);
    static std::vector<std::string> arguments(const HarnessRuntimePaths& paths, const std::vector<std::string>& words);
    // Its entry is a regular file whose real path lies inside the real version folder.
    static bool installedEntryIsUsable(const HarnessRuntimePaths& paths, const ExecAgentFiles& files = ExecAgentFiles::live());
};

}  // namespace lumorra::mackit
