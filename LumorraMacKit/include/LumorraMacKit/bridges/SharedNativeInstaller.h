#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/bridges/AgentBridgeInstaller.h"

#include <memory>

namespace lumorra::mackit {

// The serving runtime's one bridge installer, which the bridge and harness methods use: every default,
// with the service manager's exec-agent executable for grok. A process serves with one runtime, so it
// has one installer; a later runtime (a test) gets its own.
struct SharedNativeInstaller {
    SharedNativeInstaller() = delete;

    // Made on first use with its blocking calls on `blocking`, whose context keeps it until it shuts down.
    static std::shared_ptr<AgentBridgeInstaller> value(core::asio::any_io_executor blocking);
};

}  // namespace lumorra::mackit
