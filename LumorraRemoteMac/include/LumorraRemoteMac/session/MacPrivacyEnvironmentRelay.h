#pragma once

#include "LumorraCore/async/Asio.h"

#include <memory>
#include <mutex>

namespace lumorra::host {

class HostPrivacyCoordinator;

// Tells a session's privacy curtain that the screens or the capture source changed. Called from the
// covers' screens-changed callback; the curtain is read under the lock and told on its own task.
class MacPrivacyEnvironmentRelay {
public:
    explicit MacPrivacyEnvironmentRelay(core::asio::any_io_executor executor);

    void setCoordinator(std::shared_ptr<HostPrivacyCoordinator> coordinator);
    std::shared_ptr<HostPrivacyCoordinator> coordinator();
    void environmentChanged();

private:
    const core::asio::any_io_executor executor_;
    std::mutex lock_;
    std::shared_ptr<HostPrivacyCoordinator> coordinator_;
};

}  // namespace lumorra::host
