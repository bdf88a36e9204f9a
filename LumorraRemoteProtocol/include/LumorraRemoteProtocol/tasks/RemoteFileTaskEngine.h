#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Random.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteProtocol/files/RemoteFileConflictStrategy.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrame.h"
#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"
#include "LumorraRemoteProtocol/files/RemoteFilePage.h"
#include "LumorraRemoteProtocol/files/RemoteFileScanPage.h"
#include "LumorraRemoteProtocol/files/RemoteFilePut.h"
#include "LumorraRemoteProtocol/files/RemoteFileRoot.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemServing.h"
#include "LumorraRemoteProtocol/files/RemoteFileTaskEnd.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferProtocolVersion.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTask.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngineConfiguration.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskLegacyEngine.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskRequests.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskRole.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskSnapshot.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTransferCapabilities.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::protocol {

class RemoteFileTaskEngineTestAccess;

// Carries all file work of one remote session over its file channel, as the host or the controller. An
// actor living in a shared_ptr: every state change runs on its strand.
//
// A link is a sender given by attach(); each attach, each detach of a live link, the first close and a
// failed write advance the link epoch. Outbound work carries the epoch it began under and is dropped once
// the epoch has moved on, so nothing made for one link reaches a later one. Frames from receive() wait in the
// inbox until a link is attached and are processed one at a time, in order. Each is tagged with the link it came
// in on, so an acceptance of an earlier link never answers a later run. admit() bounds the inbox by bytes. The pumps and every
// reply watcher hold the engine weakly: dropping the last shared_ptr ends them. A version-1 peer is served
// by the legacy engine, which is attached, detached and closed together with this one.
class RemoteFileTaskEngine : public core::Actor, public std::enable_shared_from_this<RemoteFileTaskEngine> {
public:
    using Frame = std::vector<std::uint8_t>;
    // Hands one frame to the link. Throws RemoteTransportError "webrtc_reliable_data_channel_backpressure"
    // while the channel is full (the frame is sent again after a pause); any other error ends the link.
    using Sender = RemoteFileTaskLegacyEngine::Sender;
    // Called on the engine's strand, synchronously; they must return promptly.
    using ChangeHandler = std::function<void(const std::vector<RemoteFileTask>&)>;
    using TaskEndHandler = std::function<void(const RemoteFileTaskEnd&)>;
    using AuditHandler = std::function<void(const RemoteFileHostAuditEvent&)>;

    // What the engine runs on: its strand's pool, a pool for blocking file work and the clock of its waits.
    struct Context {
        core::asio::any_io_executor pool;
        core::asio::any_io_executor blocking;
        core::Clock& clock;
        // The calls behind partial files and sidecars; the system's own when none.
        core::FileSystem* files = nullptr;
        // Where the user's home is, for walking local trees; the environment's when none.
        std::optional<platform::PlatformPaths> paths = std::nullopt;
    };

    static constexpr core::Duration backpressurePause = std::chrono::milliseconds(4);
    // Received bytes the inbox holds before admit() makes its caller wait: a few hundred chunks, so a fast
    // sender never fills memory with a file the disk has not taken yet.
    static constexpr std::size_t maximumInboxBytes = 16 * 1024 * 1024;

    // The answer about one transfer id.
    struct Reply {
        struct Accepted {
            std::uint64_t offset = 0;
            bool operator==(const Accepted&) const = default;
        };
        struct Put {
            RemoteFilePut put;
            bool operator==(const Put&) const = default;
        };
        struct Rejected {
            RemoteFileTransferFailure reason;
            bool operator==(const Rejected&) const = default;
        };
        struct Done {
            std::string savedName;
            bool operator==(const Done&) const = default;
        };
        struct Failed {
            RemoteFileTransferFailure reason;
            bool operator==(const Failed&) const = default;
        };
        struct Skipped {
            bool operator==(const Skipped&) const = default;
        };
        struct Paused {
            bool operator==(const Paused&) const = default;
        };
        // Cancelled on either side, or superseded by a newer wait on the same id.
        struct Cancelled {
            bool operator==(const Cancelled&) const = default;
        };
        // The link was interrupted or the engine closed.
        struct LinkLost {
            bool operator==(const LinkLost&) const = default;
        };
        struct Timeout {
            bool operator==(const Timeout&) const = default;
        };
        std::variant<Accepted, Put, Rejected, Done, Failed, Skipped, Paused, Cancelled, LinkLost, Timeout> value;
        bool operator==(const Reply&) const = default;
    };

    enum class SendOutcome { sent, dropped };

