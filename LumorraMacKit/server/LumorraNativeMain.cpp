/*
 * Turns the command-line arguments into a launch mode and runs the one entry point that belongs to
 * it. Some modes return an exit status to the caller, while the serve mode ends the process
 * itself. Modes without an entry yet, and arguments that are not supported, print a line to
 * standard error and return their own status constant.
 */
#include "LumorraMacKit/server/LumorraNativeMain.h"

#include "LumorraMacKit/agents/MacRemoteHostAgent.h"
#include "LumorraMacKit/agents/MacRemoteLockAgent.h"
#include "LumorraMacKit/automation/GhosttyAutomation.h"
#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include "LumorraMacKit/server/NativeHandlers.h"
#include "LumorraMacKit/server/NativeLaunchMode.h"
#include "LumorraMacKit/server/NativeServer.h"
#include "LumorraMacKit/update/LegacyUpdateAcceptance.h"

#include <iostream>

namespace lumorra::mackit {

namespace {

// Merges several lambdas into one callable whose overloads are picked by argument type, which lets
// std::visit choose the branch for the mode held.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;  // clang 14 does not deduce aggregates

// Each mode's entry replaces its line here when its subsystem lands.
int notBuilt(std::string_view flag) {
    std::cerr << "lumorra-native: the " << flag << " mode is not built yet\n";
    return LumorraNativeMain::notBuiltStatus;
}

// runStdio finishes with std::_Exit, which skips destructors, so runtime and the other locals stay
// alive for the whole time requests are served.
[[noreturn]] void serve() {
    core::Runtime runtime;
    auto localPrivacy = NativeHandlers::productionLocalPrivacy(runtime);
    NativeServer::runStdio(runtime, NativeHandlers::production(runtime, localPrivacy),
                           NativeHandlers::productionLifecycle(localPrivacy));
}

}  // namespace

int LumorraNativeMain::unsupported(std::string_view what) {
    std::cerr << "lumorra-native: unsupported " << what << '\n';
    return unsupportedStatus;
}

int LumorraNativeMain::run(std::span<const std::string> arguments) {
    using M = NativeLaunchMode;
    // std::visit needs the same return type from every branch. A lambda without a return statement
    // would deduce void, hence the explicit int on those branches.
    return std::visit(Overloaded{
                          [](M::Serve) -> int { serve(); },
                          [](M::ExecAgent) -> int { ExecAgentLauncher::run(); },
                          [&arguments](M::GhosttyControl) -> int {
                              GhosttyAutomation::runAndExit({arguments.begin(), arguments.end()});
                          },
                          [](M::RemoteHost) { return MacRemoteHostAgent::main(platform::processEnvironment(), std::cerr); },
                          [](M::TerminalHost) { return notBuilt("--terminal-host"); },
                          [](M::RemoteAgent) { return MacRemoteLockAgent::main(platform::processEnvironment(), std::cerr); },
                          [](M::NetworkAgent) { return notBuilt("--network-agent"); },
                          [](M::Unsupported) { return unsupported("arguments"); },
                          [](const M::LegacyUpdateAcceptance& m) { return LegacyUpdateAcceptance::run(m.path); },
                      },
                      NativeLaunchModeParser::parse(arguments).value);
}

}  // namespace lumorra::mackit
