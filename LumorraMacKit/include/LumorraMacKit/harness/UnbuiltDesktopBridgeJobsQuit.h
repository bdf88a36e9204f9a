#pragma once

#include "LumorraMacKit/harness/DesktopBridgeJobsQuitting.h"
#include "LumorraPlatform/system/EnvironmentLookup.h"

#include <atomic>
#include <cstdint>

namespace lumorra::mackit {

// The quit side of a build without the app-owned jobs' stop and restore. While the app does not own
// its jobs (DesktopBridgeJobs::enabled) it answers as that build would: nothing running, a stop that
// has nothing to do. When the app owns them it cannot stop them, so the stop is refused (no job
// failure is reported), never reported done; as nothing was stopped there is nothing to restore.
class UnbuiltDesktopBridgeJobsQuit final : public DesktopBridgeJobsQuitting {
public:
    explicit UnbuiltDesktopBridgeJobsQuit(platform::EnvironmentLookup environment = platform::processEnvironment());

    // No engines, not complete: the jobs are never migrated in this build.
    boost::asio::awaitable<QuitImpact> quitImpact() override;
    bool shutdown(std::chrono::milliseconds timeout, FailureObserver onFailure) override;
    void cancelPreparedQuit(std::chrono::milliseconds) override {}
    void invalidateQuitRecovery() noexcept override { ++recoveryGeneration_; }

    std::uint64_t recoveryGeneration() const noexcept { return recoveryGeneration_; }

private:
    platform::EnvironmentLookup environment_;
    std::atomic<std::uint64_t> recoveryGeneration_ = 0;
};

}  // namespace lumorra::mackit
