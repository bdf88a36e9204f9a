#include "LumorraMacKit/network/SharedNetworkMaintainer.h"

#include "LumorraCore/async/ContextValue.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraMacKit/jobs/MacAppExecutable.h"
#include "LumorraMacKit/network/MacNetworkAgentSocket.h"
#include "LumorraMacKit/networkagent/MacNetworkAgentPaths.h"
#include "LumorraPlatform/app/SystemLaunchControl.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteMac/control/HostDiag.h"

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

// Any failure to reach the agent or read its answer is no status.
asio::awaitable<std::optional<nlohmann::json>> agentStatus(std::string socket, asio::any_io_executor blocking) {
    try {
        MacUnixNetworkAgentSocket client(std::move(socket), std::move(blocking));
        nlohmann::json request{{"op", "status"}};
        co_return co_await client.request(std::move(request));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace

NetworkAgentMaintainer::Options SharedNetworkMaintainer::options(core::Runtime& runtime) {
    const auto paths = platform::PlatformPaths::fromEnvironment();
    const auto control = std::make_shared<platform::SystemLaunchControl>(paths);
    NetworkAgentMaintainer::Options options;
    options.home = paths.home();
    options.executable = MacAppExecutable::path();
    options.launchctl = [control](const std::vector<std::string>& arguments) {
        return NetworkAgentMaintainer::systemLaunchctl(arguments, *control);
    };
    options.agentStatus = [socket = MacNetworkAgentPaths(paths.home()).socket.string(), blocking = runtime.blocking()] {
        return agentStatus(socket, blocking);
    };
    options.log = [diag = host::HostDiag::shared()](std::string_view line) { diag->log(line); };
    options.main = runtime.main();
    return options;
}

std::shared_ptr<NetworkAgentMaintainer> SharedNetworkMaintainer::value(core::Runtime& runtime) {
    return core::ContextValue<NetworkAgentMaintainer>::get(
        runtime.main(), [&runtime] { return std::make_shared<NetworkAgentMaintainer>(options(runtime)); });
}

}  // namespace lumorra::mackit
