#include "LumorraRemoteProtocol/tasks/RemoteFileTaskLegacyEngine.h"

#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

namespace lumorra::protocol {

core::asio::awaitable<void> RemoteFileTaskLegacyEngine::cancel(core::Uuid) { co_return; }

LiveRemoteFileTaskLegacyEngine::LiveRemoteFileTaskLegacyEngine(std::shared_ptr<RemoteFileTransferEngine> engine)
    : engine_(std::move(engine)) {}

core::asio::awaitable<void> LiveRemoteFileTaskLegacyEngine::attach(Sender sender) {
    return engine_->attach(std::move(sender));
}

core::asio::awaitable<void> LiveRemoteFileTaskLegacyEngine::detach() { return engine_->detach(); }

core::asio::awaitable<void> LiveRemoteFileTaskLegacyEngine::close() { return engine_->close(); }

void LiveRemoteFileTaskLegacyEngine::receive(Frame frame) { engine_->receive(std::move(frame)); }

core::asio::awaitable<void> LiveRemoteFileTaskLegacyEngine::cancel(core::Uuid transfer) {
    return engine_->cancel(transfer);
}

}  // namespace lumorra::protocol
