#pragma once

#include "LumorraCore/async/Clock.h"
#include "LumorraMacKit/remote/MacRemoteLockAgentServing.h"
#include "LumorraMacKit/remote/RemoteHostMaintenance.h"
#include "LumorraRemoteMac/control/HostDiagLog.h"

#include <memory>
#include <mutex>

namespace lumorra::mackit {

// What the remote-host agent's registration does with the system; every operation blocks.
class RemoteHostAgentOperations {
public:
    virtual ~RemoteHostAgentOperations() = default;
    virtual RemoteHostServiceEvidence evidence() = 0;
    // Restarts a loaded job; may throw.
    virtual void kickstart() = 0;
    // Registers the agent when it is missing; may throw.
    virtual void registerAgent() = 0;
    virtual void unregisterAgent() = 0;
};

// The remote-host agent's registration, kept alive by its watchdog: register turns the watchdog on,
// unregister off; the status is what the watchdog last observed.
class SystemRemoteHostAgentService final : public MacRemoteLockAgentServing {
public:
    SystemRemoteHostAgentService(std::shared_ptr<RemoteHostAgentOperations> operations,
                                 core::asio::any_io_executor blocking, std::shared_ptr<host::HostDiagLog> log,
                                 core::Clock& clock = core::defaultClock());

    MacLaunchAtLoginStatus status() override;
    void registerAgent() override { maintenance_.setEnabled(true, false); }
    void unregisterAgent() override { maintenance_.setEnabled(false, false); }
    void unregisterForQuit() override { maintenance_.setEnabled(false, true); }
    void maintain() override { maintenance_.check(); }
    core::asio::awaitable<void> drain() override;

private:
    struct Observed {
        std::mutex mutex;
        MacLaunchAtLoginStatus status = MacLaunchAtLoginStatus::notRegistered;
        void record(RemoteHostServiceEvidence evidence);
    };
    static RemoteHostMaintenance::Operations maintenanceOperations(std::shared_ptr<RemoteHostAgentOperations> operations,
                                                                   std::shared_ptr<Observed> observed,
                                                                   std::shared_ptr<host::HostDiagLog> log);

    std::shared_ptr<Observed> observed_;
    RemoteHostMaintenance maintenance_;
};

}  // namespace lumorra::mackit
