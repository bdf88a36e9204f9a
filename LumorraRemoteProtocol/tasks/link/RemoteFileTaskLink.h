#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraPlatform/system/PlatformPaths.h"
#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemServing.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngineConfiguration.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskLegacyEngine.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace lumorra::protocol {

class RemoteFileTaskEngineTestAccess;
class RemoteFileTaskReceipts;
class RemoteFileTaskSide;

struct RemoteFileTaskUuidLess {
    bool operator()(const core::Uuid& a, const core::Uuid& b) const noexcept { return a.bytes() < b.bytes(); }
};
template <class V>
using RemoteFileTaskById = std::map<core::Uuid, V, RemoteFileTaskUuidLess>;
using RemoteFileTaskIdSet = std::set<core::Uuid, RemoteFileTaskUuidLess>;

// What both roles of the file task engine share: what the engine runs on, its configuration, the link
// with its epoch and pumps, the outgoing frames, the waits for answers about transfers, and the streaming
// of a file's bytes. Owned by the engine and living exactly as long as it; everything but receive() runs
// on the engine's strand.
class RemoteFileTaskLink {
public:
    using Frame = RemoteFileTaskEngine::Frame;
    using Sender = RemoteFileTaskEngine::Sender;
    using Reply = RemoteFileTaskEngine::Reply;
    using SendOutcome = RemoteFileTaskEngine::SendOutcome;
    using StreamOutcome = RemoteFileTaskEngine::StreamOutcome;
    using Run = std::pair<core::Uuid, core::Uuid>;  // transfer id, run token

    RemoteFileTaskLink(RemoteFileTaskEngine& owner, RemoteFileTaskEngine::Context context,
                       std::shared_ptr<RemoteFileSystemServing> fileSystem, std::filesystem::path partials,
                       std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                       RemoteFileTaskEngineConfiguration configuration);
    ~RemoteFileTaskLink();

    // The two parts the link hands its events to; set once, right after construction.
    void bind(RemoteFileTaskReceipts& receipts, RemoteFileTaskSide& side);

    // `part` (a part of the engine) as a weak pointer that lives exactly as long as the engine.
    template <class Part>
    std::weak_ptr<Part> weakOf(Part* part) const {
        return std::shared_ptr<Part>(owner_.shared_from_this(), part);
    }

    core::Clock& clock() const noexcept { return clock_; }
    const core::asio::any_io_executor& blocking() const noexcept { return blocking_; }
    core::FileSystem& files() const noexcept { return files_; }
    const platform::PlatformPaths& paths() const noexcept { return paths_; }
    const core::Strand& strand() const noexcept { return owner_.strand(); }
    const std::shared_ptr<RemoteFileSystemServing>& fileSystem() const noexcept { return fileSystem_; }
    const std::filesystem::path& partials() const noexcept { return partials_; }
    const std::shared_ptr<RemoteFileTaskLegacyEngine>& legacy() const noexcept { return legacy_; }
    const RemoteFileTaskEngineConfiguration& configuration() const noexcept { return configuration_; }

    // The link's lifecycle.
    core::asio::awaitable<void> attach(Sender sender);
    core::asio::awaitable<void> detach();
    core::asio::awaitable<void> close();
    bool attached() const noexcept { return static_cast<bool>(sender_); }
    bool isClosed() const noexcept { return closed_; }
    std::uint64_t epoch() const noexcept { return linkEpoch_; }

    // Inbound frames; callable from any thread.
    void receive(Frame frame);
    void toLegacy(Frame frame);
    // The bytes of the received frames not yet taken from the inbox.
    std::size_t inboxBytes() const noexcept { return inboxBytes_.load(); }

    // Outgoing frames. Sends one complete frame under `epoch`, only while `run` (when given) is current.
    core::asio::awaitable<SendOutcome> sendFrame(Frame frame, std::uint64_t epoch, std::optional<Run> run);
    // Queues a control message under the current epoch, or under `epoch`.
    void enqueue(RemoteFileMessage message);
    void enqueueUnder(RemoteFileMessage message, std::uint64_t epoch);

    // The runs this side drives, by transfer id.
    void claim(const core::Uuid& id, const core::Uuid& token);
    // Drops the run of `id` (only while it is `token`'s, when given).
    void release(const core::Uuid& id, std::optional<core::Uuid> token = std::nullopt);
    bool owns(const core::Uuid& id, const core::Uuid& token) const;
    bool drives(const core::Uuid& id) const { return runs_.count(id) != 0; }
    // Whether a message about `id` is this engine's own: a run, a wait or a receipt of it, or its
    // preparation. Kept answers do not count.
    bool ownsTransfer(const core::Uuid& id) const;

