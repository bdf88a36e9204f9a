/*
 * Answers the controller's file operations: listing, existence checks, scans, making directories,
 * renames and deletes. The serve methods hand serveOp a piece of file system work plus callbacks
 * that write the audit events, and runOp carries them out. The work runs on the blocking pool, its
 * result or exception becomes the reply, the matching callback runs on the host, and the reply is
 * sent under the epoch the request was served in. The host is held weakly while the work runs, so
 * a vanished engine just drops the callbacks and the reply.
 */
#include "tasks/host/RemoteFileTaskHost.h"

#include "LumorraCore/async/Call.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileOperationError.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include <algorithm>
#include <exception>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Action = RemoteFileHostAuditEvent::Action;
using Outcome = RemoteFileHostAuditEvent::Outcome;
using Frame = RemoteFileTaskEngine::Frame;

// Caps both the failed names carried by one OpFailed reply and the audit events written for one
// successful delete.
constexpr std::size_t kMaximumListedNames = 400;

// Only a forbidden operation counts as denied in the audit; every other reason is a failure.
Outcome failureOutcome(const RemoteFileTransferFailure& reason) {
    return reason == RemoteFileTransferFailure::forbidden() ? Outcome::denied : Outcome::failed;
}

}  // namespace

// --- host operations

void RemoteFileTaskHost::serveOp(core::Uuid requestId, OpSuccess onSuccess, OpFailure onFailure, OpWork work) {
    // The epoch is taken now, not when the work ends, so the reply stays tied to the link that is
    // current at this point. The file system is captured as a shared pointer, so it outlives the
    // host if the work is still running.
    ops_.spawn([weak = link_.weakOf(this), fileSystem = link_.fileSystem(), blocking = link_.blocking(), requestId,
                epoch = link_.epoch(),
                onSuccess = std::move(onSuccess), onFailure = std::move(onFailure), work = std::move(work)]() {
        return runOp(weak, fileSystem, blocking, requestId, epoch, onSuccess, onFailure, work);
    });
}

// Takes its arguments by value: they move into the coroutine's own frame and stay valid across the
// suspensions below, without relying on the lambda that started it.
core::asio::awaitable<void> RemoteFileTaskHost::runOp(std::weak_ptr<RemoteFileTaskHost> weak,
                                                      std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                                      core::asio::any_io_executor blocking, core::Uuid requestId,
                                                      std::uint64_t epoch, OpSuccess onSuccess, OpFailure onFailure,
                                                      OpWork work) {
    using Result = std::variant<RemoteFileMessage, std::exception_ptr>;
    // Exceptions are caught here and carried back as a value, so that failure is handled after the
    // return to the strand, where the host may be touched.
    auto run = [fileSystem, work]() -> Result {
        try {
            return Result{work(*fileSystem)};
        } catch (...) {
            return Result{std::current_exception()};
        }
    };
    // The file system works on the blocking pool; this task is back on the engine's strand after it.
    Result result = co_await core::blockingCall(blocking, std::move(run));
    // A placeholder only, since both branches below replace it.
    RemoteFileMessage reply{M::Ignored{}};
    if (auto* message = std::get_if<RemoteFileMessage>(&result)) {
        reply = std::move(*message);
        // The callback sees the finished reply because the outcome can differ from the request, as
        // with the name of a new directory. Operations without a success audit pass an empty
        // callback, hence the second check.
        if (auto host = weak.lock(); host && onSuccess) onSuccess(*host, reply);
    } else {
        const auto& error = std::get<std::exception_ptr>(result);
        const RemoteFileTransferFailure reason = RemoteLocalFileSystem::reason(error);
        std::optional<std::vector<std::string>> failedNames;
        // Rethrown just to reach the typed error and its list of names; with another exception
        // type the list stays unset and the reply carries the reason alone.
        try {
            std::rethrow_exception(error);
        } catch (const RemoteFileOperationError& e) {
            const auto& names = e.failedNames();
            // An empty list is left unset rather than sent as an empty one. With 1000 failed names
            // the reply carries the first 400.
            if (!names.empty())
                failedNames.emplace(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(
                                                                       std::min(names.size(), kMaximumListedNames)));
        } catch (...) {
        }
        reply = RemoteFileMessage{M::OpFailed{requestId, reason, std::move(failedNames)}};
        if (auto host = weak.lock(); host && onFailure) onFailure(*host, reason);
    }
    // The audit event above is out before the controller can see the reply.
    Frame frame;
    try {
        frame = RemoteFileFrameCodec::encode(reply);
    } catch (...) {
        // A reply that cannot be encoded is replaced by a bare protocolError, so the controller
        // still gets an answer to its request id. If that cannot be encoded either, the request
        // ends without a reply.
        try {
            frame = RemoteFileFrameCodec::encode(
                RemoteFileMessage{M::OpFailed{requestId, RemoteFileTransferFailure::protocolError(), std::nullopt}});
        } catch (...) {
            co_return;
        }
    }
    // The locked pointer lives until the send completes, so the engine cannot go away in the
    // middle of it.
    if (auto host = weak.lock()) co_await host->link_.sendFrame(std::move(frame), epoch, std::nullopt);
}

