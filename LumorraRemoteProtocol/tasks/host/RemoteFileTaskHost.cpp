#include "tasks/host/RemoteFileTaskHost.h"

#include <chrono>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Reply = RemoteFileTaskEngine::Reply;

// ok + failed is at least 1, summed without overflow (saturating).
bool anyFinished(std::int64_t ok, std::int64_t failed) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(ok, failed, &sum)) return ok > 0;  // both far above or both far below zero
    return sum >= 1;
}

}  // namespace

RemoteFileTaskHost::RemoteFileTaskHost(RemoteFileTaskLink& link, RemoteFileTaskReceipts& receipts,
                                       RemoteFileTaskEngine::TaskEndHandler onTaskEnd,
                                       RemoteFileTaskEngine::AuditHandler onHostAudit)
    : link_(link),
      receipts_(receipts),
      onTaskEnd_(onTaskEnd ? std::move(onTaskEnd)
                           : RemoteFileTaskEngine::TaskEndHandler([](const RemoteFileTaskEnd&) {})),
      onHostAudit_(onHostAudit ? std::move(onHostAudit)
                               : RemoteFileTaskEngine::AuditHandler([](const RemoteFileHostAuditEvent&) {})),
      ops_(link.strand()),
      puts_(link.strand()),
      sweeper_(link.strand()) {}

// --- the link

void RemoteFileTaskHost::linkAttached() { startMaintenance(); }

void RemoteFileTaskHost::linkInterrupted() {
    // Preparations still running find themselves disowned and answer nothing.
    preparing_.clear();
}

void RemoteFileTaskHost::linkClosed() { sweeper_.cancel(); }

void RemoteFileTaskHost::passingToLegacy(const RemoteFileMessage& message) {
    // A version-1 cancel ends whatever partial data a receipt of that id left.
    if (const auto* cancel = std::get_if<M::Cancel>(&message.value)) receipts_.removePartial(cancel->id);
}

// --- inbound messages

void RemoteFileTaskHost::handle(RemoteFileMessage message) {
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
                stopPreparation(m.id, true);
                if (receipts_.drop(m.id)) receipts_.removePartial(m.id);
                link_.resolveReply(m.id, Reply{Reply::Failed{m.reason}});
            } else if constexpr (std::is_same_v<T, M::Cancel>) {
                stopPreparation(m.id, true);
                receipts_.drop(m.id);
                receipts_.removePartial(m.id);
                link_.resolveReply(m.id, Reply{Reply::Cancelled{}});
            } else if constexpr (std::is_same_v<T, M::Pause>) {
                stopPreparation(m.id, false);
                receipts_.drop(m.id);
                link_.resolveReply(m.id, Reply{Reply::Paused{}});
            } else if constexpr (std::is_same_v<T, M::Skipped>) {
                link_.resolveReply(m.id, Reply{Reply::Skipped{}});
            } else if constexpr (std::is_same_v<T, M::Ls>) {
                serveLs(m);
            } else if constexpr (std::is_same_v<T, M::Mkdir>) {
                serveMkdir(m);
            } else if constexpr (std::is_same_v<T, M::Rename>) {
                serveRename(m);
            } else if constexpr (std::is_same_v<T, M::Delete>) {
                serveDelete(m);
            } else if constexpr (std::is_same_v<T, M::Exists>) {
                serveExists(m);
            } else if constexpr (std::is_same_v<T, M::Scan>) {
                serveScan(m);
            } else if constexpr (std::is_same_v<T, M::Put>) {
                receivePut(m.put);
            } else if constexpr (std::is_same_v<T, M::Get>) {
                serveGet(m);
            } else if constexpr (std::is_same_v<T, M::Eof>) {
                receipts_.finish(m.id, m.sha256);
            } else if constexpr (std::is_same_v<T, M::TaskEnd>) {
                if (anyFinished(m.taskEnd.ok, m.taskEnd.failed)) onTaskEnd_(m.taskEnd);
            } else if constexpr (std::is_same_v<T, M::Hashing>) {
                link_.extendReply(m.id);
                receipts_.progressed(m.id);
            }
            // The answers to requests (a host asks none), offer, list, listing, listFailed, fetch, reveal and
            // ignored: nothing here.
        },
        message.value);
}

void RemoteFileTaskHost::stopPreparation(const core::Uuid& id, bool discard) {
    if (preparing_.erase(id) != 0 && discard) cancelledWhilePreparing_.insert(id);
}

// --- audit

void RemoteFileTaskHost::receiptEnded(const RemoteFileTaskEngine::Incoming& entry, const std::string& name,
                                      std::uint64_t byteCount, const std::optional<RemoteFileTransferFailure>& reason) {
    const Outcome outcome = !reason                                         ? Outcome::ok
                            : *reason == RemoteFileTransferFailure::forbidden() ? Outcome::denied
                                                                                : Outcome::failed;
    const std::string path = name.empty() ? entry.directory.string() : (entry.directory / name).string();
    emitHostAudit(Action::upload, outcome, path, byteCount,
                  reason ? std::optional<std::string>(reason->rawValue) : std::nullopt, entry.put.task);
}

void RemoteFileTaskHost::emitHostAudit(Action action, Outcome outcome, const std::string& path,
                                       std::optional<std::uint64_t> byteCount, std::optional<std::string> reason,
                                       std::optional<core::Uuid> taskID) {
    const auto sinceEpoch = link_.clock().wall().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    onHostAudit_(RemoteFileHostAuditEvent{ms, action, outcome, path, byteCount, std::move(reason), taskID});
}

}  // namespace lumorra::protocol
