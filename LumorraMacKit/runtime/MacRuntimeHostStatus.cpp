// The host status the agent publishes for the other processes, and the dashboard's mirror of it.
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraRemoteMac/power/HostPowerCoordinator.h"

#include <variant>

namespace lumorra::mackit {

namespace asio = core::asio;

namespace {

constexpr core::Duration mirrorInterval = std::chrono::seconds(2);
// The host agent's job is maintained on the first pass and on every fifth after it.
constexpr int maintenancePasses = 5;

protocol::RemoteHostPublishedPhase publishedPhase(const MacAppPhase& phase) {
    using Published = protocol::RemoteHostPublishedPhase;
    if (std::holds_alternative<IncomingSessionPhase>(phase)) return Published::incoming;
    if (std::holds_alternative<ConnectingPhase>(phase)) return Published::connecting;
    if (std::holds_alternative<ControlledPhase>(phase)) return Published::controlled;
    if (std::holds_alternative<ReconnectingPhase>(phase)) return Published::reconnecting;
    if (std::holds_alternative<TransferringFilesPhase>(phase)) return Published::transferringFiles;
    return Published::idle;
}

}  // namespace

void MacRuntime::publishHostStatus(MacAppModel& model) {
    using Published = protocol::RemoteHostPublishedPhase;
    if (!ownsRemoteHostLoops()) return;
    protocol::RemoteHostPublishedStatus status;
    status.phase = publishedPhase(model.phase());
    if (const std::optional<RemoteControllerIdentity> controller = model.controllerIdentity()) {
        status.controllerId = controller->id;
        status.controllerName = controller->displayName;
    }
    status.controlReady =
        status.phase == Published::controlled && !model.missingPermissions().contains(MacPermission::accessibility);
    if (status.phase != Published::reconnecting) status.runtimeVersion = runtimeVersion(*environment_.bundle);
    status.lastPresenceSuccessAt = model.lastPresenceSuccessAt();
    status.hostId = model.publishedHostId();
    status.keepAwake = hostPower()->level();
    if (rejectedHostCredential_ && model.publishedHostId() == rejectedHostCredential_->hostId) {
        status.rejectedCredentialVersion = rejectedHostCredential_->version;
    }
    try {
        hostStatusStore_->write(status);
    } catch (...) {
        // the next publication rewrites the whole file
    }
}

void MacRuntime::startHostStatusMirror(const std::shared_ptr<MacAppModel>& model) {
    if (!isDashboardProcess() || hostStatusMirrorTask_) return;
    const std::weak_ptr<MacRuntime> weak = weak_from_this();
    const std::weak_ptr<MacAppModel> weakModel = model;
    hostStatusMirrorTask_ = std::make_shared<core::TaskGroup>(environment_.main);
    hostStatusMirrorTask_->spawn([weak, weakModel] { return hostStatusMirror(weak, weakModel); });
}

asio::awaitable<void> MacRuntime::hostStatusMirror(std::weak_ptr<MacRuntime> weak, std::weak_ptr<MacAppModel> weakModel) {
    int tick = 0;
    for (;;) {
        const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) co_return;
        core::Clock* clock = nullptr;
        {
            auto self = weak.lock();
            if (!self) co_return;
            auto model = weakModel.lock();
            if (!model || !model->remoteAccessIntent() || model->remoteAccessPausedByUser()) {
                self->hostStatusMirrorTask_.reset();
                co_return;
            }
            if (tick == 0 && self->activeEnrollmentAuthorization_ && self->activeEnrollmentTokenSource_ &&
                accepts(self->activeEnrollmentTokenSource_.get(), *self->activeEnrollmentAuthorization_)) {
                self->hostAgentService_->maintain();
            }
            tick = (tick + 1) % maintenancePasses;
            std::optional<protocol::RemoteHostPublishedStatus> status;
            try {
                status = self->hostStatusStore_->read();
            } catch (...) {
                // missing, unreadable or not a status: this pass leaves the model alone
            }
            if (status) {
                model->applyPublishedHostStatus(*status);
                try {
                    auto recovery = self->recoverRejectedHostCredential(*status, model);
                    co_await std::move(recovery);
                } catch (...) {
                    // a cancellation ends the task at the next check
                }
            }
            clock = self->environment_.clock;
        }
        try {
            co_await core::sleep(*clock, mirrorInterval, core::TimeBase::continuous);
        } catch (...) {
            // an interrupted sleep: the check above decides
        }
    }
}

}  // namespace lumorra::mackit
