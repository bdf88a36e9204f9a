#include "LumorraMacKit/bridges/SharedNativeInstaller.h"

#include "LumorraCore/async/ContextValue.h"

namespace lumorra::mackit {

std::shared_ptr<AgentBridgeInstaller> SharedNativeInstaller::value(core::asio::any_io_executor blocking) {
    // Kept by the blocking pool's context, so it ends with the runtime that serves.
    return core::ContextValue<AgentBridgeInstaller>::get(blocking, [&blocking] {
        AgentBridgeInstaller::Options options;
        options.grokExecAgentExecutable = AgentBridgeInstaller::defaultExecAgentExecutable();
        return std::make_shared<AgentBridgeInstaller>(blocking, std::move(options));
    });
}

}  // namespace lumorra::mackit
