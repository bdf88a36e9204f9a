#include "LumorraMacKit/harness/UnbuiltDesktopBridgeJobsQuit.h"

#include "LumorraMacKit/harness/DesktopBridgeJobs.h"

namespace lumorra::mackit {

UnbuiltDesktopBridgeJobsQuit::UnbuiltDesktopBridgeJobsQuit(platform::EnvironmentLookup environment)
    : environment_(std::move(environment)) {}

boost::asio::awaitable<DesktopBridgeJobsQuitting::QuitImpact> UnbuiltDesktopBridgeJobsQuit::quitImpact() {
    co_return QuitImpact{};
}

bool UnbuiltDesktopBridgeJobsQuit::shutdown(std::chrono::milliseconds, FailureObserver) {
    return !DesktopBridgeJobs::enabled(environment_);
}

}  // namespace lumorra::mackit
