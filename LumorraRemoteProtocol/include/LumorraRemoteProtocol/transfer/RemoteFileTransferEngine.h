#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Mailbox.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/crypto/Sha256.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrame.h"
#include "LumorraRemoteProtocol/files/RemoteFileListing.h"
#include "LumorraRemoteProtocol/files/RemoteFileMessage.h"
#include "LumorraRemoteProtocol/files/RemoteFileRoot.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferFailure.h"
#include "LumorraRemoteProtocol/transfer/RemoteFilePartials.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferDiagnostic.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferItem.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferRole.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferSource.h"
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferStorage.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumorra::protocol {

class RemoteFileTransferEngineTestAccess;

// Moves whole files, one transfer per id, over the file channel with a peer that speaks only version 1.
// An actor living in a shared_ptr: every state change runs on its strand.
//
// Each binding to a link has its own epoch: a message is queued under the epoch of the moment and a
// frame is only handed to the sender while its epoch is the current one, so nothing made for an earlier
// link ever reaches a newer one. Losing a link parks transfers as waitingForConnection instead of
// failing them. Received frames wait in the inbox until a link is attached; the inbox loop handles them
// one at a time, in order, and writes each chunk to disk as it goes. The chunks waiting there are capped
// at RemoteFileTransferLimits::maximumHeldIncomingBytes together (the channel cannot be paused): the
// transfer whose chunk would pass the cap fails "busy" at its turn, its partial data kept for a later offer. Every coroutine the engine starts holds it weakly across its
// waits (sends and back-pressure pauses included), so dropping the last shared_ptr destroys it, and
// the destruction ends every wait it started: replies, listings and parked frames fail, both queues
// close and the time-outs and sends are cancelled, so each coroutine runs to its end on its executor.
class RemoteFileTransferEngine : public core::Actor, public std::enable_shared_from_this<RemoteFileTransferEngine> {
public:
    // Hands one frame to the link. Throws RemoteTransportError "webrtc_reliable_data_channel_backpressure"
    // while the channel is full (the frame was not sent and is retried every 4 ms); any other error ends
    // the binding.
    using Sender = std::function<core::asio::awaitable<void>(std::vector<std::uint8_t>)>;
    using ChangeHandler = std::function<void(const std::vector<RemoteFileTransferItem>&)>;
    using DiagnosticHandler = std::function<void(const RemoteFileTransferDiagnostic&)>;

    // What the engine runs on: its strand's pool, a pool for blocking file work, the clock of its waits
    // and the file calls.
    struct Context {
        core::asio::any_io_executor pool;
        core::asio::any_io_executor blocking;
        core::Clock& clock;
        core::FileSystem& fileSystem;
    };

    static constexpr core::Duration backpressureRetry = std::chrono::milliseconds(4);
    // Byte progress alone is reported at most this often; state changes at once.
    static constexpr core::Duration progressNoticeInterval = std::chrono::milliseconds(120);
    // Incoming transfers that may be unfinished at once; an offer of a new id beyond them is "busy".
    static constexpr std::size_t maximumConcurrentIncoming = 4;

    // Starts nothing: the loops start with the first attach. The callbacks run on the strand,
    // synchronously; onChange gets the whole item list after every change.
    static std::shared_ptr<RemoteFileTransferEngine> create(Context context, RemoteFileTransferRole role,
                                                            RemoteFileTransferStorage storage,
                                                            core::Duration acceptTimeout,
                                                            core::Duration verifyTimeout,
                                                            core::Duration fetchTimeout, core::Duration listTimeout,
                                                            DiagnosticHandler onDiagnostic,
                                                            ChangeHandler onChange = {});
    ~RemoteFileTransferEngine() override;

    // Binds a live link under a new epoch (an existing binding's transfers are parked first) and lets
    // parked frames and waiting transfers go on. Does nothing once closed.
    core::asio::awaitable<void> attach(Sender sender);
    // Releases the link and parks every transfer.
    core::asio::awaitable<void> detach();
    // Ends the engine for good: unfinished transfers fail "connection_lost" (no diagnostics), incoming
    // partial data stays, temporary sources are deleted, every wait is answered and both queues end.
    core::asio::awaitable<void> close();
    // Queues one received frame; callable from any thread, never blocks. Dropped once closed.
    void receive(std::vector<std::uint8_t> frame);
    // Queues up to RemoteFileTransferLimits::maximumFilesPerBatch files to send, one transfer at a time in
    // queueing order, and answers their ids (none once closed; the sources beyond the limit get none). A
    // source that cannot be read is created failed "not_found", one above the size limit "too_large".
    core::asio::awaitable<std::vector<core::Uuid>> send(std::vector<RemoteFileTransferSource> sources);
    // Controller: asks the host for one file of `size` bytes (as a listing showed it; the offer's size
    // replaces it) and answers the new incoming transfer's id. None once closed, in the host role, or for a
    // path that is not 1 to 32 valid names. The request is sent again on every new link until an offer
    // comes, and the transfer fails "timeout" when none comes within fetchTimeout on one link.
    core::asio::awaitable<std::optional<core::Uuid>> fetch(RemoteFileRoot root, std::vector<std::string> path,
                                                           std::uint64_t size);
    // Controller: one folder listing of the host, as the host sent it. Throws
    // RemoteFileTransferFailureError: "unsupported", "connection_lost", "not_found", "timeout" or the
    // host's reason.
    core::asio::awaitable<RemoteFileListing> list(RemoteFileRoot root, std::vector<std::string> path);

    // The user's actions on one transfer. None waits for the peer; an unknown id changes nothing.
    core::asio::awaitable<void> cancel(core::Uuid id);
    core::asio::awaitable<void> retry(core::Uuid id);
    core::asio::awaitable<void> dismiss(core::Uuid id);
    // Controller: asks the host to show a file this side sent it.
    core::asio::awaitable<void> reveal(core::Uuid id);

    // The items in the order their transfers were created.
    core::asio::awaitable<std::vector<RemoteFileTransferItem>> items();
    core::asio::awaitable<bool> isAttached();

private:
    friend class RemoteFileTransferEngineTestAccess;

    // The answer to a request that waits for the peer.
    struct Reply {
        struct Accepted {
            std::uint64_t offset = 0;
            bool operator==(const Accepted&) const = default;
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
        // Cancelled on either side, or replaced by a newer wait for the same id.
        struct Cancelled {
            bool operator==(const Cancelled&) const = default;
        };
        // The link went away (detached, replaced or closed) during the wait.
        struct LinkLost {
            bool operator==(const LinkLost&) const = default;
        };
        struct Timeout {
            bool operator==(const Timeout&) const = default;
        };
        std::variant<Accepted, Rejected, Done, Failed, Cancelled, LinkLost, Timeout> value;
        bool operator==(const Reply&) const = default;
    };

    enum class SendOutcome { sent, notSent };

    struct Outgoing {
        RemoteFileTransferItem item;
        std::filesystem::path source = {};
        bool removeAfterTransfer = false;
        std::optional<std::string> sha256 = std::nullopt;
        std::optional<core::ContinuousPoint> startedAt = std::nullopt;  // first run; never cleared
        std::uint64_t resumedFrom = 0;
        bool cancelRequested = false;
        std::optional<core::Uuid> runToken = std::nullopt;  // the run allowed to act on the record
    };

    struct Incoming {
        RemoteFileTransferItem item;
        std::string sha256 = {};     // as offered
        std::uint64_t expected = 0;  // offset of the next chunk
        std::optional<int> handle = std::nullopt;  // the partial data file while data comes in
        core::Sha256 hasher = {};                  // over the bytes written so far
        std::optional<core::ContinuousPoint> startedAt = std::nullopt;
        std::uint64_t resumedFrom = 0;
        struct Fetch {
            RemoteFileRoot root;
            std::vector<std::string> path;
        };
        std::optional<Fetch> fetch = std::nullopt;  // this side asked for the file
        std::uint64_t fetchEpoch = 0;
    };

    struct UuidLess {
        bool operator()(const core::Uuid& a, const core::Uuid& b) const noexcept { return a.bytes() < b.bytes(); }
    };
    template <class V>
    using ById = std::map<core::Uuid, V, UuidLess>;

    struct Waiter {
        core::Uuid token;
        std::shared_ptr<core::Promise<Reply>> reply;
    };
    using ListResult = std::variant<RemoteFileListing, RemoteFileTransferFailure>;
    using Frame = std::vector<std::uint8_t>;
    using QueuedMessage = std::pair<RemoteFileMessage, std::uint64_t>;  // with the epoch it was queued under
    using AttachWaiter = std::shared_ptr<core::Promise<std::monostate>>;

    RemoteFileTransferEngine(Context context, RemoteFileTransferRole role, RemoteFileTransferStorage storage,
                             core::Duration acceptTimeout, core::Duration verifyTimeout, core::Duration fetchTimeout,
                             core::Duration listTimeout, DiagnosticHandler onDiagnostic, ChangeHandler onChange);

    // Everything below runs on the strand.
    void attachHere(Sender sender);
    void detachHere();
    void closeHere();
    std::vector<RemoteFileTransferItem> currentItems() const;

    void startLoopsIfNeeded();
    // A received frame; a chunk that found no room is only its transfer's id.
    struct InboxItem {
        Frame frame;
        std::size_t held = 0;  // the chunk bytes counted against the cap until the frame is handled
        std::optional<core::Uuid> refused = std::nullopt;
    };
    static core::asio::awaitable<void> inboxLoop(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                 std::shared_ptr<core::Mailbox<InboxItem>> inbox);
    static core::asio::awaitable<void> outboxLoop(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                  std::shared_ptr<core::Mailbox<QueuedMessage>> outbox);
    static core::asio::awaitable<void> process(std::weak_ptr<RemoteFileTransferEngine> weak, Frame frame);
    static core::asio::awaitable<void> sendQueued(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                  RemoteFileMessage message, std::uint64_t epoch);

    static core::asio::awaitable<void> handle(std::weak_ptr<RemoteFileTransferEngine> weak, RemoteFileMessage message);
    void dispatch(RemoteFileMessage message);  // every kind but an offer
    void peerCancelled(const core::Uuid& id);
    void peerRevealed(const core::Uuid& id);

    // Fetch and listing.
    std::optional<core::Uuid> fetchHere(const RemoteFileRoot& root, const std::vector<std::string>& path,
                                        std::uint64_t size);
    void requestFetch(const core::Uuid& id, std::uint64_t epoch);
    void expireFetch(const core::Uuid& id, std::uint64_t epoch);
    static core::asio::awaitable<void> fetchTimer(std::weak_ptr<RemoteFileTransferEngine> weak, core::Clock& clock,
                                                  core::Duration timeout, core::Uuid id, std::uint64_t epoch);
    static core::asio::awaitable<void> listSender(std::weak_ptr<RemoteFileTransferEngine> weak, core::Clock& clock,
                                                  core::Duration timeout, RemoteFileMessage::List request,
                                                  std::uint64_t epoch);
    void serveList(const core::Uuid& requestId, const RemoteFileRoot& root, const std::vector<std::string>& path);
    void serveFetch(const core::Uuid& id, const RemoteFileRoot& root, const std::vector<std::string>& path);
    // The browser's work, off the strand; the answer goes only to the link the request came on.
    static core::asio::awaitable<void> listServer(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                  core::asio::any_io_executor blocking,
                                                  std::shared_ptr<const RemoteFileBrowsing> browser,
                                                  core::Uuid requestId, RemoteFileRoot root,
                                                  std::vector<std::string> path, std::uint64_t epoch);
    static core::asio::awaitable<void> fetchServer(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                   core::asio::any_io_executor blocking,
                                                   std::shared_ptr<const RemoteFileBrowsing> browser, core::Uuid id,
                                                   RemoteFileRoot root, std::vector<std::string> path,
                                                   std::uint64_t epoch);
    void enqueueFetched(const core::Uuid& id, const std::filesystem::path& url, const std::string& name);
    // Encodes and sends one answer under `epoch`; one that cannot be encoded is dropped.
    static core::asio::awaitable<void> answer(std::weak_ptr<RemoteFileTransferEngine> weak, RemoteFileMessage message,
                                              std::uint64_t epoch);

    // User actions.
    void cancelHere(const core::Uuid& id);
    void retryHere(const core::Uuid& id);
    void dismissHere(const core::Uuid& id);
    void revealHere(const core::Uuid& id);
    bool isReadable(const std::filesystem::path& path);

    // Receiving.
    static core::asio::awaitable<void> handleOffer(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                   RemoteFileMessage::Offer offer);
    // The offer's record, before its partial is prepared; false when it was answered at once.
    bool openOffer(const RemoteFileMessage::Offer& offer);
    void offerPrepared(const core::Uuid& id, std::uint64_t epoch, RemoteFilePartials::Preparation prepared);
    void receiveChunk(const RemoteFileFrame::Chunk& chunk);
    void finalizeIncoming(const core::Uuid& id);
    // Refused at offer time: the partial files stay for a later offer of the id.
    void rejectIncoming(const core::Uuid& id, const RemoteFileTransferFailure& reason);
    // Ends an unfinished transfer and removes its partial files.
    void failIncoming(const core::Uuid& id, const RemoteFileTransferFailure& reason, bool notifyPeer);
    // A chunk found no room: the transfer fails "busy", its partial files kept for a later offer.
    void refuseForRoom(const core::Uuid& id);
    void removePartial(const core::Uuid& id);
    void incomingDiagnostic(const Incoming& record, const std::string& outcome);

    // Takes a stored early reply or registers the wait at once; the returned wait holds nothing of the
    // engine (an engine that goes away fails it with AsyncError "closed").
    core::asio::awaitable<Reply> awaitReply(core::Uuid id, core::Duration timeout);
    void expireReply(const core::Uuid& id, const core::Uuid& token);
    void resolveReply(const core::Uuid& id, Reply reply);
    void resolveAllWaiters(const Reply& reply);
    static core::asio::awaitable<void> replyTimer(std::weak_ptr<RemoteFileTransferEngine> weak, core::Clock& clock,
                                                  core::Duration timeout, core::Uuid id, core::Uuid token);
    core::asio::awaitable<ListResult> awaitListing(core::Uuid requestId);
    void resolveListWaiter(const core::Uuid& requestId, ListResult result);
    void failListWaiters(const RemoteFileTransferFailure& code);

    // Hands one frame to the link of `epoch`, retrying through back-pressure; holds the engine only
    // between its waits, so an engine that goes away meanwhile gets notSent.
    static core::asio::awaitable<SendOutcome> sendFrame(std::weak_ptr<RemoteFileTransferEngine> weak, Frame frame,
                                                        std::uint64_t epoch);
    void queue(RemoteFileMessage message);
    void pauseAll();

    // Sending.
    std::vector<core::Uuid> sendHere(const std::vector<RemoteFileTransferSource>& sources);
    void schedulePump();
    static core::asio::awaitable<void> pump(std::weak_ptr<RemoteFileTransferEngine> weak);
    // One run of a transfer, from its offer to a verdict, a pause or the loss of the record. It holds
    // the engine only between its suspensions, so dropping the engine ends it.
    static core::asio::awaitable<void> runOutgoing(std::weak_ptr<RemoteFileTransferEngine> weak, core::Uuid id);
    // True when every byte went out and the run goes on to the verdict.
    static core::asio::awaitable<bool> sendChunks(std::weak_ptr<RemoteFileTransferEngine> weak, core::Uuid id,
                                                  core::Uuid run, std::uint64_t epoch, std::uint64_t offset);
    static core::asio::awaitable<void> verifyOutgoing(std::weak_ptr<RemoteFileTransferEngine> weak, core::Uuid id,
                                                      core::Uuid run);
    // Whether `run` may still act on the record: it exists, has this run's token and is not cancelled.
    bool owns(const core::Uuid& id, const core::Uuid& run) const;
    void completeOutgoing(const core::Uuid& id, const std::string& savedName, const core::Uuid& run);
    // Back to queued (a link is bound) or waitingForConnection; nothing is sent, digest and token stay.
    void pause(const core::Uuid& id, const core::Uuid& run);
    void failOutgoing(const core::Uuid& id, const RemoteFileTransferFailure& reason, bool notifyPeer,
                      const std::optional<core::Uuid>& run);
    void finishOutgoing(const core::Uuid& id, const std::string& outcome);
    void closeHandle(Incoming& record);

    void changeNotice();
    // A change notice only when progressNoticeInterval has passed since the last one.
    void progressNotice();
    std::int64_t millisecondsSince(const std::optional<core::ContinuousPoint>& start) const;

    core::Clock& clock_;
    core::FileSystem& fileSystem_;
    core::asio::any_io_executor blocking_;
    const RemoteFileTransferRole role_;
    const RemoteFileTransferStorage storage_;
    const ChangeHandler onChange_;
    const DiagnosticHandler onDiagnostic_;
    const core::Duration acceptTimeout_;
    const core::Duration verifyTimeout_;
    const core::Duration fetchTimeout_;
    const core::Duration listTimeout_;

    std::shared_ptr<core::Mailbox<InboxItem>> inbox_;
    std::atomic<std::size_t> heldBytes_{0};
    std::shared_ptr<core::Mailbox<QueuedMessage>> outbox_;
    bool loopsStarted_ = false;
    Sender sender_;
    std::uint64_t linkEpoch_ = 0;
    bool closed_ = false;
    std::vector<core::Uuid> order_;
    ById<Outgoing> outgoing_;
    ById<Incoming> incoming_;
    ById<Waiter> waiters_;
    ById<Reply> earlyReplies_;
    ById<std::shared_ptr<core::Promise<ListResult>>> listWaiters_;
    core::ContinuousPoint lastProgressNotice_;
    bool partialsPurged_ = false;  // at most once per engine, by the first offer's preparation
    std::vector<AttachWaiter> attachWaiters_;
    bool pumping_ = false;  // a pump task exists
    // The loops and reply time-outs; cancelled when the engine goes.
    core::TaskGroup tasks_;
    // The pump; cancelled on close and when the engine goes.
    core::TaskGroup pumpTasks_;
};

}  // namespace lumorra::protocol
