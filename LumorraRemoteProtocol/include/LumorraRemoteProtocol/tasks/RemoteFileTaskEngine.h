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
class RemoteFileTaskLink;
class RemoteFileTaskReceipts;
class RemoteFileTaskSide;

// Carries all file work of one remote session over its file channel, as the host or the controller. An
// actor living in a shared_ptr: every state change runs on its strand.
//
// Inside, three parts (tasks/link, tasks/receipt, and tasks/host or tasks/controller): the link both roles
// share (its lifecycle and epoch, the pumps, the outgoing frames, the waits for answers and the streaming of
// a file), the receiving side of a file (which the host runs for uploads and the controller for downloads),
// and the role's own part, chosen once when the engine is made.
//
// A link is a sender given by attach(); each attach, each detach of a live link, the first close and a
// failed write advance the link epoch. Outbound work carries the epoch it began under and is dropped once
// the epoch has moved on, so nothing made for one link reaches a later one. Frames from receive() wait in the
// inbox until a link is attached and are processed one at a time, in order. Each is tagged with the link it came
// in on, so an acceptance of an earlier link never answers a later run. The channel cannot be paused, so
// what the inbox holds and what waits for the disk are bounded together as each chunk is taken
// (RemoteFileTransferLimits::maximumHeldIncomingBytes): the receipt past it fails "busy". The pumps and every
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
        // removed relative to it. None for an entry made without one: then paths are used.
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
    const RemoteFileTaskEngineConfiguration& configuration() const noexcept;
    const std::filesystem::path& partials() const noexcept;

    // Binds a link under a new epoch, interrupting a live one first. Ignored once closed.
    core::asio::awaitable<void> attach(Sender sender);
    // Releases a live link; nothing happens when none is attached.
    core::asio::awaitable<void> detach();
    // Ends the engine for good; later calls do nothing.
    core::asio::awaitable<void> close();
    core::asio::awaitable<bool> isAttached();
    // Queues one received frame; callable from any thread, never blocks.
    void receive(Frame frame);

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

    RemoteFileTaskEngine(Context context, RemoteFileTaskRole role, RemoteFileTransferProtocolVersion protocolVersion,
                         std::shared_ptr<RemoteFileSystemServing> fileSystem, std::filesystem::path partials,
                         std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                         RemoteFileTaskEngineConfiguration configuration, TaskEndHandler onTaskEnd,
                         AuditHandler onHostAudit, ChangeHandler onChange);

    const RemoteFileTaskRole role_;
    const RemoteFileTransferProtocolVersion protocolVersion_;
    const RemoteFileTransferCapabilities capabilities_;
    // The part both roles share, the receiving side of a file, and the role's own part; made once, here.
    // Destroyed in reverse order: the role's part goes first.
    std::unique_ptr<RemoteFileTaskLink> link_;
    std::unique_ptr<RemoteFileTaskReceipts> receipts_;
    std::unique_ptr<RemoteFileTaskSide> side_;
};

}  // namespace lumorra::protocol
