/*
 * Serves a get: looks the file up, announces it with a Put, waits for the acceptance, streams from
 * the accepted offset and then waits for the verdict. A random run token stored in runs_ under the
 * transfer id marks the current attempt; it is checked again after waits, since a newer get may
 * have replaced it. Waits for the peer's reply hold the engine only weakly, while streaming holds
 * it strongly. activeGets_ is raised before the task is spawned and lowered by a guard in the
 * task's frame.
 */
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"

#include "LumorraCore/async/Call.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include <functional>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Action = RemoteFileHostAuditEvent::Action;
using Outcome = RemoteFileHostAuditEvent::Outcome;
using Failure = RemoteFileTransferFailure;

// A refusal is recorded as denied, other reasons as failed.
Outcome outcomeOf(const Failure& reason) { return reason == Failure::forbidden() ? Outcome::denied : Outcome::failed; }

}  // namespace

// Admits or rejects a get and starts its task. A rejected one is audited and answered at once,
// without touching activeGets_ or runs_.
void RemoteFileTaskEngine::serveGet(const RemoteFileMessage::Get& request) {
    // Sends are capped as receipts are: each holds an open file and a stream.
    if (activeGets_ >= static_cast<std::size_t>(configuration_.maximumConcurrentIncoming)) {
        emitHostAudit(Action::download, Outcome::failed, request.path, std::nullopt, Failure::busy().rawValue,
                      request.task);
        enqueue(M{M::Reject{request.id, Failure::busy()}});
        return;
    }
    // Counted here rather than in the task, so gets that arrive before it first runs already see
    // the place as taken.
    ++activeGets_;
    // A repeated get with the same id overwrites the token, and the older run then fails its owns
    // check and stops.
    const core::Uuid run = core::Uuid::random();
    runs_.insert_or_assign(request.id, run);
    // An answer left from an earlier attempt is no answer to this one.
    earlyReplies_.erase(request.id);
    ops_.spawn([weak = weak_from_this(), fileSystem = fileSystem_, blocking = blocking_, request, run,
                epoch = linkEpoch_] { return runGet(weak, fileSystem, blocking, request, run, epoch); });
}

core::asio::awaitable<void> RemoteFileTaskEngine::runGet(std::weak_ptr<RemoteFileTaskEngine> weak,
                                                         std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                                         core::asio::any_io_executor blocking,
                                                         RemoteFileMessage::Get request, core::Uuid run,
                                                         std::uint64_t epoch) {
    // Gives the get's place back however the run ends.
    struct Slot {
        // Weak, so the guard does not keep the engine alive; if the engine is gone there is no
        // count to correct.
        std::weak_ptr<RemoteFileTaskEngine> weak;
        ~Slot() {
            // The check against zero keeps the count from going below it.
            if (auto engine = weak.lock(); engine && engine->activeGets_ > 0) --engine->activeGets_;
        }
    } slot{weak};
    // Runs on the blocking pool and so captures only the file system and the path, not the engine.
    // A failed lookup becomes a value that streamGet turns into a Reject.
    auto resolve = [fileSystem, path = request.path]() -> GetSource {
        try {
            return GetSource{fileSystem->readableFile(path)};
        } catch (...) {
            return GetSource{RemoteLocalFileSystem::reason(std::current_exception())};
        }
    };
    GetSource source = co_await core::blockingCall(blocking, std::move(resolve));
    if (weak.expired()) co_return;
    // Awaited rather than spawned, so the slot above stays taken until the stream and the wait for
    // its verdict are over.
    co_await streamGet(weak, request.id, request.task, request.path, std::move(source), run, epoch);
}

// Waits for a reply without keeping the engine alive. An empty result means only that the engine
// has gone; other endings come back as a Reply.
core::asio::awaitable<std::optional<RemoteFileTaskEngine::Reply>> RemoteFileTaskEngine::awaitReplyWeakly(
    std::weak_ptr<RemoteFileTaskEngine> weak, core::Uuid id, core::Duration timeout) {
    // Declared outside the block so that the strong reference is released at its closing brace,
    // before the wait begins.
    std::optional<core::asio::awaitable<Reply>> wait;
    {
        auto engine = weak.lock();
        if (!engine) co_return std::nullopt;
        wait.emplace(engine->awaitReply(id, timeout));
    }
    // Parked without the engine: dropping it ends the wait.
    Reply reply = co_await std::move(*wait);
    if (weak.expired()) co_return std::nullopt;
    co_return reply;
}

