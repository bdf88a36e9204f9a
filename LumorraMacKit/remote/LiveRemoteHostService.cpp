#include "LumorraMacKit/remote/LiveRemoteHostService.h"

#include "LumorraCore/async/Call.h"

namespace lumorra::mackit {

LiveRemoteHostService::LiveRemoteHostService(std::shared_ptr<MacRemoteLockAgentServing> inner, Evidence evidence,
                                             core::asio::any_io_executor blocking)
    : inner_(std::move(inner)), evidence_(std::move(evidence)), blocking_(std::move(blocking)) {}

MacLaunchAtLoginStatus LiveRemoteHostService::status() {
    if (cached_) {
        switch (*cached_) {
        case RemoteHostServiceEvidence::running:
        case RemoteHostServiceEvidence::loaded: return MacLaunchAtLoginStatus::enabled;
        case RemoteHostServiceEvidence::missing: return MacLaunchAtLoginStatus::notRegistered;
        case RemoteHostServiceEvidence::blocked: return MacLaunchAtLoginStatus::requiresApproval;
        case RemoteHostServiceEvidence::unknown: break;
        }
    }
    return inner_->status();
}

core::asio::awaitable<void> LiveRemoteHostService::drain() {
    co_await inner_->drain();
    Evidence evidence = evidence_;
    cached_ = co_await core::blockingCall(blocking_, std::move(evidence));
}

}  // namespace lumorra::mackit
