#pragma once

#include "LumorraMacKit/execagent/ExecAgentFailure.h"
#include "LumorraMacKit/execagent/ExecAgentHandOver.h"
#include "LumorraMacKit/execagent/ExecAgentRequest.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumorra::mackit {

struct ExecAgentDependencies;

// The exec agent's entry: which launch this process's words ask for, the checks every launch makes first,
// then the launch of that kind (ExecAgentComputerRuntime, ExecAgentTerminalClient, ExecAgentBrowserHost,
// ExecAgentHermesBridge, ExecAgentBridgeJob).
class ExecAgentLauncher {
public:
    ExecAgentLauncher() = delete;

    using Environment = ExecAgentHandOver::Environment;

    // The browser extension whose native-messaging host the exec agent serves.
    static constexpr std::string_view browserExtensionIdentifier = "gaekblkoiachbdnmhbfpjlcgjnkmhlfp";
    static constexpr std::size_t maximumTuiArguments = 64;
    static constexpr std::size_t maximumTuiArgumentBytes = 4'096;

    // Decided by the words after the first "--exec-agent" anywhere in `arguments` (the program path
    // included); none: notRequested; words that fit no mode: unsupported.
    static ExecAgentRequest request(const std::vector<std::string>& arguments);
    // At most 64 words of at most 4,096 bytes, no control character, no "--socket" option, at most one
    // "--permission" option.
    static bool tuiArgumentsAreAllowed(const std::vector<std::string>& arguments);
    // "chrome-extension://<identifier>/" of each served extension.
    static const std::vector<std::string>& browserExtensionOrigins();

    // Runs the launch this process's arguments ask for with the live dependencies; a failure is written to
    // standard error as one line and ends the process with its status.
    [[noreturn]] static void run();
    // The checks and the hand-over for `arguments`; returns only when nothing was handed over.
    static ExecAgentFailure launch(const std::vector<std::string>& arguments, const Environment& inherited,
                                   const ExecAgentDependencies& dependencies);
};

}  // namespace lumorra::mackit