// Carries one get from the found file to its verdict. The id, task and path are copies, as the
// request may be gone before the coroutine ends.
core::asio::awaitable<void> RemoteFileTaskEngine::streamGet(std::weak_ptr<RemoteFileTaskEngine> weak, core::Uuid id,
                                                            core::Uuid task, std::string requestedPath,
                                                            GetSource source, core::Uuid run, std::uint64_t epoch) {
    // Copied out while the engine is held, because the waits below run without it.
    core::Duration replyTimeout{};
    core::Duration stallTimeout{};
    {
        auto engine = weak.lock();
        if (!engine || !engine->owns(id, run)) co_return;  // a newer get or the link's end took it meanwhile
        replyTimeout = engine->configuration_.replyTimeout;
        stallTimeout = engine->configuration_.stallTimeout;
        if (const auto* failure = std::get_if<Failure>(&source)) {
            // The run is given up before the Reject is queued, so the id is free for another
            // attempt.
            engine->runs_.erase(id);
            engine->emitHostAudit(Action::download, outcomeOf(*failure), requestedPath, std::nullopt,
                                  failure->rawValue, task);
            engine->enqueue(M{M::Reject{id, *failure}});
            co_return;
        }
    }
    const auto& file = std::get<RemoteFileSourceInfo>(source);
    // Only the file name goes to the peer, not the host's directory. A name not valid on the wire
    // is cleaned up, with "file" handed over as the fallback.
    std::string name = file.url.filename().string();
    if (!RemoteFileNaming::isValidWireName(name)) name = RemoteFileNaming::sanitized(name, "file");
    Frame announcement;
    try {
        // Carries the get's own id, by which the controller matches the announcement to its
        // request.
        announcement = RemoteFileFrameCodec::encode(M{M::Put{RemoteFilePut{
            id, task, std::nullopt, {name}, false, file.size, file.modifiedMs, RemoteFileConflictStrategy::keepBoth}}});
    } catch (...) {
        co_return;
    }
    {
        auto engine = weak.lock();
        if (!engine) co_return;
        // A dropped announcement leaves the run to the link's end or to a later get.
        const auto sent = co_await engine->sendFrame(std::move(announcement), epoch, std::nullopt);
        if (sent == SendOutcome::dropped) co_return;
    }

    const auto answer = co_await awaitReplyWeakly(weak, id, replyTimeout);
    if (!answer) co_return;
    // Any other answer, such as a rejection or a cancel, skips the stream and falls through to the
    // release of the run at the end.
    const auto* accepted = std::get_if<Reply::Accepted>(&answer->value);
    bool streamed = false;
    // Ownership is checked anew because the id may have passed to another run during the wait.
    if (auto engine = weak.lock(); engine && accepted && engine->owns(id, run)) {
        const std::string path = file.url.string();
        // The offset lets a transfer resume. For a file of 100 bytes, 100 is allowed and leaves
        // nothing to send, while 101 cannot match this file.
        if (accepted->offset > file.size) {
            engine->runs_.erase(id);
            engine->emitHostAudit(Action::download, Outcome::failed, path, file.size,
                                  Failure::protocolError().rawValue, task);
            engine->enqueue(M{M::Failed{id, Failure::protocolError()}});
            co_return;
        }
        std::function<void(std::uint64_t)> noProgress = [](std::uint64_t) {};
        // Held while the bytes flow: every wait in there ends with the link or the run.
        const auto outcome =
            co_await engine->streamFile(id, file.url, file.file, file.size, accepted->offset, run, epoch,
                                        std::move(noProgress));
        // An outcome that is neither Failed nor Sent is not audited or reported here, and the run
        // is simply released.
        if (const auto* failed = std::get_if<StreamOutcome::Failed>(&outcome.value)) {
            engine->emitHostAudit(Action::download, Outcome::failed, path, file.size, failed->reason.rawValue, task);
            engine->enqueue(M{M::Failed{id, failed->reason}});
        } else if (std::holds_alternative<StreamOutcome::Sent>(outcome.value)) {
            engine->emitHostAudit(Action::download, Outcome::ok, path, file.size, std::nullopt, task);
            streamed = true;
        }
    }
    // Waits outside the block above, so the strong reference held for streaming is already gone.
    if (streamed) {
        // The verdict changes nothing already recorded; the wait only keeps the run until it comes.
        (void)co_await awaitReplyWeakly(weak, id, stallTimeout);
    }
    // Erases only this run's own entry; without the owns check a late finisher would remove the
    // token of a newer get under the same id.
    if (auto engine = weak.lock(); engine && engine->owns(id, run)) engine->runs_.erase(id);
}

}  // namespace lumorra::protocol
