#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"

#include <memory>

namespace lumorra::mackit {

// The process's one bridge installer, which the bridge and harness methods use: every default, with
// the service manager's exec-agent executable for grok.
struct SharedNativeInstaller {
    SharedNativeInstaller() = delete;

    // Made on first use, on the main context, with its blocking calls on that use's `blocking`.
    static std::shared_ptr<AgentBridgeInstaller> value(core::asio::any_io_executor blocking);
};

}  // namespace lumorra::mackit
