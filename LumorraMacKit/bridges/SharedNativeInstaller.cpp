#include "LumorraMacKit/bridges/SharedNativeInstaller.h"

namespace lumorra::mackit {

std::shared_ptr<AgentBridgeInstaller> SharedNativeInstaller::value(core::asio::any_io_executor blocking) {
    // Never destroyed: its strands must not outlive the runtime's contexts at the process's exit.
    static const auto* installer = [&blocking] {
        AgentBridgeInstaller::Options options;
        options.grokExecAgentExecutable = AgentBridgeInstaller::defaultExecAgentExecutable();
        return new std::shared_ptr<AgentBridgeInstaller>(
            std::make_shared<AgentBridgeInstaller>(std::move(blocking), std::move(options)));
    }();
    return *installer;
}

}  // namespace lumorra::mackit
