#include "LumorraMacKit/jobs/SystemNativeBridgeJobs.h"

#include <chrono>

namespace lumorra::mackit {

SystemNativeBridgeJobs::SystemNativeBridgeJobs(std::filesystem::path home, DesktopBridgeJobs::QuitContext context)
    : home_(std::move(home)), context_(std::move(context)) {}

bool SystemNativeBridgeJobs::enabled() const { return DesktopBridgeJobs::enabled(context_.environment); }

void SystemNativeBridgeJobs::migrate() {
    DesktopBridgeJobs::migrate(home_, DesktopBridgeJobs::printFor(std::chrono::seconds(5)),
                               DesktopBridgeJobs::executeUntimed(context_.execution), context_.environment);
}

void SystemNativeBridgeJobs::markInputClosed() { DesktopBridgeJobs::markInputClosed(context_.environment); }

bool SystemNativeBridgeJobs::shutdown() {
    // Never the gated entry: it refuses nothing a stop runs, and the stop must not wait on its lock.
    return DesktopBridgeJobs::shutdown(home_, false, std::nullopt, DesktopBridgeJobs::printWithin(),
                                       DesktopBridgeJobs::executeWithin(context_.execution), {}, context_);
}

}  // namespace lumorra::mackit
