#include "LumorraRemoteProtocol/tasks/RemoteFileTaskLegacyEngine.h"

#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

namespace lumorra::protocol {

core::asio::awaitable<void> RemoteFileTaskLegacyEngine::cancel(core::Uuid) { co_return; }

core::asio::awaitable<RemoteFileListing> RemoteFileTaskLegacyEngine::list(RemoteFileRoot, std::vector<std::string>) {
    throw RemoteFileTransferFailureError(RemoteFileTransferFailure::unsupported());
    co_return RemoteFileListing{};
}

core::asio::awaitable<void> RemoteFileTaskLegacyEngine::dismiss(core::Uuid) { co_return; }

core::asio::awaitable<std::vector<core::Uuid>> RemoteFileTaskLegacyEngine::send(std::vector<RemoteFileTransferSource>) {
    co_return std::vector<core::Uuid>{};
}

core::asio::awaitable<std::optional<core::Uuid>> RemoteFileTaskLegacyEngine::fetch(RemoteFileRoot,
                                                                                  std::vector<std::string>,
                                                                                  std::uint64_t) {
    co_return std::nullopt;
}

core::asio::awaitable<std::vector<RemoteFileTransferItem>> RemoteFileTaskLegacyEngine::items() {
    co_return std::vector<RemoteFileTransferItem>{};
}

SystemRemoteFileTaskLegacyEngine::SystemRemoteFileTaskLegacyEngine(std::shared_ptr<RemoteFileTransferEngine> engine)
    : engine_(std::move(engine)) {}

core::asio::awaitable<void> SystemRemoteFileTaskLegacyEngine::attach(Sender sender) {
    return engine_->attach(std::move(sender));
}

core::asio::awaitable<void> SystemRemoteFileTaskLegacyEngine::detach() { return engine_->detach(); }

core::asio::awaitable<void> SystemRemoteFileTaskLegacyEngine::close() { return engine_->close(); }

void SystemRemoteFileTaskLegacyEngine::receive(Frame frame) { engine_->receive(std::move(frame)); }

core::asio::awaitable<void> SystemRemoteFileTaskLegacyEngine::cancel(core::Uuid transfer) {
    return engine_->cancel(transfer);
}

core::asio::awaitable<RemoteFileListing> SystemRemoteFileTaskLegacyEngine::list(RemoteFileRoot root,
                                                                             std::vector<std::string> path) {
    return engine_->list(std::move(root), std::move(path));
}

core::asio::awaitable<void> SystemRemoteFileTaskLegacyEngine::dismiss(core::Uuid transfer) {
    return engine_->dismiss(transfer);
}

core::asio::awaitable<std::vector<core::Uuid>> SystemRemoteFileTaskLegacyEngine::send(
    std::vector<RemoteFileTransferSource> sources) {
    return engine_->send(std::move(sources));
}

core::asio::awaitable<std::optional<core::Uuid>> SystemRemoteFileTaskLegacyEngine::fetch(RemoteFileRoot root,
                                                                                      std::vector<std::string> path,
                                                                                      std::uint64_t size) {
    return engine_->fetch(std::move(root), std::move(path), size);
}

core::asio::awaitable<std::vector<RemoteFileTransferItem>> SystemRemoteFileTaskLegacyEngine::items() {
    return engine_->items();
}

}  // namespace lumorra::protocol
