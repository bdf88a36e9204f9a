#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteProtocol/files/RemoteFileConflictStrategy.h"
#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferProtocolVersion.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTask.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTransferCapabilities.h"
#include "tasks/link/RemoteFileTaskLink.h"
#include "tasks/link/RemoteFileTaskSide.h"
#include "tasks/receipt/RemoteFileTaskReceipts.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::protocol {

// The controller's side of the file task engine: its queue of upload and download tasks, their
// scheduling and runners, the pipelines that move each file, the requests to the host's file system,
// the progress it publishes, and the version-1 bridge for a peer that speaks only that.
class RemoteFileTaskController final : public RemoteFileTaskSide {
public:
    RemoteFileTaskController(RemoteFileTaskLink& link, RemoteFileTaskReceipts& receipts,
                             RemoteFileTransferProtocolVersion protocolVersion,
                             RemoteFileTransferCapabilities capabilities, RemoteFileTaskEngine::ChangeHandler onChange);

    void linkAttached() override {}
    void linkReady() override;
    void linkInterrupted() override;
    void linkClosed() override;
    void linkChanged() override { notify(); }
    bool decodesFrames() const override;
    void handle(RemoteFileMessage message) override;
    bool preparing(const core::Uuid&) const override { return false; }
    void passingToLegacy(const RemoteFileMessage&) override {}
    void receiptProgressed(const core::Uuid& task, const core::Uuid& file, std::uint64_t transferred) override;
    void receiptEnded(const RemoteFileTaskEngine::Incoming&, const std::string&, std::uint64_t,
                      const std::optional<RemoteFileTransferFailure>&) override {}

    std::vector<RemoteFileTask> tasks() const override;
    std::int64_t completedFileCount() const override;
    std::vector<core::Uuid> upload(const std::vector<RemoteFileUploadRequest>& requests) override;
    std::vector<core::Uuid> download(const std::vector<RemoteFileDownloadRequest>& requests) override;
    void pause(const core::Uuid& id) override;
    void resume(const core::Uuid& id) override;
    void cancel(const core::Uuid& id) override;
    void retry(const core::Uuid& id) override;
    void remove(const core::Uuid& id) override;
    void pauseAll() override;
    void startAll() override;
    void cancelAll() override;
    void clearFinished() override;
    RemoteFileTaskSnapshot snapshot() const override;
    void restore(const RemoteFileTaskSnapshot& snapshot) override;

    core::asio::awaitable<RemoteFilePage> list(std::string path, std::int64_t offset) override;
    core::asio::awaitable<std::vector<RemoteFileEntry>> listAll(std::string path) override;
    std::string parentPath(const std::string& of) const override;
    core::asio::awaitable<std::string> makeDirectory(std::string in, std::string name) override;
    core::asio::awaitable<void> rename(std::string in, std::string from, std::string to) override;
    core::asio::awaitable<void> remove(std::vector<std::string> paths) override;
    core::asio::awaitable<std::vector<std::string>> existingNames(std::string in,
                                                                  std::vector<std::string> names) override;
    core::asio::awaitable<std::vector<RemoteFileScanItem>> scan(std::string path) override;

    // What one file adds to its task's counters.
    struct FileShare {
        std::int64_t files = 0;
        std::int64_t done = 0;
        std::int64_t skipped = 0;
        std::int64_t failed = 0;
        std::uint64_t bytes = 0;
        std::uint64_t transferred = 0;
        bool clamped = false;  // more bytes counted than the file has
        static FileShare of(const RemoteFileTaskFile& file);
    };

private:
    using Frame = RemoteFileTaskEngine::Frame;
    using SendOutcome = RemoteFileTaskEngine::SendOutcome;
    using Reply = RemoteFileTaskEngine::Reply;
    using OpReply = RemoteFileTaskEngine::OpReply;
    using FileOutcome = RemoteFileTaskEngine::FileOutcome;
    using StreamOutcome = RemoteFileTaskEngine::StreamOutcome;
    using PrepareOutcome = RemoteFileTaskEngine::PrepareOutcome;
    using Run = RemoteFileTaskLink::Run;
    struct UuidHash {
        std::size_t operator()(const core::Uuid& id) const noexcept;
    };
    using FileIndex = std::unordered_map<core::Uuid, std::size_t, UuidHash>;

    bool speaksVersionOne() const noexcept { return protocolVersion_ == RemoteFileTransferProtocolVersion::v1; }

    // Requests to the host's file system.
    using RequestBuilder = std::function<RemoteFileMessage(const core::Uuid& requestId)>;
    core::asio::awaitable<OpReply> rawRequest(RequestBuilder build);
    // rawRequest, a peer's RemoteFileOperationError reduced to its reason.
    core::asio::awaitable<OpReply> request(RequestBuilder build);
    static core::asio::awaitable<void> requestDriver(std::weak_ptr<RemoteFileTaskController> weak,
                                                     core::Clock& clock, core::Uuid requestId, std::uint64_t epoch,
                                                     core::Duration timeout, RequestBuilder build);
    void failRequest(const core::Uuid& requestId, const RemoteFileTransferFailure& reason);
    void failAllRequests(const RemoteFileTransferFailure& reason);
    void completeRequest(const RemoteFileMessage& reply);
    void requireMutation(const std::string& path) const;
    // The version-1 listing comes with the legacy bridge.
    core::asio::awaitable<RemoteFilePage> legacyList(std::string path);