    // The verdict of streaming one file's chunks.
    struct StreamOutcome {
        struct Failed {
            RemoteFileTransferFailure reason;
            bool operator==(const Failed&) const = default;
        };
        struct Peer {
            Reply reply;
            bool operator==(const Peer&) const = default;
        };
        struct Sent {
            bool operator==(const Sent&) const = default;
        };
        struct Interrupted {
            bool operator==(const Interrupted&) const = default;
        };
        std::variant<Failed, Peer, Sent, Interrupted> value;
        bool operator==(const StreamOutcome&) const = default;
    };

    // One file being received: its partial file is open for writing at `expected`, and `hasher` covers
    // bytes 0 to `expected`.
    struct Incoming {
        core::Uuid id;
        RemoteFilePut put;
        std::filesystem::path directory;
        std::filesystem::path partURL;
        int handle = -1;  // a descriptor of the engine's FileSystem; -1 once closed
        core::Sha256 hasher;
        std::uint64_t expected = 0;
        core::ContinuousPoint lastProgress{};
        std::optional<core::Uuid> task;
        // `directory` as it was opened when it was checked; the partial file is created, placed and
        // removed relative to it. None where a test made the entry: then paths are used.
        std::shared_ptr<core::FileDescriptor> folder = nullptr;
        // Owns `handle` once bytes go to the blocking pool: a write in flight keeps it open.
        std::shared_ptr<core::FileDescriptor> file = nullptr;
        // Bytes taken in order but not yet written; at most one write is in flight.
        std::vector<std::uint8_t> unwritten = {};
        bool writing = false;
        // The digest of an end that came while bytes were still being written.
        std::optional<std::string> endDigest = std::nullopt;
    };

    // The result of preparing a put.
    struct PrepareOutcome {
        struct Accepted {
            Incoming entry;
        };
        struct Done {
            std::string savedName;
        };
        struct Rejected {
            RemoteFileTransferFailure reason;
        };
        struct Skipped {};
        std::variant<Accepted, Done, Rejected, Skipped> value;
    };

    // The sidecar "<ID>.json" of a receipt under way.
    struct PartialMeta {
        std::string part;
        std::uint64_t size = 0;
        std::int64_t modifiedMs = 0;
        std::int64_t createdMs = 0;
        bool operator==(const PartialMeta&) const = default;
    };

    // The sidecar "<ID>.done.json" of a file already placed.
    struct DoneMeta {
        std::string path;
        std::uint64_t size = 0;
        std::int64_t modifiedMs = 0;
        std::string savedName;
        bool operator==(const DoneMeta&) const = default;
    };

    // The running hash of the first `length` bytes of the regular file at `file` (a final link is not
    // followed); none when the file is shorter or cannot be read. Blocking: call it off the strand.
    static std::optional<core::Sha256> hashPrefix(const std::filesystem::path& file, std::uint64_t length,
                                                  core::FileSystem& files = core::FileSystem::system());

    // What preparing a put needs besides the put, taken by value so that it runs off the strand.
    struct PrepareInputs {
        std::filesystem::path partials;
        RemoteFileTaskEngineConfiguration::CapacityProbe capacity;
        core::WallPoint now;
        core::ContinuousPoint monotonicNow;
        bool purgeExpired = false;  // the engine's first preparation, when its maintenance has not purged yet
    };
    // The blocking preparation of a put: where it lands, whether it resumes, its partial file and sidecar.
    static PrepareOutcome prepare(const RemoteFilePut& put, std::optional<core::Uuid> task,
                                  RemoteFileSystemServing& fileSystem, const PrepareInputs& inputs,
                                  core::FileSystem& files = core::FileSystem::system());
    static bool hasPartialMeta(const core::Uuid& id, const std::filesystem::path& partials,
                               core::FileSystem& files = core::FileSystem::system());
    // Any failure reads as absent.
    static std::optional<PartialMeta> readPartialMeta(const std::filesystem::path& sidecar, core::FileSystem& files);
    static std::optional<DoneMeta> readDoneMeta(const std::filesystem::path& sidecar, core::FileSystem& files);
    static void writePartialMeta(const std::filesystem::path& sidecar, const PartialMeta& meta,
                                 core::FileSystem& files);
    // Deletes what a sidecar of `id` names, only when it is a regular file called ".lumorra-<ID>.part";
    // never a folder, never through a link. Errors are ignored.
    static void removeNamedPartial(const std::filesystem::path& part, const core::Uuid& id, core::FileSystem& files);
    // ".lumorra-<ID>.part".
    static std::string partialFileName(const core::Uuid& id);
    // The destination of a put as the controller names it, for audit events.
    // Moves a verified partial file to its final name under the put's conflict strategy: the saved
    // name, or why it could not be placed. File-system work only.
    using Placement = std::variant<std::string, RemoteFileTransferFailure>;
    static Placement finalize(const Incoming& entry, const std::filesystem::path& partials,
                              core::FileSystem& files = core::FileSystem::system());
    static std::string putTargetPath(const RemoteFilePut& put, const std::optional<std::string>& savedName);
    // Deletes the sidecars in `partials` last modified more than a day before `now`, each "<ID>.json" with
    // the partial file it names; other names are left alone. Blocking, errors ignored: call it off the strand.
    static void purgeExpiredPartials(const std::filesystem::path& partials, core::WallPoint now,
                                     core::FileSystem& files = core::FileSystem::system());

