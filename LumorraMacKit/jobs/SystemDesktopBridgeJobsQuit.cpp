#include "LumorraMacKit/jobs/SystemDesktopBridgeJobsQuit.h"

namespace lumorra::mackit {

SystemDesktopBridgeJobsQuit::SystemDesktopBridgeJobsQuit(core::asio::any_io_executor blocking, std::filesystem::path home,
                                                     DesktopBridgeJobs::QuitContext context,
                                                     DesktopBridgeJobs::TimedInspect inspect,
                                                     DesktopBridgeJobs::TimedRun run)
    : blocking_(std::move(blocking)),
      home_(std::move(home)),
      context_(std::move(context)),
      inspect_(std::move(inspect)),
      // Never the gated entry: a restore runs it while holding the jobs' lock.
      run_(run ? std::move(run) : DesktopBridgeJobs::executeWithin(context_.execution)) {}

boost::asio::awaitable<DesktopBridgeJobsQuitting::QuitImpact> SystemDesktopBridgeJobsQuit::quitImpact() {
    co_return co_await DesktopBridgeJobs::quitImpact(home_, inspect_, blocking_, context_.environment);
}

bool SystemDesktopBridgeJobsQuit::shutdown(std::chrono::milliseconds timeout, FailureObserver onFailure) {
    return DesktopBridgeJobs::shutdown(home_, true, timeout, inspect_, run_, onFailure, context_);
}

void SystemDesktopBridgeJobsQuit::cancelPreparedQuit(std::chrono::milliseconds timeout) {
    DesktopBridgeJobs::cancelPreparedQuit(home_, timeout, inspect_, run_, context_);
}

void SystemDesktopBridgeJobsQuit::invalidateQuitRecovery() noexcept { DesktopBridgeJobs::invalidateQuitRecovery(); }

}  // namespace lumorra::mackit
