#pragma once

#include "LumorraMacKit/jobs/DesktopBridgeJobs.h"
#include "LumorraMacKit/server/NativeServeLifecycle.h"

#include <filesystem>

namespace lumorra::mackit {

// Serve mode's bridge jobs: the process's app-owned desktop jobs (DesktopBridgeJobs) of the user's home,
// with launchctl's own "print" and runs. The final stop has no time limit of its own (6 s) and restores
// nothing.
class SystemNativeBridgeJobs final : public NativeBridgeJobs {
public:
    explicit SystemNativeBridgeJobs(std::filesystem::path home,
                                  DesktopBridgeJobs::QuitContext context = DesktopBridgeJobs::QuitContext::standard());

    bool enabled() const override;
    void migrate() override;
    void markInputClosed() override;
    bool shutdown() override;

private:
    std::filesystem::path home_;
    DesktopBridgeJobs::QuitContext context_;
};

}  // namespace lumorra::mackit
