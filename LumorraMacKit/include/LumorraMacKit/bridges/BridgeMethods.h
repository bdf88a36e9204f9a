#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/engines/AgentBridgeLocalStatus.h"
#include "LumorraMacKit/engines/AgentEngine.h"
#include "LumorraMacKit/harness/AgentBridgeInstalling.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobsQuitting.h"
#include "LumorraMacKit/server/NativeMethodTable.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lumorra::mackit {

// The 24 "bridge.*" methods through which the UI shell installs, inspects, disconnects, restarts,
// signs out and in, updates and adopts the agent bridges, and stops or restores the app-owned jobs
// around a quit. They check and convert parameters and turn results and failures into wire form;
// the bridge work is the installer's. Installs run as per-engine tasks that "bridge.cancel" can
// stop; sign-outs and sign-ins run one after another in request order.
class BridgeMethods {
public:
    // Called on the main context by every request that needs the installer; never null.
    using Installer = std::function<std::shared_ptr<AgentBridgeInstalling>()>;

    static constexpr std::size_t maximumTokenBytes = 4096;
    static constexpr std::size_t maximumIdentifierCharacters = 128;

    struct UpdateParams {
        AgentEngine engine;
        std::string target;
        std::string account;

        bool operator==(const UpdateParams&) const = default;
    };

    // Readers of the parameters; parameters that are not an object count as an object without keys.
    // Character limits count user-perceived characters. Each fails with NativeFailure of its code.
    // "engine" naming an engine, else "bridge_engine_invalid".
    static AgentEngine engineParam(const NativeJSON& params);
    // "accountIdentifier" of 1 to 128 characters, else "bridge_account_invalid".
    static std::string accountParam(const NativeJSON& params);
    // The engine first, then "target" and "account" of 1 to 128 characters, else "bridge_update_invalid".
    static UpdateParams updateParams(const NativeJSON& params);
    // An array of engine names (possibly empty), else "bridge_engine_invalid".
    static std::set<AgentEngine> engineSet(const NativeJSON* value);
    // "accountIdentifier" when it is a string of 1 to 128 characters; anything else is absent.
    static std::optional<std::string> optionalAccount(const NativeJSON& params);

    // The seven keys of an engine's local status.
    static NativeJSON localStatusJSON(const AgentBridgeLocalStatus& status);
    // "bridge_program_failed:<exit code>" for a failed program, else failureCode.
    static std::string installFailureCode(const std::exception_ptr& error, std::string_view method);
    // "<method>_failed:<Type>.<case>"; a NativeFailure's case is its type name.
    static std::string failureCode(std::string_view method, const std::exception_ptr& error);

    // The table over the process's installer (SharedNativeInstaller) and the app-owned desktop jobs of the
    // user's home (SystemDesktopBridgeJobsQuit).
    static NativeMethodTable handlers(core::Runtime& runtime);
    // The quit side's blocking work runs on `blocking`. Each table has its own install tasks and
    // account transitions.
    static NativeMethodTable handlers(Installer installer, std::shared_ptr<DesktopBridgeJobsQuitting> quit,
                                      core::asio::any_io_executor blocking);
};

}  // namespace lumorra::mackit
