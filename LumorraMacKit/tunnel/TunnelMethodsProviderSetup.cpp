#include "tunnel/TunnelMethods.h"

#include "LumorraCore/async/Cancellation.h"
#include "LumorraMacKit/engines/AgentBridgeInstallFailure.h"

namespace lumorra::mackit {

core::asio::awaitable<void> TunnelMethods::runProviderSetup(std::string model, NativeProviderSetupSteps steps,
                                                            std::function<void(std::string_view step)> emit) {
    emit("checking");
    if (co_await steps.probe()) {
        emit("pullingModel");
        co_await steps.pull(model);
        co_await core::throwIfCancelled();
        co_return;
    }
    // Sent also when the application is already installed.
    emit("downloadingOllama");
    const std::filesystem::path application = co_await steps.application();
    co_await core::throwIfCancelled();
    emit("starting");
    co_await steps.start(application);
    co_await core::throwIfCancelled();
    for (int attempt = 0;; ++attempt) {
        if (co_await steps.probe()) {
            emit("pullingModel");
            co_await steps.pull(model);
            co_await core::throwIfCancelled();
            co_return;
        }
        co_await steps.sleep(kProviderProbePause);
        if (attempt + 1 == kProviderProbes) throw AgentBridgeInstallFailure(AgentBridgeInstallFailure::Case::programNotFound);
        co_await core::throwIfCancelled();
    }
}

}  // namespace lumorra::mackit
