#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"
#include "LumorraRemoteProtocol/files/RemoteFilePut.h"
#include "LumorraRemoteProtocol/files/RemoteFileSourceInfo.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemServing.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "tasks/link/RemoteFileTaskLink.h"
#include "tasks/link/RemoteFileTaskSide.h"
#include "tasks/receipt/RemoteFileTaskReceipts.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace lumorra::protocol {

// The host's side of the file task engine: it serves the controller's browsing and changes, receives
// the files it is sent, sends those it is asked for, keeps its receipts and partial files tidy and audits
// all of it. It keeps no task queue.
class RemoteFileTaskHost final : public RemoteFileTaskSide {
public:
    RemoteFileTaskHost(RemoteFileTaskLink& link, RemoteFileTaskReceipts& receipts,
                       RemoteFileTaskEngine::TaskEndHandler onTaskEnd, RemoteFileTaskEngine::AuditHandler onHostAudit);

    void linkAttached() override;
    void linkReady() override {}
    void linkInterrupted() override;
    void linkClosed() override;
    void linkChanged() override {}
    bool decodesFrames() const override { return true; }
    void handle(RemoteFileMessage message) override;
    bool preparing(const core::Uuid& id) const override { return preparing_.count(id) != 0; }
    void passingToLegacy(const RemoteFileMessage& message) override;
    void receiptProgressed(const core::Uuid&, const core::Uuid&, std::uint64_t) override {}
    void receiptEnded(const RemoteFileTaskEngine::Incoming& entry, const std::string& name, std::uint64_t byteCount,
                      const std::optional<RemoteFileTransferFailure>& reason) override;

private:
    using Action = RemoteFileHostAuditEvent::Action;
    using Outcome = RemoteFileHostAuditEvent::Outcome;
    using PrepareOutcome = RemoteFileTaskEngine::PrepareOutcome;

    // The peer ended a transfer: a preparation under way is disowned (and, unless paused, marked so
    // that its partial data goes when it ends).
    void stopPreparation(const core::Uuid& id, bool discard);

    // Operations: the file system works on the blocking pool, the callbacks (audit events) run on the
    // strand before the reply is framed, and the reply goes only to the link the request came on.
    using OpWork = std::function<RemoteFileMessage(RemoteFileSystemServing&)>;
    using OpSuccess = std::function<void(RemoteFileTaskHost&, const RemoteFileMessage&)>;
    using OpFailure = std::function<void(RemoteFileTaskHost&, const RemoteFileTransferFailure&)>;
    void serveOp(core::Uuid requestId, OpSuccess onSuccess, OpFailure onFailure, OpWork work);
    static core::asio::awaitable<void> runOp(std::weak_ptr<RemoteFileTaskHost> weak,
                                             std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                             core::asio::any_io_executor blocking, core::Uuid requestId,
                                             std::uint64_t epoch, OpSuccess onSuccess, OpFailure onFailure,
                                             OpWork work);
    void serveLs(const RemoteFileMessage::Ls& request);
    void serveExists(const RemoteFileMessage::Exists& request);
    void serveScan(const RemoteFileMessage::Scan& request);
    void serveMkdir(const RemoteFileMessage::Mkdir& request);
    void serveRename(const RemoteFileMessage::Rename& request);
    void serveDelete(const RemoteFileMessage::Delete& request);
    static OpFailure browseDenied(const std::string& path, const core::Uuid& requestId);
    void emitHostAudit(Action action, Outcome outcome, const std::string& path, std::optional<std::uint64_t> byteCount,
                       std::optional<std::string> reason, std::optional<core::Uuid> taskID);

    // Puts: prepared on the blocking pool, answered on the strand while still owned.
    void receivePut(const RemoteFilePut& put);
    static core::asio::awaitable<void> runPut(std::weak_ptr<RemoteFileTaskHost> weak, RemoteFilePut put,
                                              core::Uuid token, std::uint64_t epoch, bool resumable);
    void completePut(const RemoteFilePut& put, const core::Uuid& token, std::uint64_t epoch, PrepareOutcome outcome);
    void refusePut(const RemoteFilePut& put, const RemoteFileTransferFailure& reason);

    // Gets: the source resolved on the blocking pool, then announced, streamed and audited on the strand.
    using GetSource = std::variant<RemoteFileSourceInfo, RemoteFileTransferFailure>;
    void serveGet(const RemoteFileMessage::Get& request);
    static core::asio::awaitable<void> runGet(std::weak_ptr<RemoteFileTaskHost> weak,
                                              std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                              core::asio::any_io_executor blocking, RemoteFileMessage::Get request,
                                              core::Uuid run, std::uint64_t epoch);
    static core::asio::awaitable<void> streamGet(std::weak_ptr<RemoteFileTaskHost> weak, core::Uuid id,
                                                 core::Uuid task, std::string requestedPath, GetSource source,
                                                 core::Uuid run, std::uint64_t epoch);

    // Maintenance: the purge of expired partials once, and the sweep of quiet receipts while open.
    void startMaintenance();
    static core::asio::awaitable<void> sweepLoop(std::weak_ptr<RemoteFileTaskHost> weak, core::Clock& clock,
                                                 core::Duration period, core::Duration limit);

    RemoteFileTaskLink& link_;
    RemoteFileTaskReceipts& receipts_;
    const RemoteFileTaskEngine::TaskEndHandler onTaskEnd_;
    const RemoteFileTaskEngine::AuditHandler onHostAudit_;
    RemoteFileTaskById<core::Uuid> preparing_;
    RemoteFileTaskIdSet cancelledWhilePreparing_;
    // Gets being resolved or streamed; at most maximumConcurrentIncoming.
    std::size_t activeGets_ = 0;

    // Operations and gets in flight; cancelled when the engine goes.
    core::TaskGroup ops_;
    // Preparations of received puts; cancelled when the engine goes.
    core::TaskGroup puts_;
    // The maintenance; cancelled by close and when the engine goes.
    core::TaskGroup sweeper_;
};

}  // namespace lumorra::protocol
