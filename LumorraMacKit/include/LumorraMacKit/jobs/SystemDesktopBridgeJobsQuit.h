#pragma once

#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/jobs/DesktopBridgeJobsQuitting.h"

#include "LumorraCore/async/Asio.h"

#include <filesystem>

namespace lumorra::mackit {

// The bridge methods' quit side over the process's app-owned desktop jobs (DesktopBridgeJobs) of one
// home folder: launchctl's "print" limited per call, and launchctl runs with the stop's time limits.
class SystemDesktopBridgeJobsQuit final : public DesktopBridgeJobsQuitting {
public:
    // The impact's checks run on `blocking`.
    SystemDesktopBridgeJobsQuit(core::asio::any_io_executor blocking, std::filesystem::path home,
                              DesktopBridgeJobs::QuitContext context = DesktopBridgeJobs::QuitContext::standard(),
                              DesktopBridgeJobs::TimedInspect inspect = DesktopBridgeJobs::printWithin(),
                              DesktopBridgeJobs::TimedRun run = {});

    boost::asio::awaitable<QuitImpact> quitImpact() override;
    bool shutdown(std::chrono::milliseconds timeout, FailureObserver onFailure) override;
    void cancelPreparedQuit(std::chrono::milliseconds timeout) override;
    void invalidateQuitRecovery() noexcept override;

private:
    core::asio::any_io_executor blocking_;
    std::filesystem::path home_;
    DesktopBridgeJobs::QuitContext context_;
    DesktopBridgeJobs::TimedInspect inspect_;
    DesktopBridgeJobs::TimedRun run_;
};

}  // namespace lumorra::mackit
