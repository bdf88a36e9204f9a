#include "tasks/controller/RemoteFileTaskController.h"

#include "LumorraCore/async/Call.h"
#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using Outcome = RemoteFileTaskEngine::FileOutcome;

Outcome interrupted() { return Outcome{Outcome::Interrupted{}}; }
Outcome failedWith(Failure reason) { return Outcome{Outcome::Failed{std::move(reason)}}; }

struct SourceFacts {
    std::uint64_t size = 0;
    std::int64_t modifiedMs = 0;
};
using SourceCheck = std::variant<SourceFacts, Failure>;

// The facts of a local source file, as an attempt sees them when it starts. Blocking.
SourceCheck checkSource(const std::string& path) {
    struct ::stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return RemoteFileSystemBrowser::posixFailure(errno);
    if (!S_ISREG(facts.st_mode)) return Failure::notFound();
    if (::access(path.c_str(), R_OK) != 0) return Failure::permissionDenied();
    // Milliseconds since 1970, floored also before it.
    const std::int64_t seconds = facts.st_mtim.tv_sec;
    const std::int64_t millis = facts.st_mtim.tv_nsec / 1'000'000;
    return SourceFacts{facts.st_size < 0 ? 0 : static_cast<std::uint64_t>(facts.st_size), seconds * 1000 + millis};
}

}  // namespace

core::asio::awaitable<RemoteFileTaskController::FileOutcome> RemoteFileTaskController::uploadFile(core::Uuid taskID,
                                                                                                  std::size_t index) {
    auto found = taskTable_.find(taskID);
    if (found == taskTable_.end() || index >= found->second.files.size()) co_return interrupted();
    const RemoteFileTask& task = found->second;
    RemoteFileTaskFile file = task.files[index];
    const core::Uuid token = core::Uuid::random();
    link_.claim(file.id, token);
    link_.forgetEarlyReply(file.id);
    const std::uint64_t epoch = link_.epoch();
    const auto conflict = RemoteFileTaskEngine::fileConflict(file, task);
    std::optional<std::string> dest;
    if (!task.destination.path.empty()) dest = task.destination.path;
    const core::Uuid fileID = file.id;
    FileOutcome outcome = co_await uploadSteps(taskID, index, std::move(file), token, epoch, conflict, std::move(dest));
    // Released only while it is still this attempt's.
    link_.release(fileID, token);
    co_return outcome;
}

core::asio::awaitable<RemoteFileTaskController::FileOutcome> RemoteFileTaskController::uploadSteps(
    core::Uuid taskID, std::size_t index, RemoteFileTaskFile file, core::Uuid token, std::uint64_t epoch,
    RemoteFileConflictStrategy conflict, std::optional<std::string> dest) {
    const Run run{file.id, token};
    auto sendPut = [&](const RemoteFilePut& put) -> core::asio::awaitable<bool> {
        Frame frame;
        try {
            frame = RemoteFileFrameCodec::encode(M{M::Put{put}});
        } catch (...) {
            co_return false;
        }
        co_return co_await link_.sendFrame(std::move(frame), epoch, std::nullopt) == SendOutcome::sent;
    };

    if (file.isDirectory) {
        const RemoteFilePut put{file.id, taskID, dest, file.rel, true, 0, file.modifiedMs, conflict};
        const bool sent = co_await sendPut(put);
        if (!sent) co_return interrupted();
        const Reply reply = co_await link_.awaitReply(file.id, link_.configuration().replyTimeout);
        co_return mapVerdict(reply, run);
    }

    auto check = [path = file.sourcePath]() { return checkSource(path); };
    const SourceCheck checked = co_await core::blockingCall(link_.blocking(), std::move(check));
    if (!link_.owns(file.id, token)) co_return interrupted();
    if (const auto* failure = std::get_if<Failure>(&checked)) co_return failedWith(*failure);
    const auto& facts = std::get<SourceFacts>(checked);
    if (facts.size != file.size || facts.modifiedMs != file.modifiedMs) {
        // Bytes already sent belong to another version of the file.
        if (file.transferred != 0) {
            link_.enqueue(M{M::Cancel{file.id}});
            co_return failedWith(Failure::notResumable());
        }
        file.size = facts.size;
        file.modifiedMs = facts.modifiedMs;
        updateFile(taskID, index, [record = file](RemoteFileTaskFile& stored) { stored = record; });
    }

    const RemoteFilePut put{file.id, taskID, dest, file.rel, false, file.size, file.modifiedMs, conflict};
    const bool sent = co_await sendPut(put);
    if (!sent) co_return interrupted();
    const Reply answer = co_await link_.awaitReply(file.id, link_.configuration().replyTimeout);
    const auto* accepted = std::get_if<Reply::Accepted>(&answer.value);
    if (!accepted) co_return mapVerdict(answer, run);
    const std::uint64_t offset = accepted->offset;
    if (offset > file.size) {
        link_.enqueue(M{M::Failed{file.id, Failure::protocolError()}});
        co_return failedWith(Failure::protocolError());
    }
    if (!link_.owns(file.id, token)) co_return interrupted();
    addProgress(taskID, file.id, offset);
    auto progress = [this, taskID, id = file.id](std::uint64_t position) { addProgress(taskID, id, position); };
    const StreamOutcome streamed =
        co_await link_.streamFile(file.id, file.sourcePath, nullptr, file.size, offset, token, epoch, std::move(progress));
    if (std::holds_alternative<StreamOutcome::Sent>(streamed.value)) {
        const Reply verdict = co_await link_.awaitReply(file.id, link_.configuration().stallTimeout);
        co_return mapVerdict(verdict, run);
    }
    if (const auto* peer = std::get_if<StreamOutcome::Peer>(&streamed.value)) co_return mapVerdict(peer->reply, run);
    if (const auto* failed = std::get_if<StreamOutcome::Failed>(&streamed.value)) {
        link_.enqueue(M{M::Failed{file.id, failed->reason}});
        co_return failedWith(failed->reason);
    }
    co_return interrupted();
}

}  // namespace lumorra::protocol