    // The result of one file attempt of a task.
    struct FileOutcome {
        struct Done {
            std::string savedName;
            bool operator==(const Done&) const = default;
        };
        struct Failed {
            RemoteFileTransferFailure reason;
            bool operator==(const Failed&) const = default;
        };
        struct Skipped {
            bool operator==(const Skipped&) const = default;
        };
        struct Cancelled {
            bool operator==(const Cancelled&) const = default;
        };
        struct Paused {
            bool operator==(const Paused&) const = default;
        };
        // Ended without a verdict of its own: link lost, attempt no longer current, frame not sent.
        struct Interrupted {
            bool operator==(const Interrupted&) const = default;
        };
        std::variant<Done, Failed, Skipped, Cancelled, Paused, Interrupted> value;
        bool operator==(const FileOutcome&) const = default;
    };

    // The strategy a file's put carries: the task's own for its top item (and for the host's receive
    // folder), else overwrite or skip inside a folder that already has its name.
    static RemoteFileConflictStrategy fileConflict(const RemoteFileTaskFile& file, const RemoteFileTask& task);
    // The name a task end carries: at most 255 user-perceived characters and 510 UTF-8 bytes, cut at a
    // character boundary, so that the message always fits.
    static std::string taskEndName(const std::string& name);

    // The successful answer to a controller request.
    struct OpReply {
        struct Page {
            RemoteFilePage page;
        };
        struct OpDone {
            std::optional<std::string> name;  // the final name, where the peer reports one
        };
        struct Existing {
            std::vector<std::string> names;
        };
        struct Scan {
            RemoteFileScanPage page;
        };
        std::variant<Page, OpDone, Existing, Scan> value;
    };

    // Starts nothing, touches no file and sends nothing: the pumps start with the first attach. A host
    // speaks version 2 whatever `protocolVersion` says.
    static std::shared_ptr<RemoteFileTaskEngine> create(Context context, RemoteFileTaskRole role,
                                                        RemoteFileTransferProtocolVersion protocolVersion,
                                                        std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                                        std::filesystem::path partials,
                                                        std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                                                        RemoteFileTaskEngineConfiguration configuration,
                                                        TaskEndHandler onTaskEnd, AuditHandler onHostAudit,
                                                        ChangeHandler onChange = {});
    ~RemoteFileTaskEngine() override;

    // Constant after construction; readable from any thread.
    RemoteFileTaskRole role() const noexcept { return role_; }
    RemoteFileTransferProtocolVersion protocolVersion() const noexcept { return protocolVersion_; }
    const RemoteFileTransferCapabilities& capabilities() const noexcept { return capabilities_; }
    const RemoteFileTaskEngineConfiguration& configuration() const noexcept { return configuration_; }
    const std::filesystem::path& partials() const noexcept { return partials_; }

    // Binds a link under a new epoch, interrupting a live one first. Ignored once closed.
    core::asio::awaitable<void> attach(Sender sender);
    // Releases a live link; nothing happens when none is attached.
    core::asio::awaitable<void> detach();
    // Ends the engine for good; later calls do nothing.
    core::asio::awaitable<void> close();
    core::asio::awaitable<bool> isAttached();
    // Queues one received frame; callable from any thread, never blocks.
    void receive(Frame frame);
    // Queues one received frame and waits while the inbox holds more than maximumInboxBytes, so a reader that
    // awaits it stops reading the channel until the engine catches up. Callable from any thread.
    core::asio::awaitable<void> admit(Frame frame);

    // Controller requests to the host's file system. Each throws RemoteFileTransferFailureError (delete:
    // RemoteFileOperationError only); a request ends only by its reply, the loss of its link or
    // `requestTimeout` after it was sent, never by its caller's cancellation.
    core::asio::awaitable<RemoteFilePage> list(std::string path, std::int64_t offset);
    // Every page, one after another.
    core::asio::awaitable<std::vector<RemoteFileEntry>> listAll(std::string path);
    // For "up" navigation; on the strand because the root listing's targets count as top-level places.
    core::asio::awaitable<std::string> parentPath(std::string of);
    // The created folder's name.
    core::asio::awaitable<std::string> makeDirectory(std::string in, std::string name);
    core::asio::awaitable<void> rename(std::string in, std::string from, std::string to);
    // In batches of 400, in order; batches done before a failure stay done.
    core::asio::awaitable<void> remove(std::vector<std::string> paths);
    core::asio::awaitable<std::vector<std::string>> existingNames(std::string in, std::vector<std::string> names);
    core::asio::awaitable<std::vector<RemoteFileScanItem>> scan(std::string path);