    // The task queue (never suspending).
    void add(RemoteFileTask task);
    // Stops the transfer of the task's current file: the peer is told with `message` where it takes
    // part, and the file's waiter wakes with `reply`.
    using FileMessage = std::function<RemoteFileMessage(const core::Uuid& file)>;
    void interruptCurrentFile(const RemoteFileTask& task, const FileMessage& message, const Reply& reply,
                              bool discardPartial);
    static core::asio::awaitable<void> legacyCancel(std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                                                    core::Uuid transfer);
    // The task's counters after the file at `index`, whose share was `before`, changed; a runner step
    // stays O(1) in the list's length. Counters that cannot hold `before` get a whole recount.
    static void recountFile(RemoteFileTask& task, const FileShare& before, std::size_t index);

    // Scheduling and the runner.
    void schedule();
    void runnerExited(const core::Uuid& id, const core::Uuid& token);
    static core::asio::awaitable<void> runner(std::weak_ptr<RemoteFileTaskController> weak, core::Uuid id,
                                              core::Uuid token);
    core::asio::awaitable<void> runTask(core::Uuid id);
    using PlannedTask = std::pair<std::string, std::vector<RemoteFileTaskFile>>;
    using Plan = std::variant<PlannedTask, RemoteFileTransferFailure>;
    core::asio::awaitable<Plan> plan(RemoteFileTask task);
    // None: the whole task is skipped. Throws the failure that ends planning.
    core::asio::awaitable<std::optional<std::string>> resolveTopName(std::string name, RemoteFileTask task);
    FileOutcome mapVerdict(const Reply& reply, const Run& run) const;

    // The pipelines.
    core::asio::awaitable<FileOutcome> uploadFile(core::Uuid taskID, std::size_t index);
    core::asio::awaitable<FileOutcome> uploadSteps(core::Uuid taskID, std::size_t index, RemoteFileTaskFile file,
                                                   core::Uuid token, std::uint64_t epoch,
                                                   RemoteFileConflictStrategy conflict,
                                                   std::optional<std::string> dest);
    core::asio::awaitable<FileOutcome> downloadFile(core::Uuid taskID, std::size_t index);
    core::asio::awaitable<FileOutcome> downloadSteps(core::Uuid taskID, std::size_t index, RemoteFileTaskFile file,
                                                     core::Uuid token, std::uint64_t epoch,
                                                     RemoteFileConflictStrategy conflict,
                                                     std::optional<std::string> dest);

    // Progress and change notices (never suspending).
    void notify();
    // Dropped, not deferred, inside `progressInterval` of the last notice unless `force`.
    void notifyProgress(bool force);
    void refreshSpeeds();
    // The file's byte count is now `transferred` (absolute).
    void addProgress(const core::Uuid& taskID, const core::Uuid& fileID, std::uint64_t transferred);
    void updateFile(const core::Uuid& taskID, std::size_t index, const std::function<void(RemoteFileTaskFile&)>& change);
    // Where `fileID` is in the task's files; the index is rebuilt when it no longer fits the list.
    std::optional<std::size_t> fileIndex(const RemoteFileTask& task, const core::Uuid& fileID);

    // The version-1 bridge.
    // Runs a waiting task as one version-1 transfer, mirroring it into the task until either ends.
    core::asio::awaitable<void> runLegacyTask(core::Uuid id);
    void failLegacyTasks();
    static core::asio::awaitable<void> legacyCancelAndDismiss(std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                                                              std::vector<core::Uuid> transfers);
    // One row of the state table; true when the transfer has ended.
    bool mirrorLegacyTransfer(RemoteFileTask& task, const RemoteFileTransferItem& transfer);
    // Waits `progressInterval` on the continuous clock; the caller's cancellation does not shorten it.
    core::asio::awaitable<void> legacyPause();

    RemoteFileTaskLink& link_;
    RemoteFileTaskReceipts& receipts_;
    const RemoteFileTransferProtocolVersion protocolVersion_;
    const RemoteFileTransferCapabilities capabilities_;
    // Without a change handler a notice only refreshes the speeds: no list is copied for nobody.
    const bool publishesChanges_;
    const RemoteFileTaskEngine::ChangeHandler onChange_;
    const core::ContinuousPoint clockOrigin_;

    std::vector<core::Uuid> order_;
    RemoteFileTaskById<RemoteFileTask> taskTable_;
    RemoteFileTaskById<core::Uuid> runners_;
    RemoteFileTaskById<RemoteFileSpeedMeter> meters_;
    // Per task, file id to its place in `files`, so that per-chunk progress does not scan the list.
    RemoteFileTaskById<FileIndex> fileIndexes_;
    core::ContinuousPoint lastNotice_;
    std::set<std::string> legacyRoots_;
    std::set<std::string> rootTargets_;
    RemoteFileTaskById<std::shared_ptr<core::Promise<OpReply>>> opWaiters_;

    // Request drivers; cancelled when the engine goes.
    core::TaskGroup requests_;
    // Cancels handed to the legacy engine; cancelled when the engine goes.
    core::TaskGroup legacyCalls_;
    // The task runners; each keeps the engine alive until it has reported its exit.
    core::TaskGroup runnerTasks_;
};

}  // namespace lumorra::protocol
