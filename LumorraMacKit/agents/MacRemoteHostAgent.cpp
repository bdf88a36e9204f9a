#include "LumorraMacKit/agents/MacRemoteHostAgent.h"

#include "agents/MacRemoteAgentProcess.h"

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/agents/MacRemoteLockAgent.h"
#include "LumorraMacKit/runtime/MacRuntime.h"
#include "LumorraRemoteProtocol/host/RemoteHostAgentPolicy.h"
#include "LumorraRemoteProtocol/signalling/RemoteControlPlaneEndpoints.h"

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

asio::awaitable<void> keepLockHost(MacRemoteAgentProcess::Built built) {
    const std::shared_ptr<MacRuntime> runtime = built.runtime;
    const std::shared_ptr<MacAppModel> model = built.model;
    co_await runtime->becomeLockHost(model);
    for (;;) {
        const auto state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        if (!runtime->presenceTask()) co_await runtime->becomeLockHost(model);
        try {
            co_await core::sleep(core::systemClock(), MacRemoteHostAgent::lockHostRetryInterval,
                                 core::TimeBase::continuous);
        } catch (...) {
            // A failed or cancelled sleep: the test above decides.
        }
    }
}

constexpr MacRemoteAgentProcess::Mode hostMode{"remote-host-agent", "remote-host-agent start", true, &keepLockHost, true};

}  // namespace

bool MacRemoteHostAgent::isHelperArguments(std::span<const std::string> arguments) {
    return protocol::RemoteHostAgentPolicy::isHostProcess(arguments) ||
           protocol::RemoteLockAgentPolicy::isAgentProcess(arguments);
}

bool MacRemoteHostAgent::isHelper(std::int64_t pid) { return isHelperArguments(MacRemoteLockAgent::commandLine(pid)); }

bool MacRemoteHostAgent::installControlPlaneOverride(const platform::EnvironmentLookup& environment,
                                                     std::ostream& errors) {
    const std::optional<std::string> url = environment(controlPlaneOverrideVariable);
    if (!url || url->empty()) return true;
    if (protocol::RemoteControlPlaneEndpoints::installLoopbackOverride(*url)) return true;
    errors << "lumorra-native: " << controlPlaneOverrideVariable
           << " must be an http or https URL of 127.0.0.1, ::1 or localhost\n";
    return false;
}

const std::shared_ptr<MacRuntime>& MacRemoteHostAgent::runtime() { return MacRemoteAgentProcess::runtime(); }

int MacRemoteHostAgent::main(const platform::EnvironmentLookup& environment, std::ostream& errors) {
    return MacRemoteAgentProcess::main(hostMode, environment, errors);
}

void MacRemoteHostAgent::run() { MacRemoteAgentProcess::run(hostMode); }

}  // namespace lumorra::mackit