    // `component` below the folder `base`; `component` alone when `base` is empty.
    static std::string joinedPath(const std::string& base, const std::string& component);

    // The controller's task queue. An unknown id, or a state an operation does not apply to, changes
    // nothing and reports nothing; every change is published through onChange (never on a host).
    // The tasks in queue order, as copies.
    core::asio::awaitable<std::vector<RemoteFileTask>> tasks();
    // Files done over the tasks that are done.
    core::asio::awaitable<std::int64_t> completedFileCount();
    // One task per request, in order; a request the link cannot carry gives a task already failed. A
    // host and a closed engine create none.
    core::asio::awaitable<std::vector<core::Uuid>> upload(std::vector<RemoteFileUploadRequest> requests);
    core::asio::awaitable<std::vector<core::Uuid>> download(std::vector<RemoteFileDownloadRequest> requests);
    core::asio::awaitable<void> pause(core::Uuid id);
    core::asio::awaitable<void> resume(core::Uuid id);
    core::asio::awaitable<void> cancel(core::Uuid id);
    core::asio::awaitable<void> retry(core::Uuid id);
    // Only a finished task goes.
    core::asio::awaitable<void> remove(core::Uuid id);
    core::asio::awaitable<void> pauseAll();
    // Retries the failed tasks and resumes the paused ones.
    core::asio::awaitable<void> startAll();
    core::asio::awaitable<void> cancelAll();
    core::asio::awaitable<void> clearFinished();
    // Unfinished tasks saved as paused, without speed or estimate.
    core::asio::awaitable<RemoteFileTaskSnapshot> snapshot();
    // Adds the saved tasks whose ids are not present, after the present ones, paused; starts none.
    core::asio::awaitable<void> restore(RemoteFileTaskSnapshot snapshot);

    // The task's counters from its files; a task without files keeps its own.
    static void recount(RemoteFileTask& task);
    // One speed step of a transferring task: its byte count sampled at `at` (seconds since the clock
    // origin) into `meter`'s window, and its speed and estimate from that window.
    static void measureSpeed(RemoteFileTask& task, RemoteFileSpeedMeter& meter, double at);

    // The version-1 bridge.
    // "/" and the root's text.
    static std::string legacyRootPath(const RemoteFileRoot& root);
    struct LegacyLocation {
        RemoteFileRoot root;
        std::vector<std::string> path;  // the components below the root
        bool operator==(const LegacyLocation&) const = default;
    };
    // A version-1 path: empty components ignored, the first a known root (exact case). Throws
    // RemoteFileTransferFailureError "not_found".
    static LegacyLocation legacyLocation(std::string_view path);
    // Where a placement may not write and how it touches the disk.
    struct PlaceContext {
        platform::PlatformPaths paths;
        std::optional<std::filesystem::path> ownBundle;
        core::FileSystem* files = nullptr;  // the system's own when none
        core::Random* random = nullptr;     // for the last-resort names; the system's when none
    };
    // Where the file now is (none when dropped under skip), or why it stays where it was.
    using PlaceResult = std::variant<std::optional<std::filesystem::path>, RemoteFileTransferFailure>;
    // Moves a file the version-1 engine fetched into `into` under `conflict`. Only overwrite replaces
    // a taken name, also one taken after the check. Blocking.
    static PlaceResult place(const std::filesystem::path& file, const std::filesystem::path& into,
                             RemoteFileConflictStrategy conflict, const PlaceContext& context);

private:
    friend class RemoteFileTaskEngineTestAccess;

    struct UuidLess {
        bool operator()(const core::Uuid& a, const core::Uuid& b) const noexcept { return a.bytes() < b.bytes(); }
    };
    template <class V>
    using ById = std::map<core::Uuid, V, UuidLess>;
    struct UuidHash {
        std::size_t operator()(const core::Uuid& id) const noexcept;
    };
    using FileIndex = std::unordered_map<core::Uuid, std::size_t, UuidHash>;
    using IdSet = std::set<core::Uuid, UuidLess>;

