#include "LumorraMacKit/remote/SystemRemoteHostAgentService.h"

namespace lumorra::mackit {

void SystemRemoteHostAgentService::Observed::record(RemoteHostServiceEvidence evidence) {
    std::scoped_lock lock(mutex);
    switch (evidence) {
    case RemoteHostServiceEvidence::running:
    case RemoteHostServiceEvidence::loaded: status = MacLaunchAtLoginStatus::enabled; break;
    case RemoteHostServiceEvidence::missing: status = MacLaunchAtLoginStatus::notRegistered; break;
    case RemoteHostServiceEvidence::blocked: status = MacLaunchAtLoginStatus::requiresApproval; break;
    case RemoteHostServiceEvidence::unknown: break;
    }
}

RemoteHostMaintenance::Operations SystemRemoteHostAgentService::maintenanceOperations(
    std::shared_ptr<RemoteHostAgentOperations> operations, std::shared_ptr<Observed> observed,
    std::shared_ptr<host::HostDiagLog> log) {
    return {
        .observe =
            [operations, observed] {
                const RemoteHostServiceEvidence evidence = operations->evidence();
                observed->record(evidence);
                return evidence;
            },
        .start =
            [operations](RemoteHostServiceEvidence evidence) {
                if (evidence == RemoteHostServiceEvidence::loaded) {
                    operations->kickstart();
                } else {
                    operations->registerAgent();
                }
            },
        .stop =
            [operations, observed] {
                operations->unregisterAgent();
                observed->record(operations->evidence());
            },
        .log = [log](std::string_view line) { log->log(line); },
        .now = {},
    };
}

SystemRemoteHostAgentService::SystemRemoteHostAgentService(std::shared_ptr<RemoteHostAgentOperations> operations,
                                                           core::asio::any_io_executor blocking,
                                                           std::shared_ptr<host::HostDiagLog> log,
                                                           core::Clock& clock)
    : observed_(std::make_shared<Observed>()),
      maintenance_(maintenanceOperations(std::move(operations), observed_, std::move(log)), std::move(blocking),
                   clock) {}

MacLaunchAtLoginStatus SystemRemoteHostAgentService::status() {
    std::scoped_lock lock(observed_->mutex);
    return observed_->status;
}

core::asio::awaitable<void> SystemRemoteHostAgentService::drain() { return maintenance_.drain(); }

}  // namespace lumorra::mackit
