#include "LumorraMacKit/entry/LumorraNativeMain.h"

#include "LumorraMacKit/agents/MacRemoteHostAgent.h"
#include "LumorraMacKit/agents/MacNetworkAgent.h"
#include "LumorraMacKit/agents/MacRemoteLockAgent.h"
#include "LumorraMacKit/agents/MacTerminalHostAgent.h"
#include "LumorraMacKit/automation/GhosttyAutomation.h"
#include "LumorraMacKit/execagent/ExecAgentLauncher.h"

#include "LumorraMacKit/entry/NativeHandlers.h"
#include "LumorraMacKit/entry/NativeLaunchMode.h"
#include "LumorraMacKit/server/NativeServer.h"
#include "LumorraMacKit/update/LegacyUpdateAcceptance.h"

#include <iostream>

namespace lumorra::mackit {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;  // clang 14 does not deduce aggregates

[[noreturn]] void serve() {
    core::Runtime runtime;
    auto localPrivacy = NativeHandlers::productionLocalPrivacy(runtime);
    NativeServer::runStdio(runtime, NativeHandlers::production(runtime, localPrivacy),
                           NativeHandlers::productionLifecycle(localPrivacy));
}

}  // namespace

std::string_view LumorraNativeMain::usage() {
    return "usage: LumorraNative <mode>\n"
           "  --serve                       JSON-lines method server on standard input and output\n"
           "  --remote-host                 remote host agent: hosts remote sessions of this machine\n"
           "  --remote-agent                remote lock agent: hosts while the app is not running\n"
           "  --ghostty-ctl <command>       terminal automation command (preflight, jxa, osascript, observe-jxa)\n"
           "  --exec-agent <request>        exec agent: hands a runtime or terminal client its cleaned environment\n"
           "  --terminal-host               terminal host: this machine's terminal sessions for remote controllers\n"
           "  --network-agent               peer network agent: this user's peer sessions and cloud socket\n"
           "  --legacy-update-acceptance <path>\n"
           "                                says whether an update package would be accepted\n"
           "  --help, -h                    this text\n";
}

int LumorraNativeMain::unsupported(std::string_view what) {
    std::cerr << "lumorra-native: unsupported " << what << '\n';
    return unsupportedStatus;
}

int LumorraNativeMain::run(std::span<const std::string> arguments) {
    using M = NativeLaunchMode;
    return std::visit(Overloaded{
                          [](M::Serve) -> int { serve(); },
                          [](M::ExecAgent) -> int { ExecAgentLauncher::run(); },
                          [&arguments](M::GhosttyControl) -> int {
                              GhosttyAutomation::runAndExit({arguments.begin(), arguments.end()});
                          },
                          [](M::RemoteHost) { return MacRemoteHostAgent::main(platform::processEnvironment(), std::cerr); },
                          [](M::TerminalHost) { return MacTerminalHostAgent::main(platform::processEnvironment(), std::cerr); },
                          [](M::RemoteAgent) { return MacRemoteLockAgent::main(platform::processEnvironment(), std::cerr); },
                          [](M::NetworkAgent) -> int { MacNetworkAgent::run(); },
                          [](M::Unsupported) {
                              const int status = unsupported("arguments");
                              std::cerr << usage();
                              return status;
                          },
                          [](M::Help) {
                              std::cout << usage() << std::flush;
                              return 0;
                          },
                          [](const M::LegacyUpdateAcceptance& m) { return LegacyUpdateAcceptance::run(m.path); },
                      },
                      NativeLaunchModeParser::parse(arguments).value);
}

}  // namespace lumorra::mackit