    // One pending wait for the answer about a transfer.
    struct Waiter {
        core::Uuid token;  // this wait's own identity; its watcher knows it
        std::shared_ptr<core::Promise<Reply>> continuation;
        core::Duration timeout;
        core::ContinuousPoint deadline;
    };
    using QueuedMessage = std::pair<RemoteFileMessage, std::uint64_t>;  // with the epoch it was queued under
    // A received frame with the epoch of the link bound when it came in; 0 when none was.
    struct InboundFrame {
        Frame frame;
        std::uint64_t epoch = 0;
    };
    using AttachWaiter = std::shared_ptr<core::Promise<std::monostate>>;
    using Run = std::pair<core::Uuid, core::Uuid>;  // transfer id, run token

    RemoteFileTaskEngine(Context context, RemoteFileTaskRole role, RemoteFileTransferProtocolVersion protocolVersion,
                         std::shared_ptr<RemoteFileSystemServing> fileSystem, std::filesystem::path partials,
                         std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                         RemoteFileTaskEngineConfiguration configuration, TaskEndHandler onTaskEnd,
                         AuditHandler onHostAudit, ChangeHandler onChange);

    // Everything below runs on the strand.
    core::asio::awaitable<void> attachHere(Sender sender);
    core::asio::awaitable<void> detachHere();
    core::asio::awaitable<void> closeHere();
    // Ends what belongs to the old link; its callers move the epoch and the sender.
    void interruptLink();
    void startInboxIfNeeded();
    static core::asio::awaitable<void> inboxPump(std::weak_ptr<RemoteFileTaskEngine> weak,
                                                 std::shared_ptr<core::Mailbox<InboundFrame>> inbox);
    static core::asio::awaitable<void> outboxPump(std::weak_ptr<RemoteFileTaskEngine> weak,
                                                  std::shared_ptr<core::Mailbox<QueuedMessage>> outbox);
    // False when the engine went away during the wait.
    static core::asio::awaitable<bool> waitUntilAttached(std::weak_ptr<RemoteFileTaskEngine> weak);

    // Hooks of the parts built on this one.
    // `receivedUnder` is the epoch the frame came in under (0: no link was bound).
    core::asio::awaitable<void> process(Frame frame, std::uint64_t receivedUnder);
    void startHostMaintenance();
    void failLegacyTasks();

    // Scheduling and the runner.
    void schedule();
    void runnerExited(const core::Uuid& id, const core::Uuid& token);
    static core::asio::awaitable<void> runner(std::weak_ptr<RemoteFileTaskEngine> weak, core::Uuid id,
                                              core::Uuid token);
    core::asio::awaitable<void> runTask(core::Uuid id);
    using PlannedTask = std::pair<std::string, std::vector<RemoteFileTaskFile>>;
    using Plan = std::variant<PlannedTask, RemoteFileTransferFailure>;
    core::asio::awaitable<Plan> plan(RemoteFileTask task);
    // None: the whole task is skipped. Throws the failure that ends planning.
    core::asio::awaitable<std::optional<std::string>> resolveTopName(std::string name, RemoteFileTask task);
    FileOutcome mapVerdict(const Reply& reply, const Run& run) const;
    core::asio::awaitable<FileOutcome> uploadFile(core::Uuid taskID, std::size_t index);
    core::asio::awaitable<FileOutcome> uploadSteps(core::Uuid taskID, std::size_t index, RemoteFileTaskFile file,
                                                   core::Uuid token, std::uint64_t epoch,
                                                   RemoteFileConflictStrategy conflict,
                                                   std::optional<std::string> dest);
    // The download pipeline and the legacy bridge.
    core::asio::awaitable<FileOutcome> downloadFile(core::Uuid taskID, std::size_t index);
    core::asio::awaitable<FileOutcome> downloadSteps(core::Uuid taskID, std::size_t index, RemoteFileTaskFile file,
                                                     core::Uuid token, std::uint64_t epoch,
                                                     RemoteFileConflictStrategy conflict,
                                                     std::optional<std::string> dest);
    // Runs a waiting task as one version-1 transfer, mirroring it into the task until either ends.
    core::asio::awaitable<void> runLegacyTask(core::Uuid id);

    // The task queue (on the strand, never suspending).
    std::vector<RemoteFileTask> taskList() const;
    std::vector<core::Uuid> uploadHere(const std::vector<RemoteFileUploadRequest>& requests);
    std::vector<core::Uuid> downloadHere(const std::vector<RemoteFileDownloadRequest>& requests);
    void pauseHere(const core::Uuid& id);
    void resumeHere(const core::Uuid& id);
    void cancelHere(const core::Uuid& id);
    void retryHere(const core::Uuid& id);
    void removeHere(const core::Uuid& id);
    void restoreHere(const RemoteFileTaskSnapshot& snapshot);
    void add(RemoteFileTask task);
    // Stops the transfer of the task's current file: the peer is told with `message` where it takes
    // part, and the file's waiter wakes with `reply`.
    using FileMessage = std::function<RemoteFileMessage(const core::Uuid& file)>;
    void interruptCurrentFile(const RemoteFileTask& task, const FileMessage& message, const Reply& reply,
                              bool discardPartial);
    static core::asio::awaitable<void> legacyCancel(std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                                                    core::Uuid transfer);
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
    // The task's counters after the file at `index`, whose share was `before`, changed; a runner step
    // stays O(1) in the list's length. Counters that cannot hold `before` get a whole recount.
    static void recountFile(RemoteFileTask& task, const FileShare& before, std::size_t index);