    // Answers about transfers. A new run of a transfer forgets what was kept for an earlier one.
    void forgetEarlyReply(const core::Uuid& id);
    std::optional<StreamOutcome> takeEarlyReply(const core::Uuid& id);
    // Ends only by a reply, a time-out, a newer wait on the id or the loss of the link; the caller's
    // cancellation does not end it.
    core::asio::awaitable<Reply> awaitReply(core::Uuid id, core::Duration timeout);
    // The wait for a reply about `id`, holding the engine only while it is registered; none when the
    // engine went away.
    static core::asio::awaitable<std::optional<Reply>> awaitReplyWeakly(std::weak_ptr<RemoteFileTaskLink> weak,
                                                                        core::Uuid id, core::Duration timeout);
    void extendReply(const core::Uuid& id);
    void resolveReply(const core::Uuid& id, Reply reply);

    // Runs `body`; meanwhile, when `id` is given, queues "hashing" for it every keep-alive interval while
    // the link of `epoch` is still attached.
    core::asio::awaitable<void> withHashingKeepalive(std::optional<core::Uuid> id, std::uint64_t epoch,
                                                     std::function<core::asio::awaitable<void>()> body);
    // Sends [offset, size) of a local file as chunks, then its end with the digest of the whole file.
    // Reads `file` when given (the descriptor opened when the file was checked), else opens `url`
    // without following a final link; all reads run on the blocking pool.
    core::asio::awaitable<StreamOutcome> streamFile(core::Uuid id, std::filesystem::path url,
                                                    std::shared_ptr<core::FileDescriptor> file, std::uint64_t size,
                                                    std::uint64_t offset, core::Uuid run, std::uint64_t epoch,
                                                    std::function<void(std::uint64_t)> progress);

private:
    friend class RemoteFileTaskEngineTestAccess;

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

    // Ends what belongs to the old link; its callers move the epoch and the sender.
    void interrupt();
    void startPumps();
    static core::asio::awaitable<void> inboxPump(std::weak_ptr<RemoteFileTaskLink> weak,
                                                 std::shared_ptr<core::Mailbox<InboundFrame>> inbox);
    static core::asio::awaitable<void> outboxPump(std::weak_ptr<RemoteFileTaskLink> weak,
                                                  std::shared_ptr<core::Mailbox<QueuedMessage>> outbox);
    // False when the engine went away during the wait.
    static core::asio::awaitable<bool> waitUntilAttached(std::weak_ptr<RemoteFileTaskLink> weak);
    // One inbound frame; `receivedUnder` is the epoch it came in under (0: no link was bound).
    void process(Frame frame, std::uint64_t receivedUnder);
    void resolveAllWaiters(const Reply& reply);
    static core::asio::awaitable<void> replyWatcher(std::weak_ptr<RemoteFileTaskLink> weak, core::Clock& clock,
                                                    core::Uuid id, core::Uuid token, core::Duration timeout);
    static core::asio::awaitable<void> keepaliveAround(core::asio::any_io_executor strand,
                                                       std::weak_ptr<RemoteFileTaskLink> weak,
                                                       std::optional<core::Uuid> id, std::uint64_t epoch,
                                                       std::function<core::asio::awaitable<void>()> body);
    static core::asio::awaitable<void> hashingKeepalive(std::weak_ptr<RemoteFileTaskLink> weak, core::Uuid id,
                                                        std::uint64_t epoch);

    RemoteFileTaskEngine& owner_;
    core::Clock& clock_;
    const core::asio::any_io_executor blocking_;
    core::FileSystem& files_;
    const platform::PlatformPaths paths_;
    const std::shared_ptr<RemoteFileSystemServing> fileSystem_;
    const std::filesystem::path partials_;
    const std::shared_ptr<RemoteFileTaskLegacyEngine> legacy_;
    const RemoteFileTaskEngineConfiguration configuration_;
    RemoteFileTaskReceipts* receipts_ = nullptr;
    RemoteFileTaskSide* side_ = nullptr;

    const std::shared_ptr<core::Mailbox<InboundFrame>> inbox_;
    std::atomic<std::size_t> inboxBytes_{0};
    std::atomic<std::uint64_t> boundEpoch_{0};
    const std::shared_ptr<core::Mailbox<QueuedMessage>> outbox_;
    bool pumpsStarted_ = false;
    std::vector<AttachWaiter> attachWaiters_;
    Sender sender_;
    std::uint64_t linkEpoch_ = 0;
    bool closed_ = false;
    RemoteFileTaskById<core::Uuid> runs_;
    RemoteFileTaskById<Waiter> waiters_;
    RemoteFileTaskById<Reply> earlyReplies_;

    // The pumps; cancelled when the engine goes.
    core::TaskGroup pumps_;
    // Reply watchers; cancelled when the engine goes.
    core::TaskGroup watchers_;
};

}  // namespace lumorra::protocol
