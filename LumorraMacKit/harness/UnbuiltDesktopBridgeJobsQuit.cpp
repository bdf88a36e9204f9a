#include "LumorraMacKit/harness/UnbuiltDesktopBridgeJobsQuit.h"

#include "LumorraMacKit/harness/DesktopBridgeJobs.h"

namespace lumorra::mackit {

UnbuiltDesktopBridgeJobsQuit::UnbuiltDesktopBridgeJobsQuit(platform::EnvironmentLookup environment)
    : environment_(std::move(environment)) {}

boost::asio::awaitable<DesktopBridgeJobsQuitting::QuitImpact> UnbuiltDesktopBridgeJobsQuit::quitImpact() {
    // Jobs not migrated, or already closing, cannot be interrupted by a quit; which of the others run is not
    // read yet, so the answer is never complete.
    if (!DesktopBridgeJobs::lifecycleOpen(environment_)) co_return QuitImpact{};
    co_return QuitImpact{};
}

bool UnbuiltDesktopBridgeJobsQuit::shutdown(std::chrono::milliseconds, FailureObserver) {
    return !DesktopBridgeJobs::enabled(environment_);
}

}  // namespace lumorra::mackit