    // Progress and change notices (on the strand, never suspending; a host publishes nothing).
    void notify();
    // Dropped, not deferred, inside `progressInterval` of the last notice unless `force`.
    void notifyProgress(bool force);
    void refreshSpeeds();
    // The file's byte count is now `transferred` (absolute).
    void addProgress(const core::Uuid& taskID, const core::Uuid& fileID, std::uint64_t transferred);
    void updateFile(const core::Uuid& taskID, std::size_t index, const std::function<void(RemoteFileTaskFile&)>& change);
    // Where `fileID` is in the task's files; the index is rebuilt when it no longer fits the list.
    std::optional<std::size_t> fileIndex(const RemoteFileTask& task, const core::Uuid& fileID);

    // Inbound dispatch; handle() never suspends: work that takes time runs in tasks of its own.
    void toLegacy(Frame frame);
    bool ownsTransfer(const core::Uuid& id) const;
    void handle(RemoteFileMessage message);
    void transferFailed(const core::Uuid& id);
    void transferCancelled(const core::Uuid& id);
    void transferPaused(const core::Uuid& id);
    // Hooks of the receive path, the host's sending and the controller's requests.
    bool hasReceipt(const core::Uuid& id) const;
    bool dropReceipt(const core::Uuid& id);  // true when there was a receipt; its file is closed
    bool receiveChunk(const RemoteFileFrame::Chunk& chunk);  // false when no receipt takes it
    void receiptProgressed(const core::Uuid& id);
    void removePartial(const core::Uuid& id);
    // Removes the entry's partial file relative to its folder.
    void discardPartial(const Incoming& entry);
    void receivePut(const RemoteFilePut& put);
    void finishIncoming(const core::Uuid& id, const std::string& digest);
    // Chunk bytes and the placement run on the blocking pool; the strand orders their results.
    void startWrite(Incoming& entry);
    static core::asio::awaitable<void> writeOffStrand(std::weak_ptr<RemoteFileTaskEngine> weak, core::Uuid id,
                                                      std::shared_ptr<core::FileDescriptor> file,
                                                      std::shared_ptr<std::vector<std::uint8_t>> bytes);
    void chunkWritten(const core::Uuid& id, const std::shared_ptr<core::FileDescriptor>& file, int written);
    static core::asio::awaitable<void> placeOffStrand(std::weak_ptr<RemoteFileTaskEngine> weak,
                                                      std::shared_ptr<Incoming> entry);
    void completePlacement(Incoming& entry, const Placement& placed);
    void failIncoming(const core::Uuid& id, const RemoteFileTransferFailure& reason);
    void auditReceipt(const Incoming& entry, const std::string& name, std::uint64_t byteCount,
                      const std::optional<RemoteFileTransferFailure>& reason);