void RemoteFileTaskHost::serveLs(const RemoteFileMessage::Ls& request) {
    // Successful browsing leaves no audit event: the success callback is empty, and the failure
    // callback reports refusals only. The same holds for serveExists and serveScan.
    auto denied = browseDenied(request.path, request.requestId);
    serveOp(
        request.requestId, {}, denied, [request](RemoteFileSystemServing& fs) {
            RemoteFilePage page = fs.list(request.path, request.offset);
            return RemoteFileMessage{M::LsResult{request.requestId, std::move(page.path), std::move(page.entries),
                                                 page.offset, page.total}};
        });
}

void RemoteFileTaskHost::serveExists(const RemoteFileMessage::Exists& request) {
    serveOp(request.requestId, {}, browseDenied(request.path, request.requestId),
            [request](RemoteFileSystemServing& fs) {
                return RemoteFileMessage{M::ExistsResult{request.requestId, fs.existingNames(request.path, request.names)}};
            });
}

void RemoteFileTaskHost::serveScan(const RemoteFileMessage::Scan& request) {
    serveOp(request.requestId, {}, browseDenied(request.path, request.requestId),
            [request](RemoteFileSystemServing& fs) {
                RemoteFileScanPage page = fs.scan(request.path, request.offset);
                return RemoteFileMessage{
                    M::ScanResult{request.requestId, std::move(page.items), page.offset, page.total}};
            });
}

void RemoteFileTaskHost::serveMkdir(const RemoteFileMessage::Mkdir& request) {
    serveOp(
        request.requestId,
        [request](RemoteFileTaskHost& host, const RemoteFileMessage& reply) {
            // The file system may return another name than the one asked for. If "New" was
            // requested and the reply names "New 2", the audit records the path ending in "New 2";
            // without a name in the reply the requested one is used.
            const auto* done = std::get_if<M::OpDone>(&reply.value);
            const std::string name = done && done->name ? *done->name : request.name;
            host.emitHostAudit(Action::mkdir, Outcome::ok, RemoteFileTaskEngine::joinedPath(request.path, name),
                               std::nullopt, std::nullopt, request.requestId);
        },
        [request](RemoteFileTaskHost& host, const RemoteFileTransferFailure& reason) {
            host.emitHostAudit(Action::mkdir, failureOutcome(reason),
                               RemoteFileTaskEngine::joinedPath(request.path, request.name), std::nullopt,
                               reason.rawValue, request.requestId);
        },
        [request](RemoteFileSystemServing& fs) {
            return RemoteFileMessage{M::OpDone{request.requestId, fs.makeDirectory(request.path, request.name)}};
        });
}

void RemoteFileTaskHost::serveRename(const RemoteFileMessage::Rename& request) {
    // Both audit events name the path after the rename, even when the rename failed; the old name
    // is not recorded.
    const std::string target = RemoteFileTaskEngine::joinedPath(request.path, request.to);
    serveOp(
        request.requestId,
        [request, target](RemoteFileTaskHost& host, const RemoteFileMessage&) {
            host.emitHostAudit(Action::rename, Outcome::ok, target, std::nullopt, std::nullopt, request.requestId);
        },
        [request, target](RemoteFileTaskHost& host, const RemoteFileTransferFailure& reason) {
            host.emitHostAudit(Action::rename, failureOutcome(reason), target, std::nullopt, reason.rawValue,
                               request.requestId);
        },
        [request](RemoteFileSystemServing& fs) {
            fs.rename(request.path, request.from, request.to);
            return RemoteFileMessage{M::OpDone{request.requestId, request.to}};
        });
}

void RemoteFileTaskHost::serveDelete(const RemoteFileMessage::Delete& request) {
    serveOp(
        request.requestId,
        [request](RemoteFileTaskHost& host, const RemoteFileMessage&) {
            // One event for each deleted path, up to the cap: deleting 1000 paths writes 400
            // events, though the work below is given all of them.
            const std::size_t audited = std::min(request.paths.size(), kMaximumListedNames);
            for (std::size_t i = 0; i < audited; ++i)
                host.emitHostAudit(Action::delete_, Outcome::ok, request.paths[i], std::nullopt, std::nullopt,
                                   request.requestId);
        },
        [request](RemoteFileTaskHost& host, const RemoteFileTransferFailure& reason) {
            // A failed delete writes a single event, under the first requested path or an empty
            // one when the request had none. It does not tell which paths failed; those names,
            // when known, go to the controller in the reply.
            host.emitHostAudit(Action::delete_, failureOutcome(reason),
                               request.paths.empty() ? std::string() : request.paths.front(), std::nullopt,
                               reason.rawValue, request.requestId);
        },
        [request](RemoteFileSystemServing& fs) {
            fs.remove(request.paths);
            return RemoteFileMessage{M::OpDone{request.requestId, std::nullopt}};
        });
}

// Builds the failure callback shared by the three browsing operations. It copies the path and id
// because it runs after the blocking work, when the caller's request may be gone. Reasons other
// than forbidden, such as a failed read, reach the controller but not the audit.
RemoteFileTaskHost::OpFailure RemoteFileTaskHost::browseDenied(const std::string& path, const core::Uuid& requestId) {
    return [path, requestId](RemoteFileTaskHost& host, const RemoteFileTransferFailure& reason) {
        if (reason != RemoteFileTransferFailure::forbidden()) return;
        host.emitHostAudit(Action::browse, Outcome::denied, path, std::nullopt, reason.rawValue, requestId);
    };
}

}  // namespace lumorra::protocol
