/*
 * Moves files between two peers over a link that may drop and come back, one side acting as host
 * and the other as controller. Apart from receive, the public calls run on the actor's strand,
 * where the records, waiters and link state live. Incoming frames pass through an inbox loop to
 * the handlers, replies leave through an outbox loop, and a pump sends queued files one after
 * another. Coroutines hold the engine weakly across waits and look their record up again
 * afterwards. The link epoch, raised at each link change, makes work begun for an earlier link
 * drop out.
 */
#include "LumorraRemoteProtocol/transfer/RemoteFileTransferEngine.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Call.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/text/Hex.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/files/RemoteFileTransferLimits.h"
#include "LumorraRemoteProtocol/transfer/RemoteFilePartials.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportError.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <type_traits>

namespace lumorra::protocol {

namespace {
// The one transport error code that means "try again shortly"; sendFrame treats other send errors,
// cancellation aside, as the loss of the link.
constexpr std::string_view kBackpressureCode = "webrtc_reliable_data_channel_backpressure";

// An exception_ptr can only be inspected by rethrowing it, so the type is sorted out in the
// handlers. Anything that is not a RemoteTransportError counts as no back-pressure.
bool isBackpressure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RemoteTransportError& e) {
        return e.code() == kBackpressureCode;
    } catch (...) {
        return false;
    }
}
}  // namespace

// The engine has to be owned by a shared_ptr: its coroutines are started with weak_from_this(),
// which gives an empty pointer for an object that has no shared owner, and they would then end at
// once.
std::shared_ptr<RemoteFileTransferEngine> RemoteFileTransferEngine::create(
    Context context, RemoteFileTransferRole role, RemoteFileTransferStorage storage, core::Duration acceptTimeout,
    core::Duration verifyTimeout, core::Duration fetchTimeout, core::Duration listTimeout,
    DiagnosticHandler onDiagnostic, ChangeHandler onChange) {
    return std::shared_ptr<RemoteFileTransferEngine>(new RemoteFileTransferEngine(
        std::move(context), std::move(role), std::move(storage), acceptTimeout, verifyTimeout, fetchTimeout,
        listTimeout, std::move(onDiagnostic), std::move(onChange)));
}

// Starts nothing by itself; the loops begin with the first attach. Absent handlers are replaced by
// empty ones, so the notices can call them without a test. Coroutines keep plain pointers to the
// clock and the file system and may use them after the engine has gone, so both must outlive it.
RemoteFileTransferEngine::RemoteFileTransferEngine(Context context, RemoteFileTransferRole role,
                                                   RemoteFileTransferStorage storage, core::Duration acceptTimeout,
                                                   core::Duration verifyTimeout, core::Duration fetchTimeout,
                                                   core::Duration listTimeout, DiagnosticHandler onDiagnostic,
                                                   ChangeHandler onChange)
    : Actor(context.pool),
      clock_(context.clock),
      fileSystem_(context.fileSystem),
      blocking_(context.blocking),
      role_(std::move(role)),
      storage_(std::move(storage)),
      onChange_(onChange ? std::move(onChange) : ChangeHandler([](const std::vector<RemoteFileTransferItem>&) {})),
      onDiagnostic_(onDiagnostic ? std::move(onDiagnostic)
                                 : DiagnosticHandler([](const RemoteFileTransferDiagnostic&) {})),
      acceptTimeout_(acceptTimeout),
      verifyTimeout_(verifyTimeout),
      fetchTimeout_(fetchTimeout),
      listTimeout_(listTimeout),
      inbox_(std::make_shared<core::Mailbox<InboxItem>>()),
      outbox_(std::make_shared<core::Mailbox<QueuedMessage>>()),
      lastProgressNotice_(clock_.continuous()),
      tasks_(strand()),
      pumpTasks_(strand()) {}

// Ends every wait the engine started, so that each coroutine behind one is resumed on its executor,
// finds no engine and runs to its end: the loops' queues close, the time-outs and sends are cancelled,
// and the promises of replies, listings and parked frames fail (AsyncError "closed") as they go with
// the members. Work on the blocking pool (digests, partials, the browser) cannot be stopped; its
// coroutine ends once it returns.
RemoteFileTransferEngine::~RemoteFileTransferEngine() {
    inbox_->close();
    outbox_->close();
    pumpTasks_.cancel();
    tasks_.cancel();
    // Descriptors still open belong to the records and would leak with them. The partial files on
    // disk are left alone, so a later engine can resume them.
    for (auto& record : incoming_) {
        if (record.second.handle) fileSystem_.close(*record.second.handle);
    }
}