    // Runs `body`; meanwhile, when `id` is given, queues "hashing" for it every keep-alive interval while
    // the link of `epoch` is still attached.
    core::asio::awaitable<void> withHashingKeepalive(std::optional<core::Uuid> id, std::uint64_t epoch,
                                                     std::function<core::asio::awaitable<void>()> body);
    static core::asio::awaitable<void> keepaliveAround(core::asio::any_io_executor strand,
                                                       std::weak_ptr<RemoteFileTaskEngine> weak,
                                                       std::optional<core::Uuid> id, std::uint64_t epoch,
                                                       std::function<core::asio::awaitable<void>()> body);
    static core::asio::awaitable<void> hashingKeepalive(std::weak_ptr<RemoteFileTaskEngine> weak, core::Uuid id,
                                                        std::uint64_t epoch);
    static core::asio::awaitable<void> runPut(std::weak_ptr<RemoteFileTaskEngine> weak, RemoteFilePut put,
                                              core::Uuid token, std::uint64_t epoch, bool resumable);
    // The preparation on the blocking pool; the caller applies its outcome.
    core::asio::awaitable<PrepareOutcome> prepareIncoming(RemoteFilePut put, std::optional<core::Uuid> task);
    static core::asio::awaitable<PrepareOutcome> prepareOffStrand(
        RemoteFilePut put, std::optional<core::Uuid> task, std::shared_ptr<RemoteFileSystemServing> fileSystem,
        PrepareInputs inputs, core::Duration delay, core::asio::any_io_executor blocking, core::Clock& clock,
        core::FileSystem& files);
    void completePut(const RemoteFilePut& put, const core::Uuid& token, std::uint64_t epoch, PrepareOutcome outcome);
    void refusePut(const RemoteFilePut& put, const RemoteFileTransferFailure& reason);
    void closeHandle(Incoming& entry);
    void serveGet(const RemoteFileMessage::Get& request);
    // A get: its source resolved on the blocking pool, then announced, streamed and audited on the strand.
    using GetSource = std::variant<RemoteFileSourceInfo, RemoteFileTransferFailure>;
    static core::asio::awaitable<void> runGet(std::weak_ptr<RemoteFileTaskEngine> weak,
                                              std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                              core::asio::any_io_executor blocking, RemoteFileMessage::Get request,
                                              core::Uuid run, std::uint64_t epoch);
    static core::asio::awaitable<void> streamGet(std::weak_ptr<RemoteFileTaskEngine> weak, core::Uuid id,
                                                 core::Uuid task, std::string requestedPath, GetSource source,
                                                 core::Uuid run, std::uint64_t epoch);
    // The wait for a reply about `id`, holding the engine only while it is registered.
    static core::asio::awaitable<std::optional<Reply>> awaitReplyWeakly(std::weak_ptr<RemoteFileTaskEngine> weak,
                                                                        core::Uuid id, core::Duration timeout);
    // The host's maintenance: ends receipts quiet for `olderThan` with "timeout", keeping their files.
    void sweepIdleIncoming(core::Duration olderThan);
    static core::asio::awaitable<void> sweepLoop(std::weak_ptr<RemoteFileTaskEngine> weak, core::Clock& clock,
                                                 core::Duration period, core::Duration limit);
    void completeRequest(const RemoteFileMessage& reply);

