#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "tasks/controller/RemoteFileTaskController.h"
#include "tasks/host/RemoteFileTaskHost.h"
#include "tasks/link/RemoteFileTaskLink.h"
#include "tasks/link/RemoteFileTaskSide.h"
#include "tasks/receipt/RemoteFileTaskReceipts.h"

namespace lumorra::protocol {

std::shared_ptr<RemoteFileTaskEngine> RemoteFileTaskEngine::create(
    Context context, RemoteFileTaskRole role, RemoteFileTransferProtocolVersion protocolVersion,
    std::shared_ptr<RemoteFileSystemServing> fileSystem, std::filesystem::path partials,
    std::shared_ptr<RemoteFileTaskLegacyEngine> legacy, RemoteFileTaskEngineConfiguration configuration,
    TaskEndHandler onTaskEnd, AuditHandler onHostAudit, ChangeHandler onChange) {
    return std::shared_ptr<RemoteFileTaskEngine>(new RemoteFileTaskEngine(
        std::move(context), role, protocolVersion, std::move(fileSystem), std::move(partials), std::move(legacy),
        std::move(configuration), std::move(onTaskEnd), std::move(onHostAudit), std::move(onChange)));
}

RemoteFileTaskEngine::RemoteFileTaskEngine(Context context, RemoteFileTaskRole role,
                                           RemoteFileTransferProtocolVersion protocolVersion,
                                           std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                           std::filesystem::path partials,
                                           std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                                           RemoteFileTaskEngineConfiguration configuration, TaskEndHandler onTaskEnd,
                                           AuditHandler onHostAudit, ChangeHandler onChange)
    : Actor(context.pool),
      role_(role),
      // The host always speaks version 2 itself; version-1 peers reach it through the legacy engine.
      protocolVersion_(role == RemoteFileTaskRole::host ? RemoteFileTransferProtocolVersion::v2 : protocolVersion),
      capabilities_(RemoteFileTransferCapabilities::forVersion(protocolVersion_)),
      link_(std::make_unique<RemoteFileTaskLink>(*this, std::move(context), std::move(fileSystem),
                                                 std::move(partials), std::move(legacy), std::move(configuration))),
      receipts_(std::make_unique<RemoteFileTaskReceipts>(*link_)) {
    // The one place the role is looked at: each role's part knows what it does.
    if (role == RemoteFileTaskRole::host) {
        side_ = std::make_unique<RemoteFileTaskHost>(*link_, *receipts_, std::move(onTaskEnd), std::move(onHostAudit));
    } else {
        side_ = std::make_unique<RemoteFileTaskController>(*link_, *receipts_, protocolVersion_, capabilities_,
                                                           std::move(onChange));
    }
    link_->bind(*receipts_, *side_);
    receipts_->bind(*side_);
}

RemoteFileTaskEngine::~RemoteFileTaskEngine() = default;

const RemoteFileTaskEngineConfiguration& RemoteFileTaskEngine::configuration() const noexcept {
    return link_->configuration();
}

const std::filesystem::path& RemoteFileTaskEngine::partials() const noexcept { return link_->partials(); }

// --- the link

core::asio::awaitable<void> RemoteFileTaskEngine::attach(Sender sender) {
    return onStrand([this, sender = std::move(sender)]() { return link_->attach(sender); });
}

core::asio::awaitable<void> RemoteFileTaskEngine::detach() {
    return onStrand([this]() { return link_->detach(); });
}

core::asio::awaitable<void> RemoteFileTaskEngine::close() {
    return onStrand([this]() { return link_->close(); });
}

core::asio::awaitable<bool> RemoteFileTaskEngine::isAttached() {
    return onStrand([this]() -> core::asio::awaitable<bool> { co_return link_->attached(); });
}

void RemoteFileTaskEngine::receive(Frame frame) { link_->receive(std::move(frame)); }

// --- the caller's requests

core::asio::awaitable<RemoteFilePage> RemoteFileTaskEngine::list(std::string path, std::int64_t offset) {
    return onStrand([this, path = std::move(path), offset]() { return side_->list(path, offset); });
}

core::asio::awaitable<std::vector<RemoteFileEntry>> RemoteFileTaskEngine::listAll(std::string path) {
    return onStrand([this, path = std::move(path)]() { return side_->listAll(path); });
}

core::asio::awaitable<std::string> RemoteFileTaskEngine::parentPath(std::string of) {
    return onStrand([this, of = std::move(of)]() -> core::asio::awaitable<std::string> {
        co_return side_->parentPath(of);
    });
}

core::asio::awaitable<std::string> RemoteFileTaskEngine::makeDirectory(std::string in, std::string name) {
    return onStrand([this, in = std::move(in), name = std::move(name)]() { return side_->makeDirectory(in, name); });
}

core::asio::awaitable<void> RemoteFileTaskEngine::rename(std::string in, std::string from, std::string to) {
    return onStrand([this, in = std::move(in), from = std::move(from), to = std::move(to)]() {
        return side_->rename(in, from, to);
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::remove(std::vector<std::string> paths) {
    return onStrand([this, paths = std::move(paths)]() { return side_->remove(paths); });
}

core::asio::awaitable<std::vector<std::string>> RemoteFileTaskEngine::existingNames(std::string in,
                                                                                    std::vector<std::string> names) {
    return onStrand(
        [this, in = std::move(in), names = std::move(names)]() { return side_->existingNames(in, names); });
}

core::asio::awaitable<std::vector<RemoteFileScanItem>> RemoteFileTaskEngine::scan(std::string path) {
    return onStrand([this, path = std::move(path)]() { return side_->scan(path); });
}

// --- the caller's task queue

core::asio::awaitable<std::vector<RemoteFileTask>> RemoteFileTaskEngine::tasks() {
    return onStrand([this]() -> core::asio::awaitable<std::vector<RemoteFileTask>> { co_return side_->tasks(); });
}

core::asio::awaitable<std::int64_t> RemoteFileTaskEngine::completedFileCount() {
    return onStrand([this]() -> core::asio::awaitable<std::int64_t> { co_return side_->completedFileCount(); });
}

core::asio::awaitable<std::vector<core::Uuid>> RemoteFileTaskEngine::upload(
    std::vector<RemoteFileUploadRequest> requests) {
    return onStrand([this, requests = std::move(requests)]() -> core::asio::awaitable<std::vector<core::Uuid>> {
        co_return side_->upload(requests);
    });
}

core::asio::awaitable<std::vector<core::Uuid>> RemoteFileTaskEngine::download(
    std::vector<RemoteFileDownloadRequest> requests) {
    return onStrand([this, requests = std::move(requests)]() -> core::asio::awaitable<std::vector<core::Uuid>> {
        co_return side_->download(requests);
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::pause(core::Uuid id) {
    return onStrand([this, id]() -> core::asio::awaitable<void> {
        side_->pause(id);
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::resume(core::Uuid id) {
    return onStrand([this, id]() -> core::asio::awaitable<void> {
        side_->resume(id);
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::cancel(core::Uuid id) {
    return onStrand([this, id]() -> core::asio::awaitable<void> {
        side_->cancel(id);
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::retry(core::Uuid id) {
    return onStrand([this, id]() -> core::asio::awaitable<void> {
        side_->retry(id);
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::remove(core::Uuid id) {
    return onStrand([this, id]() -> core::asio::awaitable<void> {
        side_->remove(id);
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::pauseAll() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        side_->pauseAll();
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::startAll() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        side_->startAll();
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::cancelAll() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        side_->cancelAll();
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTaskEngine::clearFinished() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        side_->clearFinished();
        co_return;
    });
}

core::asio::awaitable<RemoteFileTaskSnapshot> RemoteFileTaskEngine::snapshot() {
    return onStrand([this]() -> core::asio::awaitable<RemoteFileTaskSnapshot> { co_return side_->snapshot(); });
}

core::asio::awaitable<void> RemoteFileTaskEngine::restore(RemoteFileTaskSnapshot snapshot) {
    return onStrand([this, snapshot = std::move(snapshot)]() -> core::asio::awaitable<void> {
        side_->restore(snapshot);
        co_return;
    });
}

}  // namespace lumorra::protocol