core::asio::awaitable<void> RemoteFileTransferEngine::attach(Sender sender) {
    return onStrand([this, sender = std::move(sender)]() -> core::asio::awaitable<void> {
        // The lambda is not mutable, so the captured sender is const and attachHere receives a
        // copy.
        attachHere(sender);
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTransferEngine::detach() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        detachHere();
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTransferEngine::close() {
    return onStrand([this]() -> core::asio::awaitable<void> {
        closeHere();
        co_return;
    });
}

// Runs on the caller's thread rather than the strand, so the count of held bytes is taken with
// atomic operations. The count bounds the memory that chunks use while they wait in the inbox, for
// instance while the link is detached and the inbox loop is parked.
void RemoteFileTransferEngine::receive(std::vector<std::uint8_t> frame) {
    // A chunk frame: its kind byte, the transfer's 16 id bytes, the 8 offset bytes, then its bytes.
    constexpr std::size_t kChunkHeader = 25;
    // Control frames and chunks without a payload are passed on uncounted. A frame of exactly 25
    // bytes is such an empty chunk, while one of 1049 bytes counts as 1024.
    if (frame.size() <= kChunkHeader || frame[0] != 0x02) {
        inbox_->send(InboxItem{std::move(frame)});
        return;
    }
    const std::size_t bytes = frame.size() - kChunkHeader;
    // Room is reserved before the frame is queued. With 10 bytes of room and two 8-byte payloads
    // arriving together, one exchange succeeds; the other fails, reloads held with the new total,
    // and is refused on the next pass.
    std::size_t held = heldBytes_.load();
    do {
        // Filling the limit exactly is still allowed. The sum includes this payload, so the held
        // total does not pass the limit.
        if (held + bytes > RemoteFileTransferLimits::maximumHeldIncomingBytes) {
            std::array<std::uint8_t, 16> id{};
            std::copy(frame.begin() + 1, frame.begin() + 17, id.begin());
            // The payload is dropped and its id alone takes the place in the queue, so the refusal
            // is handled after the chunks that arrived earlier and those bytes are still written.
            inbox_->send(InboxItem{{}, 0, core::Uuid(id)});
            return;
        }
    } while (!heldBytes_.compare_exchange_weak(held, held + bytes));
    // A mailbox that no longer takes items leaves nobody to release the reservation, so it is
    // given back here.
    if (!inbox_->send(InboxItem{std::move(frame), bytes})) heldBytes_ -= bytes;
}

// Returns as soon as the files are registered; the ids identify them in items() and in the change
// notices, through which the outcome is reported.
core::asio::awaitable<std::vector<core::Uuid>> RemoteFileTransferEngine::send(
    std::vector<RemoteFileTransferSource> sources) {
    return onStrand([this, sources = std::move(sources)]() -> core::asio::awaitable<std::vector<core::Uuid>> {
        co_return sendHere(sources);
    });
}

// Gives the new transfer's id, or nullopt where fetchHere turns the request down. The size is a
// first value for display until the host's offer brings the real one.
core::asio::awaitable<std::optional<core::Uuid>> RemoteFileTransferEngine::fetch(RemoteFileRoot root,
                                                                                 std::vector<std::string> path,
                                                                                 std::uint64_t size) {
    return onStrand([this, root = std::move(root), path = std::move(path),
                     size]() -> core::asio::awaitable<std::optional<core::Uuid>> { co_return fetchHere(root, path, size); });
}

core::asio::awaitable<RemoteFileListing> RemoteFileTransferEngine::list(RemoteFileRoot root,
                                                                        std::vector<std::string> path) {
    return onStrand([this, root = std::move(root), path = std::move(path)]() -> core::asio::awaitable<RemoteFileListing> {
        using Failure = RemoteFileTransferFailure;
        // Listings are a controller's request to its host, so a host asking for one is turned away
        // here and no frame is sent.
        if (closed_ || role_.isHost()) throw RemoteFileTransferFailureError(Failure::unsupported());
        // Unlike a fetch, a listing does not wait for a connection: without a link it fails at
        // once.
        if (!sender_) throw RemoteFileTransferFailureError(Failure::connectionLost());
        if (!root.isKnown() || !RemoteFileNaming::isValidPath(path)) throw RemoteFileTransferFailureError(Failure::notFound());
        const core::Uuid requestId = core::Uuid::random();
        // Only the table holds the promise: whichever outcome comes first takes it out and answers.
        auto waiter = std::make_shared<core::Promise<ListResult>>();
        listWaiters_.insert_or_assign(requestId, waiter);
        // The awaitable is taken before the local promise pointer is dropped. Holding the promise
        // through the wait would keep it alive after the engine's table has gone, and the wait
        // would then not end.
        auto answered = waiter->get();
        waiter.reset();
        // The epoch is read now, so a request overtaken by a link change is not sent on the new
        // link. The spawned coroutine also serves as the request's time-out.
        tasks_.spawn([weak = weak_from_this(), clock = &clock_, timeout = listTimeout_,
                      request = RemoteFileMessage::List{requestId, root, path}, epoch = linkEpoch_] {
            return listSender(weak, *clock, timeout, request, epoch);
        });
        ListResult result = co_await std::move(answered);
        // Failures travel through the promise as values and become an exception only here, on the
        // caller's side.
        if (auto* failure = std::get_if<RemoteFileTransferFailure>(&result)) throw RemoteFileTransferFailureError(*failure);
        co_return std::get<RemoteFileListing>(std::move(result));
    });
}

core::asio::awaitable<void> RemoteFileTransferEngine::cancel(core::Uuid id) {
    return onStrand([this, id]() -> core::asio::awaitable<void> {
        cancelHere(id);
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTransferEngine::retry(core::Uuid id) {
    return onStrand([this, id]() -> core::asio::awaitable<void> {
        retryHere(id);
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTransferEngine::dismiss(core::Uuid id) {
    return onStrand([this, id]() -> core::asio::awaitable<void> {
        dismissHere(id);
        co_return;
    });
}

core::asio::awaitable<void> RemoteFileTransferEngine::reveal(core::Uuid id) {
    return onStrand([this, id]() -> core::asio::awaitable<void> {
        revealHere(id);
        co_return;
    });
}

core::asio::awaitable<std::vector<RemoteFileTransferItem>> RemoteFileTransferEngine::items() {
    return onStrand([this]() -> core::asio::awaitable<std::vector<RemoteFileTransferItem>> {
        co_return currentItems();
    });
}

core::asio::awaitable<bool> RemoteFileTransferEngine::isAttached() {
    return onStrand([this]() -> core::asio::awaitable<bool> { co_return static_cast<bool>(sender_); });
}

// --- link binding

void RemoteFileTransferEngine::attachHere(Sender sender) {
    // Attaching after close has no effect, since the queues are closed by then and could not carry
    // anything.
    if (closed_) return;
    startLoopsIfNeeded();
    // Replacing a live link counts as losing it: transfers are parked and open waits end with
    // LinkLost before the new sender takes over.
    if (sender_) pauseAll();
    // From here on, frames stamped with the earlier epoch are refused by sendFrame. A reply queued
    // under epoch 4, say, is dropped once the epoch is 5 and does not reach the new peer
    // connection.
    ++linkEpoch_;
    sender_ = std::move(sender);
    // Lets the inbox loop go on with the frame it was holding when it found no link.
    for (auto& waiter : std::exchange(attachWaiters_, {})) waiter->setValue({});
    for (const auto& id : order_) {
        auto found = outgoing_.find(id);
        if (found != outgoing_.end() && found->second.item.state.is<RemoteFileTransferState::WaitingForConnection>())
            found->second.item.state = RemoteFileTransferState::queued();
    }
    // Pulls that never got their offer are asked for again on the new link.
    for (const auto& id : order_) {
        // pauseAll has closed the descriptors, so a pull interrupted halfway passes this test too.
        // Asking again is harmless where the host has already queued the file, because serveFetch
        // ignores the repeat.
        auto in = incoming_.find(id);
        if (in != incoming_.end() && in->second.fetch && !in->second.item.state.isTerminal() && !in->second.handle)
            requestFetch(id, linkEpoch_);
    }
    changeNotice();
    // Comes after the states have become queued, as the pump takes up queued files and nothing
    // else. If a pump is still running, this call does nothing and that pump finds the files
    // itself.
    schedulePump();
}

// The sender is cleared before the transfers are paused, so a run that wakes with LinkLost finds
// no link and parks its file as waiting for connection rather than queued.
void RemoteFileTransferEngine::detachHere() {
    if (!sender_) return;
    ++linkEpoch_;
    sender_ = nullptr;
    pauseAll();
    changeNotice();
}

// Final, and without effect when repeated. Unfinished transfers fail as connectionLost, and
// pending replies and listings are answered, so that no caller is left waiting.
void RemoteFileTransferEngine::closeHere() {
    if (closed_) return;
    closed_ = true;
    ++linkEpoch_;
    sender_ = nullptr;
    for (const auto& id : order_) {
        if (auto found = outgoing_.find(id); found != outgoing_.end()) {
            Outgoing& record = found->second;
            if (!record.item.state.isTerminal())
                record.item.state = RemoteFileTransferState::failed(RemoteFileTransferFailure::connectionLost());
            // A temporary copy belongs to the engine, whatever became of its transfer.
            if (record.removeAfterTransfer) fileSystem_.unlink(record.source);
        } else if (auto in = incoming_.find(id); in != incoming_.end() && !in->second.item.state.isTerminal()) {
            // The partial data stays for a later resumption.
            closeHandle(in->second);
            in->second.item.state = RemoteFileTransferState::failed(RemoteFileTransferFailure::connectionLost());
        }
    }
    // Follows the state changes above: a run woken by this finds its record already terminal, and
    // pause() leaves it as it is.
    resolveAllWaiters(Reply{Reply::LinkLost{}});
    failListWaiters(RemoteFileTransferFailure::connectionLost());
    // The inbox loop may be parked for a link that will not come. Once released it sees closed_,
    // drops its frame and then runs into the closed mailbox.
    for (auto& waiter : std::exchange(attachWaiters_, {})) waiter->setValue({});
    inbox_->close();
    outbox_->close();
    // The pump has its own task group so that the file being sent can be stopped here alone. The
    // loops end through their closed queues, and the other tasks are cancelled in the destructor.
    pumpTasks_.cancel();
    changeNotice();
}

// Follows order_, in which new ids are appended, so items keep their position while their states
// change. The two record maps have no such order to offer.
std::vector<RemoteFileTransferItem> RemoteFileTransferEngine::currentItems() const {
    std::vector<RemoteFileTransferItem> items;
    items.reserve(order_.size());
    for (const auto& id : order_) {
        if (auto out = outgoing_.find(id); out != outgoing_.end()) {
            items.push_back(out->second.item);
        } else if (auto in = incoming_.find(id); in != incoming_.end()) {
            items.push_back(in->second.item);
        }
    }
    return items;
}

// --- loops

void RemoteFileTransferEngine::startLoopsIfNeeded() {
    // Further attaches reuse the running loops. A second inbox loop could handle chunks of one
    // transfer out of order, which receiveChunk treats as a protocol error.
    if (loopsStarted_) return;
    loopsStarted_ = true;
    // The loops own their mailbox but hold the engine weakly. A strong pointer would keep the
    // engine alive for as long as its own loop runs, and its destructor, which ends the loop,
    // would not be reached.
    tasks_.spawn([weak = weak_from_this(), outbox = outbox_] { return outboxLoop(weak, outbox); });
    tasks_.spawn([weak = weak_from_this(), inbox = inbox_] { return inboxLoop(weak, inbox); });
}

// Handles one frame at a time in order of arrival. As process is awaited, chunks that follow an
// offer stay in the queue until its partial file has been prepared.
core::asio::awaitable<void> RemoteFileTransferEngine::inboxLoop(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                std::shared_ptr<core::Mailbox<InboxItem>> inbox) {
    for (;;) {
        InboxItem item;
        try {
            item = co_await inbox->receive();
        } catch (...) {
            co_return;  // finished and drained, or the engine is gone
        }
        // The chunk's bytes count until it is written (or dropped), which happens below on the strand.
        struct Release {
            std::weak_ptr<RemoteFileTransferEngine> weak;
            std::size_t bytes;
            // Runs at the end of the loop round, whether it ends by continue, co_return or
            // normally, so no path can forget the reservation. If the engine has gone, its counter
            // has gone too.
            ~Release() {
                if (auto engine = weak.lock(); engine && bytes > 0) engine->heldBytes_ -= bytes;
            }
        } release{weak, item.held};
        AttachWaiter parked;
        {
            auto engine = weak.lock();
            if (!engine) co_return;
            // After close the remaining items are still taken out, which releases their bytes, but
            // they are not processed.
            if (engine->closed_) continue;
            // A frame that finds no link waits for the next attach instead of being dropped; the
            // frames behind it wait in the mailbox and keep counting as held.
            if (!engine->sender_) {
                parked = std::make_shared<core::Promise<std::monostate>>();
                engine->attachWaiters_.push_back(parked);
            }
        }
        if (parked) {
            // Parked without holding the engine or the promise, so that dropping the engine ends this wait.
            auto attached = parked->get();
            parked.reset();
            try {
                co_await std::move(attached);
            } catch (...) {
                co_return;
            }
        }
        {
            // The engine is looked up afresh, since it may have been closed or destroyed while the
            // frame was parked.
            auto engine = weak.lock();
            if (!engine) co_return;
            if (engine->closed_) continue;
            // Such an item carries no frame, just the id that receive put there when the room ran
            // out.
            if (item.refused) {
                engine->refuseForRoom(*item.refused);
                continue;
            }
        }
        co_await process(weak, std::move(item.frame));
    }
}

// One message at a time, so they leave in the order they were queued. The answer to a replayed
// offer relies on it: the acceptance has to go before the verdict.
core::asio::awaitable<void> RemoteFileTransferEngine::outboxLoop(
    std::weak_ptr<RemoteFileTransferEngine> weak, std::shared_ptr<core::Mailbox<QueuedMessage>> outbox) {
    for (;;) {
        std::optional<QueuedMessage> next;
        try {
            next = co_await outbox->receive();
        } catch (...) {
            co_return;
        }
        // Saves encoding a message that nobody is left to send. What was queued before close is
        // still taken from the mailbox, but sendFrame then turns it away.
        if (weak.expired()) co_return;
        co_await sendQueued(weak, std::move(next->first), next->second);
    }
}

// Chunks are written straight away on the strand, while messages go on to handle, which may
// suspend.
core::asio::awaitable<void> RemoteFileTransferEngine::process(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                              Frame frame) {
    std::optional<RemoteFileFrame> decoded;
    try {
        decoded = RemoteFileFrameCodec::decode(frame);
    } catch (...) {
        co_return;  // an undecodable frame gets no answer
    }
    if (auto* chunk = std::get_if<RemoteFileFrame::Chunk>(&decoded->value)) {
        if (auto engine = weak.lock()) engine->receiveChunk(*chunk);
        co_return;
    }
    co_await handle(std::move(weak), std::get<RemoteFileMessage>(std::move(decoded->value)));
}

// The epoch is the one noted when the message was queued, not the current one, so a message left
// over from an earlier link is discarded in sendFrame. A message that cannot be encoded is dropped
// and the loop goes on.
core::asio::awaitable<void> RemoteFileTransferEngine::sendQueued(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                 RemoteFileMessage message, std::uint64_t epoch) {
    Frame frame;
    try {
        frame = RemoteFileFrameCodec::encode(message);
    } catch (...) {
        co_return;
    }
    co_await sendFrame(std::move(weak), std::move(frame), epoch);
}

// --- dispatch

core::asio::awaitable<void> RemoteFileTransferEngine::handle(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                             RemoteFileMessage message) {
    // An offer is the one message whose handling is awaited, because its partial file is prepared
    // off the strand. The others are dealt with in one go or start a task of their own.
    if (auto* offer = std::get_if<RemoteFileMessage::Offer>(&message.value)) {
        co_await handleOffer(std::move(weak), std::move(*offer));
        co_return;
    }
    if (auto engine = weak.lock()) engine->dispatch(std::move(message));
}

// Runs without suspending, so a handler sees the tables as the previous message left them. An id
// is looked up among the incoming transfers first where a message can concern either direction.
void RemoteFileTransferEngine::dispatch(RemoteFileMessage message) {
    using M = RemoteFileMessage;
    auto& value = message.value;
    if (auto* accept = std::get_if<M::Accept>(&value)) {
        resolveReply(accept->id, Reply{Reply::Accepted{accept->offset}});
    } else if (auto* reject = std::get_if<M::Reject>(&value)) {
        // For a pull, a rejection is the host's answer to the fetch and ends the incoming record.
        // Otherwise it answers an offer made by this side and goes to the run that is waiting.
        if (auto in = incoming_.find(reject->id); in != incoming_.end() && in->second.fetch) {
            // The peer reported this itself, so no failure message is sent back.
            failIncoming(reject->id, reject->reason, false);
        } else {
            resolveReply(reject->id, Reply{Reply::Rejected{reject->reason}});
        }
    } else if (auto* done = std::get_if<M::Done>(&value)) {
        resolveReply(done->id, Reply{Reply::Done{done->savedName}});
    } else if (auto* failed = std::get_if<M::Failed>(&value)) {
        // The peer may fail as the sender of a file this side receives, or as the receiver of one
        // this side sends; the incoming table tells the two apart.
        if (incoming_.contains(failed->id)) {
            failIncoming(failed->id, failed->reason, false);
        } else {
            resolveReply(failed->id, Reply{Reply::Failed{failed->reason}});
        }
    } else if (auto* cancel = std::get_if<M::Cancel>(&value)) {
        peerCancelled(cancel->id);
    } else if (auto* list = std::get_if<M::List>(&value)) {
        serveList(list->requestId, list->root, list->path);
    } else if (auto* listing = std::get_if<M::Listing>(&value)) {
        // An answer whose request has already timed out finds no waiter and is dropped.
        resolveListWaiter(listing->requestId, ListResult{std::move(listing->listing)});
    } else if (auto* listFailed = std::get_if<M::ListFailed>(&value)) {
        resolveListWaiter(listFailed->requestId, ListResult{listFailed->reason});
    } else if (auto* fetch = std::get_if<M::Fetch>(&value)) {
        serveFetch(fetch->id, fetch->root, fetch->path);
    } else if (auto* revealed = std::get_if<M::Reveal>(&value)) {
        peerRevealed(revealed->id);
    }
    // The version-2 kinds and unknown types are ignored.
}

// No cancellation is sent back, as the peer already knows. Transfers that have ended are left
// alone, so a late cancel cannot undo a finished file.
void RemoteFileTransferEngine::peerCancelled(const core::Uuid& id) {
    if (auto in = incoming_.find(id); in != incoming_.end() && !in->second.item.state.isTerminal()) {
        Incoming& record = in->second;
        closeHandle(record);
        record.item.state = RemoteFileTransferState::cancelled();
        // A cancelled transfer gives up its partial data, whereas one interrupted by a lost link
        // keeps it for resumption.
        removePartial(id);
        incomingDiagnostic(record, "peer_cancelled");
        changeNotice();
        return;
    }
    if (auto out = outgoing_.find(id); out != outgoing_.end() && !out->second.item.state.isTerminal()) {
        Outgoing& record = out->second;
        // From here owns() is false for the run in progress, which then stops at its next check
        // without touching the record.
        record.cancelRequested = true;
        record.item.state = RemoteFileTransferState::cancelled();
        // Wakes a run that waits for a reply. The state is already terminal, so where nobody waits
        // resolveReply discards this rather than keeping it as an early reply.
        resolveReply(id, Reply{Reply::Cancelled{}});
        finishOutgoing(id, "peer_cancelled");
        changeNotice();
    }
}

// The peer supplies just an id. The path comes from this side's own record, and only for a
// transfer that has finished and has a local file, so the message cannot point the host at some
// other place.
void RemoteFileTransferEngine::peerRevealed(const core::Uuid& id) {
    const auto* host = std::get_if<RemoteFileTransferRole::Host>(&role_.value);
    if (!host || !host->reveal) return;
    auto in = incoming_.find(id);
    if (in == incoming_.end() || !in->second.item.state.is<RemoteFileTransferState::Done>() ||
        !in->second.item.localURL)
        return;
    host->reveal(*in->second.item.localURL);
}

// --- receiving

bool RemoteFileTransferEngine::openOffer(const RemoteFileMessage::Offer& offer) {
    using M = RemoteFileMessage;
    // Brings the record into the preparing state and returns true if the partial file should now
    // be prepared. On false the offer has been answered already, by a rejection or by a replayed
    // verdict.
    const core::Uuid id = offer.id;
    // The name comes from the peer and later becomes part of a path, so it is sanitized before
    // anything stores it; "file" is the fallback.
    const std::string offeredName = RemoteFileNaming::sanitized(offer.name, "file");
    auto found = incoming_.find(id);
    if (!role_.isHost()) {
        // The controller takes only the answer to its own fetch.
        if (found == incoming_.end() || !found->second.fetch || found->second.item.state.isTerminal()) {
            queue({M::Reject{id, RemoteFileTransferFailure::unsupported()}});
            return false;
        }
    } else {
        // A known id is normal here: the sender offers under the same id after a lost link or a
        // retry.
        if (found != incoming_.end()) {
            const Incoming& known = found->second;
            // Digest and size must both match. The same id with other content is treated as a new
            // transfer.
            if (known.item.state.is<RemoteFileTransferState::Done>() && known.sha256 == offer.sha256 &&
                known.item.size == offer.size && known.item.savedName) {
                // A replay of a finished transfer: the peer missed the verdict.
                queue({M::Accept{id, offer.size}});
                // Accepting at the full size makes the sender skip its chunks: for a file of 5000
                // bytes it gets offset 5000, has nothing left to send and goes straight to waiting
                // for this verdict.
                queue({M::Done{id, *known.item.savedName}});
                return false;
            }
        }
        // An unfinished record is reused and not tested against the limit, because it already
        // holds one of the places. Otherwise a full host would refuse its own resumptions.
        if (found == incoming_.end() || found->second.item.state.isTerminal()) {
            std::size_t unfinished = 0;
            // Paused transfers count as unfinished as well, so they keep their place while the
            // link is down.
            for (const auto& [key, record] : incoming_) unfinished += record.item.state.isTerminal() ? 0 : 1;
            if (unfinished >= maximumConcurrentIncoming) {
                queue({M::Reject{id, RemoteFileTransferFailure::busy()}});
                return false;
            }
            Incoming fresh{RemoteFileTransferItem{id, RemoteFileTransferDirection::incoming, offeredName, 0, 0,
                                                  RemoteFileTransferState::preparing()}};
            found = incoming_.insert_or_assign(id, std::move(fresh)).first;
            // The id of an ended transfer may still be in the list; a second entry would show the
            // item twice.
            if (std::find(order_.begin(), order_.end(), id) == order_.end()) order_.push_back(id);
        }
    }

    Incoming& record = found->second;
    // A repeated offer may find the descriptor of the previous attempt still open. offerPrepared
    // will store a new one over it, so the old one is closed first.
    closeHandle(record);
    record.item.size = offer.size;
    record.item.state = RemoteFileTransferState::preparing();
    // A controller keeps the name under which it asked for the file.
    if (role_.isHost()) record.item.name = offeredName;
    record.sha256 = offer.sha256;
    changeNotice();

    // Checked after the record is set up, so the refusal shows as a failed item. A file of exactly
    // the maximum size is accepted.
    if (offer.size > RemoteFileTransferLimits::maximumFileBytes) {
        rejectIncoming(id, RemoteFileTransferFailure::tooLarge());
        return false;
    }
    return true;
}

// Works in three steps: openOffer on the strand, the disk work on the blocking pool, then
// offerPrepared on the strand again. The engine is not held during the disk work, so it can be
// destroyed meanwhile.
core::asio::awaitable<void> RemoteFileTransferEngine::handleOffer(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                  RemoteFileMessage::Offer offer) {
    const core::Uuid id = offer.id;
    std::uint64_t epoch = 0;
    core::FileSystem* fs = nullptr;
    core::asio::any_io_executor blocking;
    std::function<RemoteFilePartials::Preparation()> prepare;
    {
        auto engine = weak.lock();
        if (!engine || !engine->openOffer(offer)) co_return;
        const bool purge = !engine->partialsPurged_;
        // Set before the work starts, so expired partials are cleared once per engine, with the
        // first offer that gets this far.
        engine->partialsPurged_ = true;
        // Noted before the wait, so that offerPrepared can tell whether the link the offer came on
        // is still the current one.
        epoch = engine->linkEpoch_;
        fs = &engine->fileSystem_;
        blocking = engine->blocking_;
        // Off the strand, on copies: the engine may change meanwhile.
        prepare = [storage = engine->storage_, fs, id, size = offer.size, sha256 = offer.sha256,
                   now = engine->clock_.wall(), purge]() {
            if (purge) RemoteFilePartials::purgeExpiredPartials(storage, now, *fs);
            return RemoteFilePartials::preparePartial(id, size, sha256, storage, *fs, now);
        };
    }
    RemoteFilePartials::Preparation prepared = co_await core::blockingCall(blocking, prepare);
    auto engine = weak.lock();
    // No record can take over the descriptor, so it is closed here. The file system is reached
    // through the plain pointer because the engine that supplied it no longer exists.
    if (!engine) {
        // The partial stays for a later offer of the id.
        if (auto* ready = std::get_if<RemoteFilePartials::Prepared>(&prepared)) fs->close(ready->fd);
        co_return;
    }
    engine->offerPrepared(id, epoch, std::move(prepared));
}

void RemoteFileTransferEngine::offerPrepared(const core::Uuid& id, std::uint64_t epoch,
                                             RemoteFilePartials::Preparation prepared) {
    using M = RemoteFileMessage;
    // Looked up again because the transfer may have been cancelled or dismissed during the disk
    // work. In that case the state is no longer preparing, or the record is missing, and the
    // descriptor just opened is closed.
    auto current = incoming_.find(id);
    const bool stillPreparing =
        current != incoming_.end() && current->second.item.state.is<RemoteFileTransferState::Preparing>();
    if (epoch != linkEpoch_ || !stillPreparing) {
        // The link changed or the transfer ended meanwhile: the partial stays as it is, nothing is answered.
        if (auto* ready = std::get_if<RemoteFilePartials::Prepared>(&prepared)) fileSystem_.close(ready->fd);
        if (stillPreparing) {
            current->second.item.state = RemoteFileTransferState::waitingForConnection();
            changeNotice();
        }
        return;
    }
    // A failed preparation leaves no descriptor behind to close, so rejecting the offer is enough.
    if (auto* failure = std::get_if<RemoteFileTransferFailure>(&prepared)) {
        rejectIncoming(id, *failure);
        return;
    }
    auto& ready = std::get<RemoteFilePartials::Prepared>(prepared);
    Incoming& taken = current->second;
    // The record owns the descriptor from here on, and closeHandle or the destructor closes it.
    taken.handle = ready.fd;
    // The hasher must already cover the first offset bytes: finalizeIncoming compares its result
    // with the digest of the whole file, and just the remaining bytes are added to it.
    taken.hasher = std::move(ready.hasher);
    // With 4096 of 10000 bytes already on disk, all three start at 4096 and the next chunk must
    // begin there. resumedFrom keeps that value while the other two grow.
    taken.expected = taken.resumedFrom = taken.item.transferred = ready.offset;
    taken.item.state = RemoteFileTransferState::transferring();
    taken.startedAt = clock_.continuous();
    changeNotice();
    // Queued before a possible finalizeIncoming, so that the sender sees the acceptance first and
    // the verdict after it.
    queue({M::Accept{id, ready.offset}});
    // Nothing is missing for an empty file (0 equals 0) or a partial that was already complete. No
    // chunk will arrive to trigger the final step, so it is taken here.
    if (ready.offset == taken.item.size) finalizeIncoming(id);
}

// Chunks must arrive without gaps or repeats, since the hasher takes the bytes in file order.
// expected is the offset of the next byte to write.
void RemoteFileTransferEngine::receiveChunk(const RemoteFileFrame::Chunk& chunk) {
    auto in = incoming_.find(chunk.id);
    // Chunks still under way when a transfer ended, or for an unknown id, are ignored without an
    // answer.
    if (in == incoming_.end() || !in->second.item.state.is<RemoteFileTransferState::Transferring>() ||
        !in->second.handle)
        return;
    Incoming& record = in->second;
    // The first test guarantees that the offset is at most the size, so the subtraction in the
    // second cannot wrap. With size 1000 and expected 900, a payload of 100 bytes completes the
    // file and one of 101 fails it.
    if (chunk.offset != record.expected || chunk.payload.size() > record.item.size - chunk.offset) {
        failIncoming(chunk.id, RemoteFileTransferFailure::protocolError(), true);
        return;
    }
    std::size_t written = 0;
    // pwrite may take fewer bytes than it is given, so the rest is written at a correspondingly
    // later offset. An empty payload skips the loop.
    while (written < chunk.payload.size()) {
        const ssize_t put = fileSystem_.pwrite(
            *record.handle, std::span(chunk.payload).subspan(written), static_cast<off_t>(chunk.offset + written));
        // The file system reports an error as a negative errno value. Writing nothing at all also
        // counts as a failure, as the loop would otherwise not advance.
        if (put <= 0) {
            const auto failure = put < 0 ? RemoteFileSystemBrowser::posixFailure(static_cast<int>(-put))
                                         : RemoteFileTransferFailure::ioError();
            // A full disk is reported by name; other causes reach the peer as a general I/O error.
            failIncoming(chunk.id, failure == RemoteFileTransferFailure::diskFull() ? failure
                                                                                    : RemoteFileTransferFailure::ioError(),
                         true);
            return;
        }
        written += static_cast<std::size_t>(put);
    }
    // Hashed once the whole payload is written, so hasher, expected and the file describe the same
    // bytes.
    record.hasher.update(chunk.payload);
    record.expected = record.item.transferred = chunk.offset + chunk.payload.size();
    if (record.expected == record.item.size) {
        finalizeIncoming(chunk.id);
    } else {
        progressNotice();
    }
}

// The digest is checked while the data is still a partial, so a damaged file does not appear in
// the destination folder.
void RemoteFileTransferEngine::finalizeIncoming(const core::Uuid& id) {
    using M = RemoteFileMessage;
    auto in = incoming_.find(id);
    if (in == incoming_.end()) return;
    Incoming& record = in->second;
    // finish() ends the hash, so this is done once per attempt; a new offer brings a new hasher
    // from its preparation.
    if (core::hexEncode(record.hasher.finish()) != record.sha256 || !record.handle) {
        // Removes the partial as well, so a retry starts from the first byte rather than resuming
        // on wrong data. On the sending side this reason makes verifyOutgoing forget its digest.
        failIncoming(id, RemoteFileTransferFailure::hashMismatch(), true);
        return;
    }
    auto moved = RemoteFilePartials::moveIntoDestination(storage_, id, *record.handle, record.item.name, fileSystem_);
    // The move needs the open descriptor, so it is closed afterwards, whether the move worked or
    // not.
    closeHandle(record);
    if (auto* failure = std::get_if<RemoteFileTransferFailure>(&moved)) {
        failIncoming(id, *failure, true);
        return;
    }
    // The name under which the file was really stored, as returned by the move. It is what the
    // peer and the item get, rather than the name that was offered.
    const std::string savedName = std::get<std::string>(std::move(moved));
    // The sidecar serves resumption, which a finished file no longer needs.
    RemoteFilePartials::removeSidecar(storage_, id, fileSystem_);
    record.item.state = RemoteFileTransferState::done();
    record.item.savedName = savedName;
    record.item.localURL = storage_.destination / savedName;
    queue({M::Done{id, savedName}});
    incomingDiagnostic(record, "done");
    changeNotice();
}

// Refuses an offer before it has been accepted, so no descriptor is open at this point and none is
// closed. The sender gets a Reject, whereas a transfer under way ends with Failed.
void RemoteFileTransferEngine::rejectIncoming(const core::Uuid& id, const RemoteFileTransferFailure& reason) {
    auto in = incoming_.find(id);
    if (in == incoming_.end()) return;
    in->second.item.state = RemoteFileTransferState::failed(reason);
    queue({RemoteFileMessage::Reject{id, reason}});
    incomingDiagnostic(in->second, reason.rawValue);
    changeNotice();
}

// Ends an incoming transfer for good and drops its partial data. notifyPeer is false when the peer
// itself reported the end or when a fetch got no offer in time.
void RemoteFileTransferEngine::failIncoming(const core::Uuid& id, const RemoteFileTransferFailure& reason,
                                            bool notifyPeer) {
    auto in = incoming_.find(id);
    // The first outcome stands: later failures for the same id neither change the state nor send a
    // second message.
    if (in == incoming_.end() || in->second.item.state.isTerminal()) return;
    Incoming& record = in->second;
    closeHandle(record);
    record.item.state = RemoteFileTransferState::failed(reason);
    removePartial(id);
    if (notifyPeer) queue({RemoteFileMessage::Failed{id, reason}});
    incomingDiagnostic(record, reason.rawValue);
    changeNotice();
}

void RemoteFileTransferEngine::refuseForRoom(const core::Uuid& id) {
    auto in = incoming_.find(id);
    // Several chunks of one transfer may have been refused in a row. The first changes the state,
    // so the others stop here and the peer is told once.
    if (in == incoming_.end() || !in->second.item.state.is<RemoteFileTransferState::Transferring>()) return;
    Incoming& record = in->second;
    // The bytes written so far stay with their sidecar: an offer of the id again resumes after them.
    closeHandle(record);
    const auto busy = RemoteFileTransferFailure::busy();
    record.item.state = RemoteFileTransferState::failed(busy);
    queue({RemoteFileMessage::Failed{id, busy}});
    incomingDiagnostic(record, busy.rawValue);
    changeNotice();
}

void RemoteFileTransferEngine::removePartial(const core::Uuid& id) {
    RemoteFilePartials::removePartial(storage_, id, fileSystem_);
}

void RemoteFileTransferEngine::incomingDiagnostic(const Incoming& record, const std::string& outcome) {
    // The bytes moved by this attempt are the difference of the two figures: transferred 10000 and
    // resumed from 4096 means 5904 bytes received.
    onDiagnostic_({RemoteFileTransferDirection::incoming, outcome, record.item.transferred, record.resumedFrom,
                   millisecondsSince(record.startedAt)});
}

// --- replies

namespace {
// Turns a value already at hand into an awaitable, so awaitReply can return the same type whether
// it has to wait or not.
template <class T>
core::asio::awaitable<T> ready(T value) {
    co_return value;
}
}  // namespace

// Not itself a coroutine: the waiter is registered during the call, not when the result is
// awaited. Callers rely on this by calling it on the strand while they hold the engine, then
// releasing the engine before they await.
core::asio::awaitable<RemoteFileTransferEngine::Reply> RemoteFileTransferEngine::awaitReply(core::Uuid id,
                                                                                            core::Duration timeout) {
    // The peer may have answered before anyone waited. Such a reply is used up at once, and no
    // timer is started.
    if (auto early = earlyReplies_.find(id); early != earlyReplies_.end()) {
        Reply reply = std::move(early->second);
        earlyReplies_.erase(early);
        return ready(std::move(reply));
    }
    // One wait per id is kept. An earlier one is ended with Cancelled, on which its run stops
    // without changing the record.
    if (auto previous = waiters_.find(id); previous != waiters_.end()) {
        auto replaced = std::move(previous->second.reply);
        waiters_.erase(previous);
        replaced->setValue(Reply{Reply::Cancelled{}});
    }
    // Ties the timer to this very wait. Without it, the timer of an answered wait could end a
    // later one for the same id, for example the verdict wait that follows an acceptance.
    const core::Uuid token = core::Uuid::random();
    auto reply = std::make_shared<core::Promise<Reply>>();
    waiters_.insert_or_assign(id, Waiter{token, reply});
    tasks_.spawn([weak = weak_from_this(), clock = &clock_, timeout, id, token] {
        return replyTimer(weak, *clock, timeout, id, token);
    });
    // Only the table keeps the promise, so an engine that goes away fails this wait (AsyncError closed).
    return reply->get();
}

// Sleeps without holding the engine, so a pending time-out does not keep it alive.
core::asio::awaitable<void> RemoteFileTransferEngine::replyTimer(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                 core::Clock& clock, core::Duration timeout,
                                                                 core::Uuid id, core::Uuid token) {
    try {
        co_await core::Timer(clock, core::TimeBase::continuous).wait(timeout);
    } catch (...) {
        // A failed sleep counts as elapsed; a cancelled one finds no engine below.
    }
    if (auto engine = weak.lock()) engine->expireReply(id, token);
}

void RemoteFileTransferEngine::expireReply(const core::Uuid& id, const core::Uuid& token) {
    auto waiter = waiters_.find(id);
    // No entry means that the reply has come; a different token means that a newer wait has taken
    // the place.
    if (waiter == waiters_.end() || !(waiter->second.token == token)) return;
    auto reply = std::move(waiter->second.reply);
    // The entry is removed before the promise is fulfilled, so the code that resumes can register
    // a new wait under the same id.
    waiters_.erase(waiter);
    reply->setValue(Reply{Reply::Timeout{}});
}

// Gives a reply to the waiting run, or stores it until the run asks. Replies may overtake the run,
// as it registers its wait only after the send has returned.
void RemoteFileTransferEngine::resolveReply(const core::Uuid& id, Reply reply) {
    if (auto waiter = waiters_.find(id); waiter != waiters_.end()) {
        auto promise = std::move(waiter->second.reply);
        waiters_.erase(waiter);
        promise->setValue(std::move(reply));
        return;
    }
    // Kept only for a transfer this side is still sending.
    auto out = outgoing_.find(id);
    if (out == outgoing_.end() || out->second.item.state.isTerminal()) return;
    // One reply is kept per id and a newer one replaces it, so after an acceptance and a verdict
    // in quick succession the verdict remains.
    earlyReplies_.insert_or_assign(id, std::move(reply));
}

void RemoteFileTransferEngine::resolveAllWaiters(const Reply& reply) {
    // The table is emptied first, so waits registered as a consequence of these answers are not
    // touched by the loop.
    for (auto& [id, waiter] : std::exchange(waiters_, {})) waiter.reply->setValue(reply);
}

core::asio::awaitable<RemoteFileTransferEngine::ListResult> RemoteFileTransferEngine::awaitListing(
    core::Uuid requestId) {
    auto result = std::make_shared<core::Promise<ListResult>>();
    listWaiters_.insert_or_assign(requestId, result);
    auto answer = result->get();
    result.reset();
    co_return co_await std::move(answer);
}

// An answer, a failed send, a time-out and a lost link can all end a listing. The first takes the
// entry out, and the later ones find nothing and do nothing.
void RemoteFileTransferEngine::resolveListWaiter(const core::Uuid& requestId, ListResult result) {
    auto waiter = listWaiters_.find(requestId);
    if (waiter == listWaiters_.end()) return;
    auto promise = std::move(waiter->second);
    listWaiters_.erase(waiter);
    promise->setValue(std::move(result));
}

void RemoteFileTransferEngine::failListWaiters(const RemoteFileTransferFailure& code) {
    for (auto& [id, waiter] : std::exchange(listWaiters_, {})) waiter->setValue(ListResult{code});
}

// --- sending

core::asio::awaitable<RemoteFileTransferEngine::SendOutcome> RemoteFileTransferEngine::sendFrame(
    std::weak_ptr<RemoteFileTransferEngine> weak, Frame frame, std::uint64_t epoch) {
    // Repeats for back-pressure alone. Whatever else happens, the frame has either been sent or is
    // given up, and the caller decides what that means for its transfer.
    for (;;) {
        Sender sender;
        core::Clock* clock = nullptr;
        {
            // Checked again in each round, so a frame held back by back-pressure is dropped as
            // soon as the link it was meant for has gone.
            auto engine = weak.lock();
            if (!engine || engine->closed_ || !engine->sender_ || epoch != engine->linkEpoch_)
                co_return SendOutcome::notSent;
            // A copy: the binding may be replaced while this send waits.
            sender = engine->sender_;
            clock = &engine->clock_;
        }
        // co_await is not allowed inside a catch handler, so the exception is carried out of it
        // and the pause happens further down.
        std::exception_ptr error;
        try {
            co_await sender(frame);
            co_return SendOutcome::sent;
        } catch (...) {
            error = std::current_exception();
        }
        if (core::isCancellation(error)) co_return SendOutcome::notSent;  // the caller gave up, not the link
        if (isBackpressure(error)) {
            if (weak.expired()) co_return SendOutcome::notSent;
            bool waited = true;
            try {
                co_await core::Timer(*clock, core::TimeBase::continuous).wait(backpressureRetry);
            } catch (...) {
                waited = false;
            }
            // A caller cancelled during the pause gives up rather than retrying without one.
            if (!waited) co_return SendOutcome::notSent;
            // The same frame goes out again; the sender was given it without a move, so its bytes
            // are still here.
            continue;
        }
        auto engine = weak.lock();
        // The link is taken down only if it is the one this frame was sent on. A late error from a
        // replaced link would otherwise detach its successor.
        if (engine && epoch == engine->linkEpoch_ && engine->sender_) {
            engine->linkEpoch_ = epoch + 1;
            engine->sender_ = nullptr;
            engine->pauseAll();
            engine->changeNotice();
        }
        // The frame is not tried again. The epoch has moved on, and after a reconnect the transfer
        // makes a new offer and continues from the offset the receiver gives.
        co_return SendOutcome::notSent;
    }
}

// Stamps the message with the current epoch, which binds it to this link; replies do not carry
// over to the next one. It reads strand state and so has to be called on the strand.
void RemoteFileTransferEngine::queue(RemoteFileMessage message) { outbox_->send({std::move(message), linkEpoch_}); }

// Parks the unfinished transfers in both directions and leaves those that have ended as they are.
// Digests and partial data are kept, which is what makes a later resumption possible.
void RemoteFileTransferEngine::pauseAll() {
    for (const auto& id : order_) {
        if (auto out = outgoing_.find(id); out != outgoing_.end()) {
            // The run token stays, so the run in progress can still park its record itself.
            if (!out->second.item.state.isTerminal())
                out->second.item.state = RemoteFileTransferState::waitingForConnection();
        } else if (auto in = incoming_.find(id); in != incoming_.end() && !in->second.item.state.isTerminal()) {
            // The partial data stays for the next offer of this id.
            closeHandle(in->second);
            in->second.item.state = RemoteFileTransferState::waitingForConnection();
        }
    }
    // A run waiting for its acceptance or verdict would otherwise sit until its time-out, and the
    // pump with it, even after a new link has come.
    resolveAllWaiters(Reply{Reply::LinkLost{}});
    failListWaiters(RemoteFileTransferFailure::connectionLost());
}

// --- sending files

std::vector<core::Uuid> RemoteFileTransferEngine::sendHere(const std::vector<RemoteFileTransferSource>& sources) {
    // An empty result means that nothing was taken on, because the engine is closed or there were
    // no sources.
    if (closed_) return {};
    std::vector<core::Uuid> ids;
    // Sources beyond the batch limit are left out and get no id, so the caller can tell from the
    // length of the result how many were taken.
    const auto taken = std::min<std::size_t>(sources.size(), RemoteFileTransferLimits::maximumFilesPerBatch);
    for (std::size_t i = 0; i < taken; ++i) {
        const RemoteFileTransferSource& source = sources[i];
        const core::Uuid id = core::Uuid::random();
        // Readable means it opens for reading (without blocking on a FIFO); the size is then that of
        // the opened file, else whatever the entry itself reports.
        bool readable = false;
        std::uint64_t size = 0;
        struct ::stat facts {};
        const int fd = fileSystem_.open(source.url, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
        if (fd >= 0) {
            readable = true;
            // A negative st_size would turn into a huge unsigned number, so only a positive one is
            // used.
            if (fileSystem_.fstat(fd, facts) == 0 && facts.st_size > 0) size = static_cast<std::uint64_t>(facts.st_size);
            fileSystem_.close(fd);
        } else if (fileSystem_.lstat(source.url, facts) == 0 && facts.st_size > 0) {
            size = static_cast<std::uint64_t>(facts.st_size);
        }
        // Without a link the file is still registered; attachHere queues it later.
        RemoteFileTransferState state =
            sender_ ? RemoteFileTransferState::queued() : RemoteFileTransferState::waitingForConnection();
        if (size > RemoteFileTransferLimits::maximumFileBytes)
            state = RemoteFileTransferState::failed(RemoteFileTransferFailure::tooLarge());
        // Tested last, so a source that is both unreadable and too large is reported as notFound.
        if (!readable) state = RemoteFileTransferState::failed(RemoteFileTransferFailure::notFound());
        Outgoing record{RemoteFileTransferItem{id, RemoteFileTransferDirection::outgoing,
                                               RemoteFileNaming::sanitized(source.name, "file"), size, 0, state},
                        source.url, source.removeAfterTransfer};
        // Failed sources are registered too, so that they appear in the list and can be retried or
        // dismissed.
        outgoing_.insert_or_assign(id, std::move(record));
        order_.push_back(id);
        ids.push_back(id);
    }
    changeNotice();
    schedulePump();
    return ids;
}

void RemoteFileTransferEngine::schedulePump() {
    // At most one pump runs, which is why files go out one after another. Without a link nothing
    // starts; attachHere calls this again.
    if (pumping_ || closed_ || !sender_) return;
    // Set here rather than in the coroutine, as a second call could come before the spawned pump
    // has begun to run.
    pumping_ = true;
    pumpTasks_.spawn([weak = weak_from_this()] { return pump(weak); });
}

core::asio::awaitable<void> RemoteFileTransferEngine::pump(std::weak_ptr<RemoteFileTransferEngine> weak) {
    // Searches from the front of order_, so the file registered earliest goes first, including one
    // that was paused and queued again.
    const auto nextQueued = [](const RemoteFileTransferEngine& engine) -> std::optional<core::Uuid> {
        for (const auto& id : engine.order_) {
            auto out = engine.outgoing_.find(id);
            if (out != engine.outgoing_.end() && out->second.item.state.is<RemoteFileTransferState::Queued>()) return id;
        }
        return std::nullopt;
    };
    for (;;) {
        std::optional<core::Uuid> next;
        {
            auto engine = weak.lock();
            if (!engine) co_return;
            if (!engine->closed_ && engine->sender_) next = nextQueued(*engine);
        }
        // Also leaves the loop when the link has gone or the engine is closed, because no next
        // file is looked for then.
        if (!next) break;
        try {
            co_await runOutgoing(weak, *next);
        } catch (...) {
            // Cancelled by close, or the engine went away during a wait: nothing is left to drive.
            if (auto engine = weak.lock()) engine->pumping_ = false;
            co_return;
        }
    }
    auto engine = weak.lock();
    if (!engine) co_return;
    // Calls to schedulePump were turned away while the flag was set, so the queue is looked at
    // once more after clearing it.
    engine->pumping_ = false;
    if (!engine->closed_ && engine->sender_ && nextQueued(*engine)) engine->schedulePump();
}

// Takes one file through digest, offer, acceptance, chunks and verdict. The engine is locked
// between waits and released during them, and after a wait the run checks that link and record are
// still its own before changing anything.
core::asio::awaitable<void> RemoteFileTransferEngine::runOutgoing(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                  core::Uuid id) {
    using Reply = RemoteFileTransferEngine::Reply;
    // Marks the record as belonging to this run. When a cancel or a retry clears the mark, or a
    // later run replaces it, owns() turns false here and the run can no longer alter the record.
    const core::Uuid run = core::Uuid::random();
    std::uint64_t epoch = 0;
    std::filesystem::path source;
    bool needsDigest = false;
    core::FileSystem* fs = nullptr;
    core::asio::any_io_executor blocking;
    {
        auto engine = weak.lock();
        if (!engine) co_return;
        auto found = engine->outgoing_.find(id);
        if (found == engine->outgoing_.end()) co_return;
        Outgoing& record = found->second;
        // Taken before the digest, so a link change during a long hash is noticed before the offer
        // goes out.
        epoch = engine->linkEpoch_;
        record.runToken = run;
        record.item.state = RemoteFileTransferState::preparing();
        // Kept over pauses and retries, so the reported duration counts from the first start.
        if (!record.startedAt) record.startedAt = engine->clock_.continuous();
        engine->changeNotice();
        // A digest from an earlier run is used again, which saves hashing the whole file after
        // each reconnect.
        needsDigest = !record.sha256;
        source = record.source;
        fs = &engine->fileSystem_;
        blocking = engine->blocking_;
    }

    if (needsDigest) {
        // Off the strand: hashing up to 2 GiB must not hold up the engine.
        auto hash = [source, fs]() { return RemoteFilePartials::digest(source, *fs); };
        auto digested = co_await core::blockingCall(blocking, hash);
        auto engine = weak.lock();
        // A cancel during the hash ends the run here, and the result is thrown away.
        if (!engine || !engine->owns(id, run)) co_return;
        if (auto* failure = std::get_if<RemoteFileTransferFailure>(&digested)) {
            engine->failOutgoing(id, *failure, false, run);
            co_return;
        }
        auto& digest = std::get<RemoteFilePartials::Digest>(digested);
        // The limit is tested again on the bytes really read, since the size noted at registration
        // may be missing or out of date.
        if (digest.bytes > RemoteFileTransferLimits::maximumFileBytes) {
            engine->failOutgoing(id, RemoteFileTransferFailure::tooLarge(), false, run);
            co_return;
        }
        Outgoing& record = engine->outgoing_.at(id);
        record.sha256 = digest.sha256;
        // Size and digest come from the same reading of the file, so the offer describes one
        // consistent content.
        record.item.size = digest.bytes;
    }

    std::uint64_t size = 0;
    Frame offer;
    {
        auto engine = weak.lock();
        if (!engine) co_return;
        // The link changed while the file was hashed. The digest is already stored, so the next
        // run goes straight to the offer.
        if (engine->linkEpoch_ != epoch) {
            engine->pause(id, run);
            co_return;
        }
        auto found = engine->outgoing_.find(id);
        if (found == engine->outgoing_.end()) co_return;
        // Clears replies to an earlier offer of this id, which would pass for the answer to the
        // new one. It has to happen before sending: an answer may arrive before awaitReply is
        // called, and erasing later would lose it.
        engine->earlyReplies_.erase(id);
        size = found->second.item.size;
        try {
            offer = RemoteFileFrameCodec::encode(
                {RemoteFileMessage::Offer{id, found->second.item.name, size, found->second.sha256.value_or("")}});
        } catch (...) {
            engine->pause(id, run);
            co_return;
        }
    }
    const SendOutcome offered = co_await sendFrame(weak, std::move(offer), epoch);
    // Emplaced, never assigned: Asio's move assignment of an awaitable drops the frame it held unfreed.
    std::optional<core::asio::awaitable<Reply>> acceptance;
    {
        auto engine = weak.lock();
        if (!engine) co_return;
        if (offered == SendOutcome::notSent) {
            engine->pause(id, run);
            co_return;
        }
        // Registered while the engine is held and awaited below without it, so destroying the
        // engine can end the wait.
        acceptance.emplace(engine->awaitReply(id, engine->acceptTimeout_));
    }
    const Reply answer = co_await std::move(*acceptance);

    std::uint64_t offset = 0;
    {
        auto engine = weak.lock();
        if (!engine) co_return;
        if (const auto* accepted = std::get_if<Reply::Accepted>(&answer.value)) {
            // An offset equal to the size is valid and leaves nothing to send. For a file of 1000
            // bytes, 1000 passes and 1001 is a protocol error.
            if (accepted->offset > size) {
                engine->failOutgoing(id, RemoteFileTransferFailure::protocolError(), true, run);
                co_return;
            }
            if (!engine->owns(id, run)) co_return;
            Outgoing& record = engine->outgoing_.at(id);
            record.item.state = RemoteFileTransferState::transferring();
            // The receiver decides where to resume; the item shows the bytes it already has as
            // transferred.
            record.item.transferred = record.resumedFrom = offset = accepted->offset;
            engine->changeNotice();
        } else if (const auto* done = std::get_if<Reply::Done>(&answer.value)) {
            // A replayed transfer can lead here directly: if acceptance and verdict both arrive
            // before the wait is registered, the stored verdict has replaced the acceptance.
            engine->completeOutgoing(id, done->savedName, run);
            co_return;
        } else if (const auto* rejected = std::get_if<Reply::Rejected>(&answer.value)) {
            engine->failOutgoing(id, rejected->reason, false, run);
            co_return;
        } else if (const auto* failed = std::get_if<Reply::Failed>(&answer.value)) {
            engine->failOutgoing(id, failed->reason, false, run);
            co_return;
        } else if (std::holds_alternative<Reply::Timeout>(answer.value)) {
            // The peer is told, so that it does not go on holding a transfer this side has given
            // up.
            engine->failOutgoing(id, RemoteFileTransferFailure::timeout(), true, run);
            co_return;
        } else if (std::holds_alternative<Reply::LinkLost>(answer.value)) {
            engine->pause(id, run);
            co_return;
        } else {
            co_return;  // cancelled: the canceller has set the state
        }
    }

    // Skipped for an empty file and for one the receiver already has in full. When sendChunks
    // returns false, the record has been dealt with and there is no verdict to wait for.
    if (offset < size && !co_await sendChunks(weak, id, run, epoch, offset)) co_return;
    co_await verifyOutgoing(weak, id, run);
}

// Returns true once the last byte has been handed to the link. On false the transfer has been
// failed or paused here, or has been taken from this run by a cancel or a restart.
core::asio::awaitable<bool> RemoteFileTransferEngine::sendChunks(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                 core::Uuid id, core::Uuid run, std::uint64_t epoch,
                                                                 std::uint64_t offset) {
    using Reply = RemoteFileTransferEngine::Reply;
    core::FileSystem* fs = nullptr;
    std::uint64_t size = 0;
    int fd = -1;
    {
        auto engine = weak.lock();
        if (!engine) co_return false;
        fs = &engine->fileSystem_;
        // at() relies on the caller having confirmed ownership just before, with no suspension in
        // between that could let the record be dismissed.
        const Outgoing& record = engine->outgoing_.at(id);
        size = record.item.size;
        fd = fs->open(record.source, O_RDONLY | O_CLOEXEC, 0);
        // open, like lseek below, gives a negative errno value on failure, hence the change of
        // sign.
        if (fd < 0) {
            engine->failOutgoing(id, RemoteFileSystemBrowser::posixFailure(-fd), true, run);
            co_return false;
        }
        const off_t at = fs->lseek(fd, static_cast<off_t>(offset), SEEK_SET);
        if (at < 0) {
            // The guard that closes the descriptor is set up further down, so this exit has to
            // close it itself.
            fs->close(fd);
            engine->failOutgoing(id, RemoteFileSystemBrowser::posixFailure(static_cast<int>(-at)), true, run);
            co_return false;
        }
    }
    // Every way out closes the source; a close error is of no use.
    struct Closer {
        core::FileSystem* fs;
        int fd;
        // Also runs when the coroutine is destroyed while suspended in a send. It uses the file
        // system pointer rather than the engine, which may be gone by then.
        ~Closer() { fs->close(fd); }
    } closer{fs, fd};

    std::vector<std::uint8_t> piece(static_cast<std::size_t>(RemoteFileTransferLimits::chunkBytes));
    std::uint64_t position = offset;
    while (position < size) {
        // A full chunk, or what is left at the end: with 100 bytes remaining and a larger chunk
        // size, the last piece has 100 bytes.
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - position, static_cast<std::uint64_t>(RemoteFileTransferLimits::chunkBytes)));
        Frame frame;
        {
            auto engine = weak.lock();
            if (!engine || !engine->owns(id, run)) co_return false;
            // No wait is registered while chunks go out, so the peer's messages collect among the
            // early replies. Looking there before each chunk lets a failure on the receiving side
            // stop the sending early.
            if (auto early = engine->earlyReplies_.find(id); early != engine->earlyReplies_.end()) {
                const Reply stored = std::move(early->second);
                engine->earlyReplies_.erase(early);
                if (std::holds_alternative<Reply::Cancelled>(stored.value)) co_return false;
                if (const auto* failed = std::get_if<Reply::Failed>(&stored.value)) {
                    engine->failOutgoing(id, failed->reason, false, run);
                    co_return false;
                }
                // Anything else before the last byte is out of turn and dropped.
            }
            std::size_t got = 0;
            // A read may return less than was asked for, so it is repeated until the piece is
            // full, the file ends or an error occurs.
            while (got < count) {
                const ssize_t read = fs->read(fd, std::span(piece.data() + got, count - got));
                if (read <= 0) break;
                got += static_cast<std::size_t>(read);
            }
            // The file has become shorter than the size that was offered, or could not be read.
            // The receiver expects the full size, so the transfer cannot be completed.
            if (got < count) {
                engine->failOutgoing(id, RemoteFileTransferFailure::ioError(), true, run);
                co_return false;
            }
            try {
                frame = RemoteFileFrameCodec::encodeChunk(id, position, std::span(piece.data(), count));
            } catch (...) {
                engine->failOutgoing(id, RemoteFileTransferFailure::protocolError(), true, run);
                co_return false;
            }
        }
        // The next chunk is read only once this send has returned, back-pressure waits included.
        const SendOutcome sent = co_await sendFrame(weak, std::move(frame), epoch);
        auto engine = weak.lock();
        if (!engine) co_return false;
        // The link has gone or changed. Progress need not be saved here, because the next
        // acceptance names the offset to continue from.
        if (sent == SendOutcome::notSent) {
            engine->pause(id, run);
            co_return false;
        }
        position += count;
        // While the chunk was being sent, the file may have been cancelled or queued for a new
        // run, whose progress must not be overwritten.
        if (!engine->owns(id, run)) co_return false;
        engine->outgoing_.at(id).item.transferred = position;
        engine->progressNotice();
    }
    co_return true;
}

// Waits for the receiver's judgement on the complete file. Having sent the bytes is not success;
// the transfer is done when the receiver confirms it.
core::asio::awaitable<void> RemoteFileTransferEngine::verifyOutgoing(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                     core::Uuid id, core::Uuid run) {
    using Reply = RemoteFileTransferEngine::Reply;
    core::ContinuousPoint deadline;
    {
        auto engine = weak.lock();
        if (!engine || !engine->owns(id, run)) co_return;
        engine->outgoing_.at(id).item.state = RemoteFileTransferState::verifying();
        engine->changeNotice();
        // Fixed once for the whole wait, so repeated acceptances cannot extend it.
        deadline = engine->clock_.continuous() + engine->verifyTimeout_;
    }
    for (;;) {
        std::optional<core::asio::awaitable<Reply>> verdict;  // emplaced: see runOutgoing
        {
            auto engine = weak.lock();
            if (!engine || !engine->owns(id, run)) co_return;
            // A wait that follows a discarded acceptance has only what is left of the time-out.
            const auto left = std::max(core::Duration::zero(), deadline - engine->clock_.continuous());
            verdict.emplace(engine->awaitReply(id, left));
        }
        const Reply answer = co_await std::move(*verdict);
        auto engine = weak.lock();
        if (!engine) co_return;
        if (std::holds_alternative<Reply::Accepted>(answer.value)) {
            // A repeated acceptance is no verdict: keep waiting for one.
            continue;
        }
        if (const auto* done = std::get_if<Reply::Done>(&answer.value)) {
            engine->completeOutgoing(id, done->savedName, run);
        } else if (const auto* rejected = std::get_if<Reply::Rejected>(&answer.value)) {
            engine->failOutgoing(id, rejected->reason, false, run);
        } else if (const auto* failed = std::get_if<Reply::Failed>(&answer.value)) {
            // A later run computes the digest again.
            if (failed->reason == RemoteFileTransferFailure::hashMismatch() && engine->owns(id, run))
                engine->outgoing_.at(id).sha256.reset();
            engine->failOutgoing(id, failed->reason, false, run);
        } else if (std::holds_alternative<Reply::Timeout>(answer.value)) {
            engine->failOutgoing(id, RemoteFileTransferFailure::timeout(), false, run);
        } else if (std::holds_alternative<Reply::LinkLost>(answer.value)) {
            engine->pause(id, run);
        }
        // A cancelled wait matches none of the branches and ends here; whoever cancelled has set
        // the state.
        co_return;
    }
}

// The test a run makes before it changes its record. It fails when the record was dismissed, when
// a cancel was requested, or when the token was cleared or belongs to a newer run.
bool RemoteFileTransferEngine::owns(const core::Uuid& id, const core::Uuid& run) const {
    auto out = outgoing_.find(id);
    return out != outgoing_.end() && out->second.runToken && *out->second.runToken == run &&
           !out->second.cancelRequested;
}

void RemoteFileTransferEngine::completeOutgoing(const core::Uuid& id, const std::string& savedName,
                                                const core::Uuid& run) {
    // A verdict that reaches a run which has lost its record changes nothing.
    if (!owns(id, run)) return;
    Outgoing& record = outgoing_.at(id);
    if (record.item.state.isTerminal()) return;
    record.item.state = RemoteFileTransferState::done();
    record.item.savedName = savedName;
    // Set explicitly, because a verdict may come without any chunk having been sent in this run.
    record.item.transferred = record.item.size;
    // Needs the state to be done already, as that decides whether a temporary source is deleted.
    finishOutgoing(id, "done");
    changeNotice();
}

// Gives the file back for another run. If a new link is already there it is queued and the running
// pump picks it up again; otherwise it waits for attachHere.
void RemoteFileTransferEngine::pause(const core::Uuid& id, const core::Uuid& run) {
    if (!owns(id, run)) return;
    Outgoing& record = outgoing_.at(id);
    if (record.item.state.isTerminal()) return;
    record.item.state = sender_ ? RemoteFileTransferState::queued() : RemoteFileTransferState::waitingForConnection();
    changeNotice();
}

// Without a run the ownership test is skipped. notifyPeer is false where the failure came from the
// peer itself or arose before it was offered anything.
void RemoteFileTransferEngine::failOutgoing(const core::Uuid& id, const RemoteFileTransferFailure& reason,
                                            bool notifyPeer, const std::optional<core::Uuid>& run) {
    if (run && !owns(id, *run)) return;
    auto out = outgoing_.find(id);
    if (out == outgoing_.end() || out->second.item.state.isTerminal()) return;
    out->second.item.state = RemoteFileTransferState::failed(reason);
    if (notifyPeer) queue({RemoteFileMessage::Failed{id, reason}});
    finishOutgoing(id, reason.rawValue);
    changeNotice();
}

// To be called once the final state is set, at the end of a transfer. It clears leftovers and
// reports the outcome; the change notice is left to the caller.
void RemoteFileTransferEngine::finishOutgoing(const core::Uuid& id, const std::string& outcome) {
    auto out = outgoing_.find(id);
    if (out == outgoing_.end()) return;
    Outgoing& record = out->second;
    earlyReplies_.erase(id);
    // After a failure or a cancel the temporary copy stays, because a retry reads it again. It is
    // then removed by dismiss or close.
    if (record.removeAfterTransfer && record.item.state.is<RemoteFileTransferState::Done>())
        fileSystem_.unlink(record.source);
    onDiagnostic_({RemoteFileTransferDirection::outgoing, outcome, record.item.transferred, record.resumedFrom,
                   millisecondsSince(record.startedAt)});
}

void RemoteFileTransferEngine::closeHandle(Incoming& record) {
    if (!record.handle) return;
    fileSystem_.close(*record.handle);  // a failure is of no use here: the descriptor is released anyway
    // Emptied so that a second call does nothing. Closing the same number twice could hit a
    // descriptor that has since been given to another file.
    record.handle.reset();
}

// --- notices

void RemoteFileTransferEngine::changeNotice() {
    // Any notice restarts the interval for progress, as it already carries the current byte
    // counts. The handler is called on the strand with a full snapshot.
    lastProgressNotice_ = clock_.continuous();
    onChange_(currentItems());
}

// Limits how often chunks cause a notice. A skipped one costs nothing, since the next notice has
// the newer count and the end of a transfer is reported without this limit.
void RemoteFileTransferEngine::progressNotice() {
    if (clock_.continuous() - lastProgressNotice_ >= progressNoticeInterval) changeNotice();
}

std::int64_t RemoteFileTransferEngine::millisecondsSince(const std::optional<core::ContinuousPoint>& start) const {
    // A transfer that ended before it began moving data has no start, and its duration is given as
    // zero. Otherwise 1.5 seconds comes out as 1500.
    if (!start) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.continuous() - *start).count();
}

// --- fetch and listing

std::optional<core::Uuid> RemoteFileTransferEngine::fetchHere(const RemoteFileRoot& root,
                                                              const std::vector<std::string>& path, std::uint64_t size) {
    // The root is the host's to judge.
    if (closed_ || role_.isHost() || path.empty() || !RemoteFileNaming::isValidPath(path)) return std::nullopt;
    const core::Uuid id = core::Uuid::random();
    Incoming record{RemoteFileTransferItem{
        id, RemoteFileTransferDirection::incoming, RemoteFileNaming::sanitized(path.back(), "file"), size, 0,
        sender_ ? RemoteFileTransferState::preparing() : RemoteFileTransferState::waitingForConnection()}};
    // Marks the record as requested by this side. openOffer accepts an offer on the controller
    // only for such a record, and attachHere uses the mark to ask again.
    record.fetch = Incoming::Fetch{root, path};
    incoming_.insert_or_assign(id, std::move(record));
    order_.push_back(id);
    changeNotice();
    // Without a link the request is left to attachHere, and no time-out runs in the meantime.
    if (sender_) requestFetch(id, linkEpoch_);
    return id;
}

// Sends the request and starts its time-out. It serves the first request as well as repeats after
// a new link or a retry, and the id stays the same, so partial data can be found again.
void RemoteFileTransferEngine::requestFetch(const core::Uuid& id, std::uint64_t epoch) {
    auto in = incoming_.find(id);
    if (in == incoming_.end() || !in->second.fetch) return;
    Incoming& record = in->second;
    record.item.state = RemoteFileTransferState::preparing();
    // expireFetch compares this with the epoch of the timer, so a timer from an earlier link no
    // longer applies after a repeat.
    record.fetchEpoch = epoch;
    queue({RemoteFileMessage::Fetch{id, record.fetch->root, record.fetch->path}});
    tasks_.spawn([weak = weak_from_this(), clock = &clock_, timeout = fetchTimeout_, id, epoch] {
        return fetchTimer(weak, *clock, timeout, id, epoch);
    });
}

core::asio::awaitable<void> RemoteFileTransferEngine::fetchTimer(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                 core::Clock& clock, core::Duration timeout,
                                                                 core::Uuid id, std::uint64_t epoch) {
    try {
        co_await core::Timer(clock, core::TimeBase::continuous).wait(timeout);
    } catch (...) {
        // A failed sleep counts as elapsed; a cancelled one finds no engine below.
    }
    if (auto engine = weak.lock()) engine->expireFetch(id, epoch);
}

void RemoteFileTransferEngine::expireFetch(const core::Uuid& id, std::uint64_t epoch) {
    // The timer belongs to its link: a new link disarms it, a re-request on the same link does not.
    auto in = incoming_.find(id);
    if (in == incoming_.end() || in->second.fetchEpoch != epoch || linkEpoch_ != epoch ||
        !in->second.item.state.is<RemoteFileTransferState::Preparing>())
        return;
    // A fetch that has moved on from preparing, for example because its data is arriving, does not
    // get here. The host is not told about the expiry.
    failIncoming(id, RemoteFileTransferFailure::timeout(), false);
}

// Sends the request and then stays on as its time-out, so the time counts from the moment the
// frame has gone out.
core::asio::awaitable<void> RemoteFileTransferEngine::listSender(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                 core::Clock& clock, core::Duration timeout,
                                                                 RemoteFileMessage::List request, std::uint64_t epoch) {
    const core::Uuid requestId = request.requestId;
    if (weak.expired()) co_return;
    Frame frame;
    bool encoded = true;
    try {
        frame = RemoteFileFrameCodec::encode({std::move(request)});
    } catch (...) {
        encoded = false;
    }
    SendOutcome outcome = SendOutcome::notSent;
    // A request that could not be encoded is treated like one that was not sent, and its caller
    // gets connectionLost immediately instead of waiting.
    if (encoded) outcome = co_await sendFrame(weak, std::move(frame), epoch);
    if (outcome == SendOutcome::notSent) {
        if (auto engine = weak.lock())
            engine->resolveListWaiter(requestId, ListResult{RemoteFileTransferFailure::connectionLost()});
        co_return;
    }
    try {
        co_await core::Timer(clock, core::TimeBase::continuous).wait(timeout);
    } catch (...) {
        // An interrupted sleep counts as elapsed.
    }
    // Has no effect if the listing was answered during the sleep, as its entry has then left the
    // table.
    if (auto engine = weak.lock()) engine->resolveListWaiter(requestId, ListResult{RemoteFileTransferFailure::timeout()});
}

// Goes directly to the link and not through the outbox, so a slow answer does not hold up queued
// messages, and its order relative to them is not fixed.
core::asio::awaitable<void> RemoteFileTransferEngine::answer(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                             RemoteFileMessage message, std::uint64_t epoch) {
    Frame frame;
    try {
        frame = RemoteFileFrameCodec::encode(message);
    } catch (...) {
        co_return;  // too large for a control frame, say: the peer's wait ends in its time-out
    }
    co_await sendFrame(std::move(weak), std::move(frame), epoch);
}

void RemoteFileTransferEngine::serveList(const core::Uuid& requestId, const RemoteFileRoot& root,
                                         const std::vector<std::string>& path) {
    using M = RemoteFileMessage;
    const auto* host = std::get_if<RemoteFileTransferRole::Host>(&role_.value);
    if (!host || !host->browser) {
        // Answered even though there is nothing to list, so that the peer need not wait for its
        // time-out.
        queue({M::ListFailed{requestId, RemoteFileTransferFailure::unsupported()}});
        return;
    }
    // Off the strand, so the inbox goes on; the answer goes only to the link the request came on.
    tasks_.spawn([weak = weak_from_this(), blocking = blocking_, browser = host->browser, requestId, root, path,
                  epoch = linkEpoch_] { return listServer(weak, blocking, browser, requestId, root, path, epoch); });
}

// Holds the browser by shared_ptr, so the pool can finish its work even if the engine is destroyed
// in the meantime.
core::asio::awaitable<void> RemoteFileTransferEngine::listServer(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                 core::asio::any_io_executor blocking,
                                                                 std::shared_ptr<const RemoteFileBrowsing> browser,
                                                                 core::Uuid requestId, RemoteFileRoot root,
                                                                 std::vector<std::string> path, std::uint64_t epoch) {
    using M = RemoteFileMessage;
    auto browse = [browser, root, path]() -> ListResult {
        // Exceptions are turned into a failure value on the pool, so an error while browsing
        // reaches the peer as a ListFailed.
        try {
            return browser->list(root, path);
        } catch (...) {
            return RemoteFileSystemBrowser::failure(std::current_exception());
        }
    };
    ListResult result = co_await core::blockingCall(blocking, browse);
    if (weak.expired()) co_return;
    M reply = std::holds_alternative<RemoteFileListing>(result)
                  ? M{M::Listing{requestId, std::get<RemoteFileListing>(std::move(result))}}
                  : M{M::ListFailed{requestId, std::get<RemoteFileTransferFailure>(result)}};
    co_await answer(std::move(weak), std::move(reply), epoch);
}

void RemoteFileTransferEngine::serveFetch(const core::Uuid& id, const RemoteFileRoot& root,
                                          const std::vector<std::string>& path) {
    using M = RemoteFileMessage;
    const auto* host = std::get_if<RemoteFileTransferRole::Host>(&role_.value);
    if (!host || !host->browser) {
        queue({M::Reject{id, RemoteFileTransferFailure::unsupported()}});
        return;
    }
    // A known id means that the peer repeats its request, after a new link or a retry on its side.
    // The path is not resolved again.
    if (auto out = outgoing_.find(id); out != outgoing_.end()) {
        Outgoing& record = out->second;
        const auto& state = record.item.state;
        // A file waiting for a connection is not in this list and is queued again below, as are
        // those that have ended.
        if (state.is<RemoteFileTransferState::Queued>() || state.is<RemoteFileTransferState::Preparing>() ||
            state.is<RemoteFileTransferState::Transferring>() || state.is<RemoteFileTransferState::Verifying>())
            return;  // already being served
        // Asked again: the same source, name and digest go out once more.
        record.item.state = RemoteFileTransferState::queued();
        record.item.transferred = 0;
        record.cancelRequested = false;
        // Detaches a run that may still be finishing. It could otherwise write its outcome into
        // the record that has just been queued anew.
        record.runToken.reset();
        earlyReplies_.erase(id);
        changeNotice();
        schedulePump();
        return;
    }
    tasks_.spawn([weak = weak_from_this(), blocking = blocking_, browser = host->browser, id, root, path,
                  epoch = linkEpoch_] { return fetchServer(weak, blocking, browser, id, root, path, epoch); });
}

// Resolves the requested path off the strand and then queues the file like any other. A refusal
// goes to the link the request came on, but a resolved file is queued even if the link has changed
// since.
core::asio::awaitable<void> RemoteFileTransferEngine::fetchServer(std::weak_ptr<RemoteFileTransferEngine> weak,
                                                                  core::asio::any_io_executor blocking,
                                                                  std::shared_ptr<const RemoteFileBrowsing> browser,
                                                                  core::Uuid id, RemoteFileRoot root,
                                                                  std::vector<std::string> path, std::uint64_t epoch) {
    using M = RemoteFileMessage;
    using Resolved = std::variant<std::filesystem::path, RemoteFileTransferFailure>;
    auto resolve = [browser, root, path]() -> Resolved {
        try {
            return browser->resolveFile(root, path);
        } catch (...) {
            return RemoteFileSystemBrowser::failure(std::current_exception());
        }
    };
    Resolved resolved = co_await core::blockingCall(blocking, resolve);
    if (weak.expired()) co_return;
    if (auto* failure = std::get_if<RemoteFileTransferFailure>(&resolved)) {
        M reject{M::Reject{id, *failure}};  // named: g++ 12 destroys a temporary in a co_await twice
        co_await answer(std::move(weak), std::move(reject), epoch);
        co_return;
    }
    auto engine = weak.lock();
    if (!engine) co_return;
    const auto& url = std::get<std::filesystem::path>(resolved);
    // The name shown is the last part of the requested path; for an empty path it is taken from
    // the resolved file.
    engine->enqueueFetched(id, url, path.empty() ? url.filename().string() : path.back());
}

void RemoteFileTransferEngine::enqueueFetched(const core::Uuid& id, const std::filesystem::path& url,
                                              const std::string& name) {
    // The same id may have been asked for twice while its path was being resolved, as a repeat
    // finds no record until this point. The second result is dropped.
    if (closed_ || outgoing_.contains(id)) return;
    // No size or readability test: the run's digest holds the limit.
    std::uint64_t size = 0;
    struct ::stat facts {};
    if (fileSystem_.lstat(url, facts) == 0 && facts.st_size > 0) size = static_cast<std::uint64_t>(facts.st_size);
    // Uses the id chosen by the peer, by which it recognises the offer as the answer to its fetch.
    // The final false keeps the host's file in place after the transfer.
    Outgoing record{RemoteFileTransferItem{id, RemoteFileTransferDirection::outgoing,
                                           RemoteFileNaming::sanitized(name, "file"), size, 0,
                                           sender_ ? RemoteFileTransferState::queued()
                                                   : RemoteFileTransferState::waitingForConnection()},
                    url, false};
    outgoing_.insert_or_assign(id, std::move(record));
    order_.push_back(id);
    changeNotice();
    schedulePump();
}

// --- user actions

void RemoteFileTransferEngine::cancelHere(const core::Uuid& id) {
    using S = RemoteFileTransferState;
    if (auto out = outgoing_.find(id); out != outgoing_.end() && !out->second.item.state.isTerminal()) {
        Outgoing& record = out->second;
        const auto& state = record.item.state;
        // Must be worked out before the state changes, because state refers to the record's own
        // field. A file still queued or waiting is not announced to the peer as cancelled.
        const bool peerKnows = state.is<S::Preparing>() || state.is<S::Transferring>() || state.is<S::Verifying>();
        record.cancelRequested = true;
        // Together with the flag above this takes the record away from the run in progress, which
        // stops at its next ownership check.
        record.runToken.reset();
        record.item.state = S::cancelled();
        if (peerKnows && sender_) queue({RemoteFileMessage::Cancel{id}});
        // Ends a pending wait so that the pump can go on to the next file without sitting out the
        // time-out.
        resolveReply(id, Reply{Reply::Cancelled{}});
        finishOutgoing(id, "cancelled");
        changeNotice();
        return;
    }
    if (auto in = incoming_.find(id); in != incoming_.end() && !in->second.item.state.isTerminal()) {
        Incoming& record = in->second;
        closeHandle(record);
        record.item.state = S::cancelled();
        removePartial(id);
        // Without a link there is nobody to tell, and a message queued now would be dropped with
        // the old epoch anyway.
        if (sender_) queue({RemoteFileMessage::Cancel{id}});
        incomingDiagnostic(record, "cancelled");
    }
    changeNotice();
}

bool RemoteFileTransferEngine::isReadable(const std::filesystem::path& path) {
    // As for send: it opens for reading, without blocking on a FIFO.
    const int fd = fileSystem_.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    // Failure is a negative value here too, so descriptor 0 counts as a valid one.
    if (fd < 0) return false;
    fileSystem_.close(fd);
    return true;
}

void RemoteFileTransferEngine::retryHere(const core::Uuid& id) {
    using S = RemoteFileTransferState;
    if (closed_) return;
    if (auto out = outgoing_.find(id); out != outgoing_.end()) {
        Outgoing& record = out->second;
        const auto& state = record.item.state;
        // Files that are under way, waiting or done are left alone, so a repeated click cannot
        // start a second run.
        if (!state.is<S::Cancelled>() && !state.is<S::Failed>()) return;
        if (!isReadable(record.source)) {
            record.item.state = S::failed(RemoteFileTransferFailure::notFound());
            changeNotice();
            return;
        }
        // Points into the record's state, so it has to be read before the state is replaced below.
        const auto* failed = std::get_if<S::Failed>(&state.value);
        // A mismatch can mean that the file has changed since it was hashed, so the next run
        // computes the digest anew. After other failures the old one is used.
        if (failed && failed->reason == RemoteFileTransferFailure::hashMismatch()) record.sha256.reset();
        record.cancelRequested = false;
        record.runToken.reset();
        record.item.transferred = 0;
        // The id stays the same, so a receiver that kept the partial data, as it does after
        // refusing for lack of room, can resume instead of starting over.
        record.item.state = sender_ ? S::queued() : S::waitingForConnection();
        earlyReplies_.erase(id);
        changeNotice();
        schedulePump();
        return;
    }
    auto in = incoming_.find(id);
    // A pushed file is the peer's to send again.
    if (in == incoming_.end() || !in->second.fetch ||
        !(in->second.item.state.is<S::Cancelled>() || in->second.item.state.is<S::Failed>()))
        return;
    // The counter starts again at zero and takes the resumed offset once the host's new offer has
    // been prepared.
    in->second.item.transferred = 0;
    in->second.item.state = sender_ ? S::preparing() : S::waitingForConnection();
    changeNotice();
    if (sender_) requestFetch(id, linkEpoch_);
}

// Removes ended transfers from the list; one still in progress has to be cancelled first.
void RemoteFileTransferEngine::dismissHere(const core::Uuid& id) {
    if (auto out = outgoing_.find(id); out != outgoing_.end()) {
        if (!out->second.item.state.isTerminal()) return;
        // The record is the last holder of this path, so a temporary copy left by a failure or a
        // cancel has to be deleted now.
        if (out->second.removeAfterTransfer) fileSystem_.unlink(out->second.source);  // an error is of no use
        outgoing_.erase(out);
    } else if (auto in = incoming_.find(id); in != incoming_.end() && in->second.item.state.isTerminal()) {
        incoming_.erase(in);  // its partial data, if any, stays for a later resumption
    } else {
        return;
    }
    // Done after the record is gone. If the id stayed in order_, later passes would keep looking
    // up an entry that does not exist.
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    changeNotice();
}

void RemoteFileTransferEngine::revealHere(const core::Uuid& id) {
    // Revealing goes from the controller to the host, where peerRevealed answers it for the file
    // it received. It needs a finished transfer and a live link, and is otherwise dropped without
    // notice.
    if (role_.isHost()) return;
    auto out = outgoing_.find(id);
    if (out == outgoing_.end() || !out->second.item.state.is<RemoteFileTransferState::Done>() || !sender_) return;
    queue({RemoteFileMessage::Reveal{id}});
}

}  // namespace lumorra::protocol
