#include "tasks/host/RemoteFileTaskHost.h"

#include "LumorraCore/async/Call.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"

#include <functional>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using Reply = RemoteFileTaskEngine::Reply;
using StreamOutcome = RemoteFileTaskEngine::StreamOutcome;
using SendOutcome = RemoteFileTaskEngine::SendOutcome;
using Outcome = RemoteFileHostAuditEvent::Outcome;

Outcome outcomeOf(const Failure& reason) { return reason == Failure::forbidden() ? Outcome::denied : Outcome::failed; }

}  // namespace

void RemoteFileTaskHost::serveGet(const RemoteFileMessage::Get& request) {
    // Sends are capped as receipts are: each holds an open file and a stream.
    if (activeGets_ >= static_cast<std::size_t>(link_.configuration().maximumConcurrentIncoming)) {
        emitHostAudit(Action::download, Outcome::failed, request.path, std::nullopt, Failure::busy().rawValue,
                      request.task);
        link_.enqueue(M{M::Reject{request.id, Failure::busy()}});
        return;
    }
    ++activeGets_;
    const core::Uuid run = core::Uuid::random();
    link_.claim(request.id, run);
    // An answer left from an earlier attempt is no answer to this one.
    link_.forgetEarlyReply(request.id);
    ops_.spawn([weak = link_.weakOf(this), fileSystem = link_.fileSystem(), blocking = link_.blocking(), request, run,
                epoch = link_.epoch()] { return runGet(weak, fileSystem, blocking, request, run, epoch); });
}

core::asio::awaitable<void> RemoteFileTaskHost::runGet(std::weak_ptr<RemoteFileTaskHost> weak,
                                                       std::shared_ptr<RemoteFileSystemServing> fileSystem,
                                                       core::asio::any_io_executor blocking,
                                                       RemoteFileMessage::Get request, core::Uuid run,
                                                       std::uint64_t epoch) {
    // Gives the get's place back however the run ends.
    struct Slot {
        std::weak_ptr<RemoteFileTaskHost> weak;
        ~Slot() {
            if (auto host = weak.lock(); host && host->activeGets_ > 0) --host->activeGets_;
        }
    } slot{weak};
    auto resolve = [fileSystem, path = request.path]() -> GetSource {
        try {
            return GetSource{fileSystem->readableFile(path)};
        } catch (...) {
            return GetSource{RemoteLocalFileSystem::reason(std::current_exception())};
        }
    };
    GetSource source = co_await core::blockingCall(blocking, std::move(resolve));
    if (weak.expired()) co_return;
    co_await streamGet(weak, request.id, request.task, request.path, std::move(source), run, epoch);
}

core::asio::awaitable<void> RemoteFileTaskHost::streamGet(std::weak_ptr<RemoteFileTaskHost> weak, core::Uuid id,
                                                          core::Uuid task, std::string requestedPath,
                                                          GetSource source, core::Uuid run, std::uint64_t epoch) {
    core::Duration replyTimeout{};
    core::Duration stallTimeout{};
    std::weak_ptr<RemoteFileTaskLink> link;
    {
        auto host = weak.lock();
        if (!host || !host->link_.owns(id, run)) co_return;  // a newer get or the link's end took it meanwhile
        replyTimeout = host->link_.configuration().replyTimeout;
        stallTimeout = host->link_.configuration().stallTimeout;
        link = host->link_.weakOf(&host->link_);
        if (const auto* failure = std::get_if<Failure>(&source)) {
            host->link_.release(id);
            host->emitHostAudit(Action::download, outcomeOf(*failure), requestedPath, std::nullopt, failure->rawValue,
                                task);
            host->link_.enqueue(M{M::Reject{id, *failure}});
            co_return;
        }
    }
    const auto& file = std::get<RemoteFileSourceInfo>(source);
    std::string name = file.url.filename().string();
    if (!RemoteFileNaming::isValidWireName(name)) name = RemoteFileNaming::sanitized(name, "file");
    RemoteFileTaskEngine::Frame announcement;
    try {
        announcement = RemoteFileFrameCodec::encode(M{M::Put{RemoteFilePut{
            id, task, std::nullopt, {name}, false, file.size, file.modifiedMs, RemoteFileConflictStrategy::keepBoth}}});
    } catch (...) {
        co_return;
    }
    {
        auto host = weak.lock();
        if (!host) co_return;
        // A dropped announcement leaves the run to the link's end or to a later get.
        const auto sent = co_await host->link_.sendFrame(std::move(announcement), epoch, std::nullopt);
        if (sent == SendOutcome::dropped) co_return;
    }

    const auto answer = co_await RemoteFileTaskLink::awaitReplyWeakly(link, id, replyTimeout);
    if (!answer) co_return;
    const auto* accepted = std::get_if<Reply::Accepted>(&answer->value);
    bool streamed = false;
    if (auto host = weak.lock(); host && accepted && host->link_.owns(id, run)) {
        const std::string path = file.url.string();
        if (accepted->offset > file.size) {
            host->link_.release(id);
            host->emitHostAudit(Action::download, Outcome::failed, path, file.size, Failure::protocolError().rawValue,
                                task);
            host->link_.enqueue(M{M::Failed{id, Failure::protocolError()}});
            co_return;
        }
        std::function<void(std::uint64_t)> noProgress = [](std::uint64_t) {};
        // Held while the bytes flow: every wait in there ends with the link or the run.
        const auto outcome = co_await host->link_.streamFile(id, file.url, file.file, file.size, accepted->offset, run,
                                                             epoch, std::move(noProgress));
        if (const auto* failed = std::get_if<StreamOutcome::Failed>(&outcome.value)) {
            host->emitHostAudit(Action::download, Outcome::failed, path, file.size, failed->reason.rawValue, task);
            host->link_.enqueue(M{M::Failed{id, failed->reason}});
        } else if (std::holds_alternative<StreamOutcome::Sent>(outcome.value)) {
            host->emitHostAudit(Action::download, Outcome::ok, path, file.size, std::nullopt, task);
            streamed = true;
        }
    }
    if (streamed) {
        // The verdict changes nothing already recorded; the wait only keeps the run until it comes.
        (void)co_await RemoteFileTaskLink::awaitReplyWeakly(link, id, stallTimeout);
    }
    if (auto host = weak.lock()) host->link_.release(id, run);
}

}  // namespace lumorra::protocol