    // Host operations: the file system works on the blocking pool, the callbacks (audit events) run on the
    // strand before the reply is framed, and the reply goes only to the link the request came on.
    using OpWork = std::function<RemoteFileMessage(RemoteFileSystemServing&)>;
    using OpSuccess = std::function<void(RemoteFileTaskEngine&, const RemoteFileMessage&)>;
    using OpFailure = std::function<void(RemoteFileTaskEngine&, const RemoteFileTransferFailure&)>;
    void serveOp(core::Uuid requestId, OpSuccess onSuccess, OpFailure onFailure, OpWork work);
    static core::asio::awaitable<void> runOp(std::weak_ptr<RemoteFileTaskEngine> weak,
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
    void emitHostAudit(RemoteFileHostAuditEvent::Action action, RemoteFileHostAuditEvent::Outcome outcome,
                       const std::string& path, std::optional<std::uint64_t> byteCount,
                       std::optional<std::string> reason, std::optional<core::Uuid> taskID);

    // Controller requests (on the strand).
    using RequestBuilder = std::function<RemoteFileMessage(const core::Uuid& requestId)>;
    core::asio::awaitable<OpReply> rawRequest(RequestBuilder build);
    // rawRequest, a peer's RemoteFileOperationError reduced to its reason.
    core::asio::awaitable<OpReply> request(RequestBuilder build);
    static core::asio::awaitable<void> requestDriver(std::weak_ptr<RemoteFileTaskEngine> weak, core::Clock& clock,
                                                     core::Uuid requestId, std::uint64_t epoch,
                                                     core::Duration timeout, RequestBuilder build);
    void failRequest(const core::Uuid& requestId, const RemoteFileTransferFailure& reason);
    void failAllRequests(const RemoteFileTransferFailure& reason);
    void requireMutation(const std::string& path) const;
    core::asio::awaitable<RemoteFilePage> listHere(std::string path, std::int64_t offset);
    // The version-1 listing comes with the legacy bridge.
    core::asio::awaitable<RemoteFilePage> legacyList(std::string path);

    // Sends one complete frame under `epoch`, only while `run` (when given) is still current.
    core::asio::awaitable<SendOutcome> sendFrame(Frame frame, std::uint64_t epoch, std::optional<Run> run);
    // Queues a control message under the current epoch for the outbox pump.
    void enqueue(RemoteFileMessage message);
    bool owns(const core::Uuid& id, const core::Uuid& token) const;
    // Consumes a stored reply that stops a running stream.
    std::optional<StreamOutcome> takeEarlyReply(const core::Uuid& id);
    // Sends [offset, size) of a local file as chunks, then its end with the digest of the whole file.
    // Reads `file` when given (the descriptor opened when the file was checked), else opens `url`
    // without following a final link; all reads run on the blocking pool.
    core::asio::awaitable<StreamOutcome> streamFile(core::Uuid id, std::filesystem::path url,
                                                    std::shared_ptr<core::FileDescriptor> file, std::uint64_t size,
                                                    std::uint64_t offset, core::Uuid run, std::uint64_t epoch,
                                                    std::function<void(std::uint64_t)> progress);
    // Ends only by a reply, a time-out, a newer wait on the id or the loss of the link; the caller's
    // cancellation does not end it.
    core::asio::awaitable<Reply> awaitReply(core::Uuid id, core::Duration timeout);
    void extendReply(const core::Uuid& id);
    void resolveReply(const core::Uuid& id, Reply reply);
    void resolveAllWaiters(const Reply& reply);
    static core::asio::awaitable<void> replyWatcher(std::weak_ptr<RemoteFileTaskEngine> weak, core::Clock& clock,
                                                    core::Uuid id, core::Uuid token, core::Duration timeout);

    // The version-1 bridge: ends and takes off the list each transfer, one after the other.
    static core::asio::awaitable<void> legacyCancelAndDismiss(std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                                                              std::vector<core::Uuid> transfers);
    // One row of the state table; true when the transfer has ended.
    bool mirrorLegacyTransfer(RemoteFileTask& task, const RemoteFileTransferItem& transfer);
    // Waits `progressInterval` on the continuous clock; the caller's cancellation does not shorten it.
    core::asio::awaitable<void> legacyPause();

    core::Clock& clock_;
    core::asio::any_io_executor blocking_;
    core::FileSystem& files_;
    const platform::PlatformPaths paths_;

    const RemoteFileTaskRole role_;
    const RemoteFileTransferProtocolVersion protocolVersion_;
    const RemoteFileTransferCapabilities capabilities_;
    const std::shared_ptr<RemoteFileSystemServing> fileSystem_;
    const std::filesystem::path partials_;
    const std::shared_ptr<RemoteFileTaskLegacyEngine> legacy_;
    const RemoteFileTaskEngineConfiguration configuration_;
    // Without a change handler a notice only refreshes the speeds: no list is copied for nobody.
    const bool publishesChanges_;
    const ChangeHandler onChange_;
    const TaskEndHandler onTaskEnd_;
    const AuditHandler onHostAudit_;
    const std::shared_ptr<core::Mailbox<InboundFrame>> inbox_;
    std::atomic<std::size_t> inboxBytes_{0};
    std::atomic<std::uint64_t> boundEpoch_{0};
    const std::shared_ptr<core::Mailbox<QueuedMessage>> outbox_;
    const core::ContinuousPoint clockOrigin_;

    bool inboxStarted_ = false;
    bool outboxStarted_ = false;
    std::vector<AttachWaiter> attachWaiters_;
    Sender sender_;
    std::uint64_t linkEpoch_ = 0;
    bool closed_ = false;
    std::vector<core::Uuid> order_;
    ById<RemoteFileTask> taskTable_;
    ById<core::Uuid> runners_;
    ById<RemoteFileSpeedMeter> meters_;
    // Per task, file id to its place in `files`, so that per-chunk progress does not scan the list.
    ById<FileIndex> fileIndexes_;
    core::ContinuousPoint lastNotice_;
    std::set<std::string> legacyRoots_;
    std::set<std::string> rootTargets_;
    ById<core::Uuid> runs_;
    ById<Waiter> waiters_;
    ById<Reply> earlyReplies_;
    ById<std::shared_ptr<core::Promise<OpReply>>> opWaiters_;
    bool partialsPurged_ = false;
    ById<core::Uuid> preparing_;
    IdSet cancelledWhilePreparing_;
    ById<Incoming> incoming_;
    // Receipts whose verified file is being placed on the blocking pool.
    IdSet placing_;
    // Gets being resolved or streamed; at most maximumConcurrentIncoming.
    std::size_t activeGets_ = 0;
    // Sees each frame that processing takes on; set only by tests.
    std::function<void(const Frame&)> processProbe_;

    // The pumps; cancelled when the engine goes.
    core::TaskGroup pumps_;
    // Reply watchers; cancelled when the engine goes.
    core::TaskGroup watchers_;
    // The host's maintenance; cancelled by close and when the engine goes.
    core::TaskGroup sweeper_;
    // Host operations in flight; cancelled when the engine goes.
    core::TaskGroup ops_;
    // Preparations of received puts; cancelled when the engine goes.
    core::TaskGroup receipts_;
    // Cancels handed to the legacy engine; cancelled when the engine goes.
    core::TaskGroup legacyCalls_;
    // The task runners; each keeps the engine alive until it has reported its exit.
    core::TaskGroup runnerTasks_;
};

}  // namespace lumorra::protocol
