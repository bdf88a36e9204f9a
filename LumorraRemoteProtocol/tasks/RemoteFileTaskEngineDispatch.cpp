/*
 * Decides where an inbound frame goes and, on a host, carries out the file requests in it. process
 * hands a frame to the legacy handler or, once decoded, to this engine, which claims v2-only
 * messages and ids it already knows. File requests go through serveOp, which runs the work on the
 * blocking pool, audits the result back on the engine's strand and then sends the reply. The
 * spawned task holds the engine weakly and remembers the link epoch of the request, so slow file
 * work does not keep a dropped engine alive.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/async/Call.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include <chrono>
#include <exception>
#include <limits>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Action = RemoteFileHostAuditEvent::Action;
using Outcome = RemoteFileHostAuditEvent::Outcome;

// Caps both the failed names in one reply and the audit events of one delete.
constexpr std::size_t kMaximumListedNames = 400;

// Keeps a refusal apart from an operation that was allowed but went wrong.
Outcome failureOutcome(const RemoteFileTransferFailure& reason) {
    return reason == RemoteFileTransferFailure::forbidden() ? Outcome::denied : Outcome::failed;
}

// ok + failed is at least 1, summed without overflow (saturating).
bool anyFinished(std::int64_t ok, std::int64_t failed) {
    // The counts come from the peer and may be anything: 0 and 0 give false, 0 and 2 give true, 2
    // and -5 sum to -3 and give false.
    std::int64_t sum = 0;
    if (__builtin_add_overflow(ok, failed, &sum)) return ok > 0;  // both far above or both far below zero
    return sum >= 1;
}

}  // namespace

// Adds a separator only where one is missing: "/a" and "b" give "/a/b", "/" and "b" give "/b", and
// an empty base gives just "b".
std::string RemoteFileTaskEngine::joinedPath(const std::string& base, const std::string& component) {
    if (base.empty()) return component;
    if (base.back() == '/') return base + component;
    return base + "/" + component;
}

// --- inbound frames

core::asio::awaitable<void> RemoteFileTaskEngine::process(Frame frame, std::uint64_t receivedUnder) {
    if (closed_) co_return;
    if (processProbe_) processProbe_(frame);
    // A version-1 controller decodes nothing itself.
    if (role_ == RemoteFileTaskRole::controller && protocolVersion_ == RemoteFileTransferProtocolVersion::v1) {
        // Goes out undecoded, so the v2 handling below is never reached on such a link.
        toLegacy(std::move(frame));
        co_return;
    }
    std::optional<RemoteFileFrame> decoded;
    try {
        // The frame is not moved here, because the original bytes may still have to go to the
        // legacy handler.
        decoded.emplace(RemoteFileFrameCodec::decode(frame));
    } catch (...) {
        co_return;  // no reply, no report
    }
    if (auto* chunk = std::get_if<RemoteFileFrame::Chunk>(&decoded->value)) {
        // Chunks are matched by receipt alone, ahead of the epoch and ownership checks, which
        // apply to messages.
        if (!receiveChunk(*chunk)) toLegacy(std::move(frame));
        co_return;
    }
    // A receivedUnder of 0 turns the link check off. Only Accept is held to it; a late Done or
    // Failed still goes through.
    auto& message = std::get<RemoteFileMessage>(decoded->value);
    // The acceptance of a link that has since gone answers a put that link carried, not the run of today.
    if (receivedUnder != 0 && receivedUnder != linkEpoch_ && std::holds_alternative<M::Accept>(message.value))
        co_return;
    const auto id = message.transferID();
    // A message type shared with the older protocol is taken only if its id is known here;
    // otherwise it belongs to a legacy transfer.
    if (message.isV2Only() || (id && ownsTransfer(*id))) {
        handle(std::move(message));
        co_return;
    }
    // A cancel may name a transfer that is no longer active but left a partial behind, so the host
    // removes that and still passes the frame on.
    if (auto* cancel = std::get_if<M::Cancel>(&message.value); cancel && role_ == RemoteFileTaskRole::host)
        removePartial(cancel->id);
    toLegacy(std::move(frame));
}

// Without a legacy handler the frame is dropped.
void RemoteFileTaskEngine::toLegacy(Frame frame) {
    if (legacy_) legacy_->receive(std::move(frame));
}

// An id counts as owned at any stage: a current run, a pending waiter, a put being prepared or an
// open receipt. A stage left out here would have its shared messages routed to the legacy handler.
bool RemoteFileTaskEngine::ownsTransfer(const core::Uuid& id) const {
    return runs_.count(id) != 0 || waiters_.count(id) != 0 || preparing_.count(id) != 0 || hasReceipt(id);
}

// Dispatches a decoded message by type. Replies resolve whoever waits on the transfer id, requests
// go to the serve methods, and where a message also ends a receipt the local state is cleared
// before the reply is resolved.
void RemoteFileTaskEngine::handle(RemoteFileMessage message) {
    const bool host = role_ == RemoteFileTaskRole::host;
    std::visit(
        [&](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, M::Accept>) {
                resolveReply(m.id, Reply{Reply::Accepted{m.offset}});
            } else if constexpr (std::is_same_v<T, M::Reject>) {
                resolveReply(m.id, Reply{Reply::Rejected{m.reason}});
            } else if constexpr (std::is_same_v<T, M::Done>) {
                resolveReply(m.id, Reply{Reply::Done{m.savedName}});
            } else if constexpr (std::is_same_v<T, M::Failed>) {
                transferFailed(m.id);
                resolveReply(m.id, Reply{Reply::Failed{m.reason}});
            } else if constexpr (std::is_same_v<T, M::Cancel>) {
                transferCancelled(m.id);
                resolveReply(m.id, Reply{Reply::Cancelled{}});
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
            } else if constexpr (std::is_same_v<T, M::LsResult> || std::is_same_v<T, M::OpDone> ||
                                 std::is_same_v<T, M::OpFailed> || std::is_same_v<T, M::ExistsResult> ||
                                 std::is_same_v<T, M::ScanResult>) {
                // These answer a request rather than a transfer, so the whole message is passed on
                // instead of a Reply.
                completeRequest(message);
            } else if constexpr (std::is_same_v<T, M::Put>) {
                // A put means different things on the two sides: on the host it is an upload to
                // receive, on the controller it is the answer to its own get, announced under the
                // get's id.
                if (host) {
                    receivePut(m.put);
                } else {
                    resolveReply(m.put.id, Reply{Reply::Put{m.put}});
                }
            } else if constexpr (std::is_same_v<T, M::Get>) {
                // Only a host serves files; a controller ignores the message.
                if (host) serveGet(m);
            } else if constexpr (std::is_same_v<T, M::Eof>) {
                finishIncoming(m.id, m.sha256);
            } else if constexpr (std::is_same_v<T, M::Pause>) {
                transferPaused(m.id);
                resolveReply(m.id, Reply{Reply::Paused{}});
            } else if constexpr (std::is_same_v<T, M::Skipped>) {
                resolveReply(m.id, Reply{Reply::Skipped{}});
            } else if constexpr (std::is_same_v<T, M::TaskEnd>) {
                // A task in which nothing finished or failed is not reported.
                if (host && anyFinished(m.taskEnd.ok, m.taskEnd.failed)) onTaskEnd_(m.taskEnd);
            } else if constexpr (std::is_same_v<T, M::Hashing>) {
                // No bytes flow while the peer hashes, so this message stands in for progress on
                // both the pending reply and the receipt.
                extendReply(m.id);
                receiptProgressed(m.id);
            }
            // offer, list, listing, listFailed, fetch, reveal and ignored: nothing here.
        },
        message.value);
}

// The id is noted as cancelled only if it was being prepared, so unknown ids leave no trace in the
// set. The partial goes only when a receipt was really dropped.
void RemoteFileTaskEngine::transferFailed(const core::Uuid& id) {
    if (preparing_.erase(id) != 0) cancelledWhilePreparing_.insert(id);
    if (dropReceipt(id)) removePartial(id);
}

// Unlike a failure, this removes the partial even without an open receipt, since a paused transfer
// can be cancelled later.
void RemoteFileTaskEngine::transferCancelled(const core::Uuid& id) {
    if (preparing_.erase(id) != 0) cancelledWhilePreparing_.insert(id);
    dropReceipt(id);
    removePartial(id);
}

// Drops the receipt but keeps the partial file, and does not mark the id as cancelled.
void RemoteFileTaskEngine::transferPaused(const core::Uuid& id) {
    preparing_.erase(id);
    dropReceipt(id);
}

void RemoteFileTaskEngine::receiptProgressed(const core::Uuid& id) {
    if (auto found = incoming_.find(id); found != incoming_.end()) found->second.lastProgress = clock_.continuous();
}

// --- host operations

void RemoteFileTaskEngine::serveOp(core::Uuid requestId, OpSuccess onSuccess, OpFailure onFailure, OpWork work) {
    // Serve methods are called without a role check, so this is where a controller refuses to act
    // on a peer's request.
    if (role_ != RemoteFileTaskRole::host) return;
    // The epoch is taken now, not when the work is done, so the reply is tied to the link that
    // asked.
    ops_.spawn([weak = weak_from_this(), fileSystem = fileSystem_, blocking = blocking_, requestId, epoch = linkEpoch_,
                onSuccess = std::move(onSuccess), onFailure = std::move(onFailure), work = std::move(work)]() {
        return runOp(weak, fileSystem, blocking, requestId, epoch, onSuccess, onFailure, work);
    });
}

// Parameters are taken by value because the coroutine outlives the lambda that starts it;
// references would dangle at the first suspension.
core::asio::awaitable<void> RemoteFileTaskEngine::runOp(std::weak_ptr<RemoteFileTaskEngine> weak,
                                                        std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                                        core::asio::any_io_executor blocking, core::Uuid requestId,
                                                        std::uint64_t epoch, OpSuccess onSuccess, OpFailure onFailure,
                                                        OpWork work) {
    using Result = std::variant<RemoteFileMessage, std::exception_ptr>;
    // An exception is carried back as a value, so it can be sorted and audited on the strand
    // instead of in the pool.
    auto run = [fileSystem, work]() -> Result {
        try {
            return Result{work(*fileSystem)};
        } catch (...) {
            return Result{std::current_exception()};
        }
    };
    // The file system works on the blocking pool; this task is back on the engine's strand after it.
    Result result = co_await core::blockingCall(blocking, std::move(run));
    // A placeholder only; both branches below replace it.
    RemoteFileMessage reply{M::Ignored{}};
    if (auto* message = std::get_if<RemoteFileMessage>(&result)) {
        reply = std::move(*message);
        // If the engine has gone, neither the callback nor the send further down happens, though
        // the file work itself is done.
        if (auto engine = weak.lock(); engine && onSuccess) onSuccess(*engine, reply);
    } else {
        const auto& error = std::get<std::exception_ptr>(result);
        const RemoteFileTransferFailure reason = RemoteLocalFileSystem::reason(error);
        // Stays unset unless the error is a RemoteFileOperationError that lists names. Of 1000
        // names the first 400 are sent.
        std::optional<std::vector<std::string>> failedNames;
        try {
            // Rethrowing is the way to get at the concrete type behind an exception_ptr.
            std::rethrow_exception(error);
        } catch (const RemoteFileOperationError& e) {
            const auto& names = e.failedNames();
            if (!names.empty())
                failedNames.emplace(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(
                                                                       std::min(names.size(), kMaximumListedNames)));
        } catch (...) {
        }
        reply = RemoteFileMessage{M::OpFailed{requestId, reason, std::move(failedNames)}};
        if (auto engine = weak.lock(); engine && onFailure) onFailure(*engine, reason);
    }
    // The audit event above is out before the controller can see the reply.
    Frame frame;
    // If the reply cannot be encoded, the controller gets a bare protocolError without names, so
    // its request does not stay open. If even that fails, nothing is sent.
    try {
        frame = RemoteFileFrameCodec::encode(reply);
    } catch (...) {
        try {
            frame = RemoteFileFrameCodec::encode(
                RemoteFileMessage{M::OpFailed{requestId, RemoteFileTransferFailure::protocolError(), std::nullopt}});
        } catch (...) {
            co_return;
        }
    }
    // The engine is held strongly only for the send, which is given the epoch of the request.
    if (auto engine = weak.lock()) co_await engine->sendFrame(std::move(frame), epoch, std::nullopt);
}

// A successful listing is not audited, hence the empty success callback. The request is copied
// into the work because that runs later, on another thread.
void RemoteFileTaskEngine::serveLs(const RemoteFileMessage::Ls& request) {
    auto denied = browseDenied(request.path, request.requestId);
    serveOp(
        request.requestId, {}, denied, [request](RemoteFileSystemServing& fs) {
            RemoteFilePage page = fs.list(request.path, request.offset);
            return RemoteFileMessage{M::LsResult{request.requestId, std::move(page.path), std::move(page.entries),
                                                 page.offset, page.total}};
        });
}

// Replies with the outcome of existingNames for the asked names; audited like a listing, on
// refusal only.
void RemoteFileTaskEngine::serveExists(const RemoteFileMessage::Exists& request) {
    serveOp(request.requestId, {}, browseDenied(request.path, request.requestId),
            [request](RemoteFileSystemServing& fs) {
                return RemoteFileMessage{M::ExistsResult{request.requestId, fs.existingNames(request.path, request.names)}};
            });
}

// Pages like serveLs: offset and total in the reply come from the page, not from the request.
void RemoteFileTaskEngine::serveScan(const RemoteFileMessage::Scan& request) {
    serveOp(request.requestId, {}, browseDenied(request.path, request.requestId),
            [request](RemoteFileSystemServing& fs) {
                RemoteFileScanPage page = fs.scan(request.path, request.offset);
                return RemoteFileMessage{
                    M::ScanResult{request.requestId, std::move(page.items), page.offset, page.total}};
            });
}

// Audited on success and on failure, with the request id standing in as the task id.
void RemoteFileTaskEngine::serveMkdir(const RemoteFileMessage::Mkdir& request) {
    serveOp(
        request.requestId,
        [request](RemoteFileTaskEngine& engine, const RemoteFileMessage& reply) {
            const auto* done = std::get_if<M::OpDone>(&reply.value);
            // makeDirectory's result travels in the reply and is preferred for the audit; the
            // requested name is used only if the reply carries none.
            const std::string name = done && done->name ? *done->name : request.name;
            engine.emitHostAudit(Action::mkdir, Outcome::ok, joinedPath(request.path, name), std::nullopt,
                                 std::nullopt, request.requestId);
        },
        [request](RemoteFileTaskEngine& engine, const RemoteFileTransferFailure& reason) {
            engine.emitHostAudit(Action::mkdir, failureOutcome(reason), joinedPath(request.path, request.name),
                                 std::nullopt, reason.rawValue, request.requestId);
        },
        [request](RemoteFileSystemServing& fs) {
            return RemoteFileMessage{M::OpDone{request.requestId, fs.makeDirectory(request.path, request.name)}};
        });
}

// The audit names the new path in both outcomes: renaming "x" to "y" in "/a" is recorded as
// "/a/y".
void RemoteFileTaskEngine::serveRename(const RemoteFileMessage::Rename& request) {
    const std::string target = joinedPath(request.path, request.to);
    serveOp(
        request.requestId,
        [request, target](RemoteFileTaskEngine& engine, const RemoteFileMessage&) {
            engine.emitHostAudit(Action::rename, Outcome::ok, target, std::nullopt, std::nullopt, request.requestId);
        },
        [request, target](RemoteFileTaskEngine& engine, const RemoteFileTransferFailure& reason) {
            engine.emitHostAudit(Action::rename, failureOutcome(reason), target, std::nullopt, reason.rawValue,
                                 request.requestId);
        },
        [request](RemoteFileSystemServing& fs) {
            fs.rename(request.path, request.from, request.to);
            return RemoteFileMessage{M::OpDone{request.requestId, request.to}};
        });
}

// Success is audited per path up to the cap, so 1000 deleted paths leave 400 events. A failure
// leaves one event with the first path, or an empty one if the request had none.
void RemoteFileTaskEngine::serveDelete(const RemoteFileMessage::Delete& request) {
    serveOp(
        request.requestId,
        [request](RemoteFileTaskEngine& engine, const RemoteFileMessage&) {
            const std::size_t audited = std::min(request.paths.size(), kMaximumListedNames);
            for (std::size_t i = 0; i < audited; ++i)
                engine.emitHostAudit(Action::delete_, Outcome::ok, request.paths[i], std::nullopt, std::nullopt,
                                     request.requestId);
        },
        [request](RemoteFileTaskEngine& engine, const RemoteFileTransferFailure& reason) {
            engine.emitHostAudit(Action::delete_, failureOutcome(reason),
                                 request.paths.empty() ? std::string() : request.paths.front(), std::nullopt,
                                 reason.rawValue, request.requestId);
        },
        [request](RemoteFileSystemServing& fs) {
            fs.remove(request.paths);
            return RemoteFileMessage{M::OpDone{request.requestId, std::nullopt}};
        });
}

// Builds the failure callback of the read-only requests. Only a refusal is audited; a missing
// folder or a read error is passed over here, though the controller still gets its OpFailed.
RemoteFileTaskEngine::OpFailure RemoteFileTaskEngine::browseDenied(const std::string& path, const core::Uuid& requestId) {
    return [path, requestId](RemoteFileTaskEngine& engine, const RemoteFileTransferFailure& reason) {
        if (reason != RemoteFileTransferFailure::forbidden()) return;
        engine.emitHostAudit(Action::browse, Outcome::denied, path, std::nullopt, reason.rawValue, requestId);
    };
}

// Stamps the event with wall-clock milliseconds since the epoch and hands it on. On a controller
// it does nothing, so callers need not check the role.
void RemoteFileTaskEngine::emitHostAudit(Action action, Outcome outcome, const std::string& path,
                                         std::optional<std::uint64_t> byteCount, std::optional<std::string> reason,
                                         std::optional<core::Uuid> taskID) {
    if (role_ != RemoteFileTaskRole::host) return;
    const auto sinceEpoch = clock_.wall().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    onHostAudit_(RemoteFileHostAuditEvent{ms, action, outcome, path, byteCount, std::move(reason), taskID});
}

}  // namespace lumorra::protocol
