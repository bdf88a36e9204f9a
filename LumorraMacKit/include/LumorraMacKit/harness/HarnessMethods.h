#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraMacKit/harness/AgentBridgeInstalling.h"
#include "LumorraMacKit/harness/NativeAppControlHosting.h"
#include "LumorraMacKit/server/NativeMethodTable.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::mackit {

// "harness.prepare" (install or upgrade and start the computer runtime for an account token, then
// open app control for that account), "harness.release" (close app control, sign the runtime out)
// and "harness.localToken" (the runtime's local token for the UI shell).
class HarnessMethods {
public:
    // Each called on the main context when a method needs it. The installer is never null; a null
    // app-control host is skipped.
    using Installer = std::function<std::shared_ptr<AgentBridgeInstalling>()>;
    using LocalToken = std::function<std::optional<std::string>()>;
    using AppControl = std::function<std::shared_ptr<NativeAppControlHosting>()>;

    static constexpr std::size_t maximumTokenBytes = 16384;

    // A table without an installer (UnavailableAgentBridgeInstaller), local token or app-control host.
    static NativeMethodTable handlers(core::asio::any_io_executor blocking);
    // The local token is read, and the runtime signed out, on `blocking`, never on the main context.
    static NativeMethodTable handlers(Installer installer, LocalToken localToken, AppControl appControl,
                                      core::asio::any_io_executor blocking);
};

}  // namespace lumorra::mackit
