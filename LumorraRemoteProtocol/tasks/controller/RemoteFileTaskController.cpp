#include "tasks/controller/RemoteFileTaskController.h"

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Reply = RemoteFileTaskEngine::Reply;

}  // namespace

RemoteFileTaskController::RemoteFileTaskController(RemoteFileTaskLink& link, RemoteFileTaskReceipts& receipts,
                                                   RemoteFileTransferProtocolVersion protocolVersion,
                                                   RemoteFileTransferCapabilities capabilities,
                                                   RemoteFileTaskEngine::ChangeHandler onChange)
    : link_(link),
      receipts_(receipts),
      protocolVersion_(protocolVersion),
      capabilities_(std::move(capabilities)),
      publishesChanges_(static_cast<bool>(onChange)),
      onChange_(std::move(onChange)),
      clockOrigin_(link.clock().continuous()),
      lastNotice_(clockOrigin_),
      requests_(link.strand()),
      legacyCalls_(link.strand()),
      runnerTasks_(link.strand()) {}

// --- the link

void RemoteFileTaskController::linkReady() {
    notify();
    schedule();
}

void RemoteFileTaskController::linkInterrupted() {
    failAllRequests(RemoteFileTransferFailure::connectionLost());
    if (speaksVersionOne()) {
        failLegacyTasks();
        return;
    }
    // Tasks under way start again at the following attach.
    for (const auto& id : order_) {
        auto found = taskTable_.find(id);
        if (found == taskTable_.end() || !found->second.state.isActive()) continue;
        found->second.state = RemoteFileTaskState::waiting();
        if (auto meter = meters_.find(id); meter != meters_.end()) meter->second.samples.clear();
    }
}

void RemoteFileTaskController::linkClosed() {
    // Unfinished work comes back paused, to be restored and resumed later.
    for (const auto& id : order_) {
        auto found = taskTable_.find(id);
        if (found != taskTable_.end() && !found->second.state.isTerminal())
            found->second.state = RemoteFileTaskState::paused();
    }
}

// A controller speaking version 1 decodes nothing itself: the version-1 engine does it all.
bool RemoteFileTaskController::decodesFrames() const { return !speaksVersionOne(); }

// --- inbound messages

void RemoteFileTaskController::handle(RemoteFileMessage message) {
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, M::Accept>) {
                link_.resolveReply(m.id, Reply{Reply::Accepted{m.offset}});
            } else if constexpr (std::is_same_v<T, M::Reject>) {
                link_.resolveReply(m.id, Reply{Reply::Rejected{m.reason}});
            } else if constexpr (std::is_same_v<T, M::Done>) {
                link_.resolveReply(m.id, Reply{Reply::Done{m.savedName}});
            } else if constexpr (std::is_same_v<T, M::Failed>) {
                if (receipts_.drop(m.id)) receipts_.removePartial(m.id);
                link_.resolveReply(m.id, Reply{Reply::Failed{m.reason}});
            } else if constexpr (std::is_same_v<T, M::Cancel>) {
                receipts_.drop(m.id);
                receipts_.removePartial(m.id);
                link_.resolveReply(m.id, Reply{Reply::Cancelled{}});
            } else if constexpr (std::is_same_v<T, M::Pause>) {
                receipts_.drop(m.id);
                link_.resolveReply(m.id, Reply{Reply::Paused{}});
            } else if constexpr (std::is_same_v<T, M::Skipped>) {
                link_.resolveReply(m.id, Reply{Reply::Skipped{}});
            } else if constexpr (std::is_same_v<T, M::LsResult> || std::is_same_v<T, M::OpDone> ||
                                 std::is_same_v<T, M::OpFailed> || std::is_same_v<T, M::ExistsResult> ||
                                 std::is_same_v<T, M::ScanResult>) {
                completeRequest(message);
            } else if constexpr (std::is_same_v<T, M::Put>) {
                // The host announces the file a get asked for.
                link_.resolveReply(m.put.id, Reply{Reply::Put{m.put}});
            } else if constexpr (std::is_same_v<T, M::Eof>) {
                receipts_.finish(m.id, m.sha256);
            } else if constexpr (std::is_same_v<T, M::Hashing>) {
                link_.extendReply(m.id);
                receipts_.progressed(m.id);
            }
            // The host's own requests and task ends (only a host serves them), offer, list, listing,
            // listFailed, fetch, reveal and ignored: nothing here.
        },
        message.value);
}

void RemoteFileTaskController::receiptProgressed(const core::Uuid& task, const core::Uuid& file,
                                                 std::uint64_t transferred) {
    addProgress(task, file, transferred);
}

}  // namespace lumorra::protocol
