/*
 * Fetches one entry of a download task, either by making a folder locally or by asking the host
 * for a file and taking in its bytes. downloadFile copies what it needs from the task table,
 * claims the file under a fresh token and hands over to downloadSteps, which goes through request,
 * announcement, preparation, acceptance and the wait for a verdict in that order. A pause or
 * cancel can take the file away during a suspension, so ownership is checked again before new work
 * starts. The result comes back as an outcome; the task's state is not set here.
 */
#include "tasks/controller/RemoteFileTaskController.h"

#include "LumorraRemoteProtocol/files/RemoteFileFrameCodec.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using Outcome = RemoteFileTaskEngine::FileOutcome;
using Prepared = RemoteFileTaskEngine::PrepareOutcome;

Outcome interrupted() { return Outcome{Outcome::Interrupted{}}; }
Outcome failedWith(Failure reason) { return Outcome{Outcome::Failed{std::move(reason)}}; }

}  // namespace

core::asio::awaitable<RemoteFileTaskController::FileOutcome> RemoteFileTaskController::downloadFile(core::Uuid taskID,
                                                                                                    std::size_t index) {
    auto found = taskTable_.find(taskID);
    if (found == taskTable_.end() || index >= found->second.files.size()) co_return interrupted();
    // Copied, not referenced, since the task may be changed or removed from the table while this
    // coroutine is suspended.
    const RemoteFileTaskFile file = found->second.files[index];
    const auto conflict = RemoteFileTaskEngine::fileConflict(file, found->second);
    const std::optional<std::string> dest = found->second.destination.path;

    if (file.isDirectory) {
        // A folder is made here; the host is not asked.
        const RemoteFilePut put{file.id, taskID, dest, file.rel, true, 0, file.modifiedMs, conflict};
        PrepareOutcome prepared = co_await receipts_.prepare(put, taskID);
        // Acceptance means that bytes are still to come, which a folder does not have, so the
        // entry is closed and the attempt fails.
        if (auto* accepted = std::get_if<Prepared::Accepted>(&prepared.value)) {
            receipts_.close(accepted->entry);
            co_return failedWith(Failure::protocolError());
        }
        if (auto* done = std::get_if<Prepared::Done>(&prepared.value)) co_return Outcome{Outcome::Done{done->savedName}};
        if (auto* rejected = std::get_if<Prepared::Rejected>(&prepared.value)) co_return failedWith(rejected->reason);
        co_return Outcome{Outcome::Skipped{}};
    }

    // The token tells this attempt from a later one for the same file id. The epoch is read before
    // anything is sent, so that the request and the later answers stay tied to the link the
    // attempt began on.
    const core::Uuid token = core::Uuid::random();
    link_.claim(file.id, token);
    link_.forgetEarlyReply(file.id);
    const std::uint64_t epoch = link_.epoch();
    FileOutcome outcome = co_await downloadSteps(taskID, index, file, token, epoch, conflict, dest);
    // Released only while it is still this attempt's.
    link_.release(file.id, token);
    co_return outcome;
}

core::asio::awaitable<RemoteFileTaskController::FileOutcome> RemoteFileTaskController::downloadSteps(
    core::Uuid taskID, std::size_t index, RemoteFileTaskFile file, core::Uuid token, std::uint64_t epoch,
    RemoteFileConflictStrategy conflict, std::optional<std::string> dest) {
    const Run run{file.id, token};
    Frame request;
    try {
        request = RemoteFileFrameCodec::encode(M{M::Get{file.id, taskID, file.sourcePath}});
    } catch (...) {
        co_return interrupted();
    }
    if (co_await link_.sendFrame(std::move(request), epoch, std::nullopt) != SendOutcome::sent) co_return interrupted();

    const Reply answer = co_await link_.awaitReply(file.id, link_.configuration().replyTimeout);
    const auto* announced = std::get_if<Reply::Put>(&answer.value);
    if (!announced) co_return mapVerdict(answer, run);
    // The file may have been paused or cancelled while the reply was on its way, and then this
    // attempt must not touch the partial data or the task's numbers.
    if (!link_.owns(file.id, token)) co_return interrupted();
    const RemoteFilePut hostPut = announced->put;
    if (hostPut.size != file.size || hostPut.modifiedMs != file.modifiedMs) {
        // Bytes already received belong to another version of the file.
        if (file.transferred != 0) {
            link_.enqueue(M{M::Cancel{file.id}});
            receipts_.removePartial(file.id);
            co_return failedWith(Failure::notResumable());
        }
        // With nothing received yet the host's figures replace the listed ones: a file listed with
        // 100 bytes and announced with 120 goes on as 120, and updateFile recounts the task's
        // totals.
        file.size = hostPut.size;
        file.modifiedMs = hostPut.modifiedMs;
        updateFile(taskID, index, [size = file.size, modifiedMs = file.modifiedMs](RemoteFileTaskFile& stored) {
            stored.size = size;
            stored.modifiedMs = modifiedMs;
        });
    }

    const RemoteFilePut put{file.id, taskID, dest, file.rel, false, file.size, file.modifiedMs, conflict};
    // Asked before the preparation gets to run, so it tells whether partial data was there
    // beforehand; only then is the file id handed to the keepalive.
    const bool resuming = RemoteFileTaskEngine::hasPartialMeta(file.id, link_.partials(), link_.files());
    std::optional<PrepareOutcome> prepared;
    // An awaitable can be moved but not copied, while std::function needs a copyable callable, so
    // the lambda holds it through a shared pointer.
    auto preparation = std::make_shared<core::asio::awaitable<PrepareOutcome>>(receipts_.prepare(put, taskID));
    auto body = [&prepared, preparation]() -> core::asio::awaitable<void> {
        prepared.emplace(co_await std::move(*preparation));
    };
    std::function<core::asio::awaitable<void>()> work = std::move(body);
    auto held = link_.withHashingKeepalive(resuming ? std::optional<core::Uuid>(file.id) : std::nullopt, epoch,
                                     std::move(work));
    co_await std::move(held);
    // Still empty when the work was never run to its end, so there is no result to answer the host
    // with.
    if (!prepared) co_return interrupted();
    if (!link_.owns(file.id, token) || link_.epoch() != epoch) {
        // The partial file stays for a later attempt.
        if (auto* accepted = std::get_if<Prepared::Accepted>(&prepared->value)) receipts_.close(accepted->entry);
        co_return interrupted();
    }

    // Every answer belongs to this attempt's link only.
    auto answerHost = [this, epoch](M message) { link_.enqueueUnder(std::move(message), epoch); };
    if (auto* rejected = std::get_if<Prepared::Rejected>(&prepared->value)) {
        answerHost(M{M::Reject{file.id, rejected->reason}});
        co_return failedWith(rejected->reason);
    }
    if (std::holds_alternative<Prepared::Skipped>(prepared->value)) {
        answerHost(M{M::Skipped{file.id}});
        co_return Outcome{Outcome::Skipped{}};
    }
    if (auto* done = std::get_if<Prepared::Done>(&prepared->value)) {
        answerHost(M{M::Done{file.id, done->savedName}});
        co_return Outcome{Outcome::Done{done->savedName}};
    }
    auto& accepted = std::get<Prepared::Accepted>(prepared->value);
    // Read before the entry is moved away. The receipt is registered before Accept is queued, so
    // it is in place when the host hears of it. With 4096 bytes already held, the file's progress
    // is set to 4096 and Accept carries the same offset.
    const std::uint64_t offset = accepted.entry.expected;
    receipts_.accept(std::move(accepted.entry));
    addProgress(taskID, file.id, offset);
    answerHost(M{M::Accept{file.id, offset}});

    // The stall watch: a period ends the receipt only when not one chunk (or host keep-alive) came in it.
    core::ContinuousPoint baseline = receipts_.lastProgress(file.id).value_or(link_.clock().continuous());
    Reply verdict{Reply::Timeout{}};
    // With a timeout of 30 s and the last chunk at 5 s, the wait ending at 30 s sees progress and
    // goes round again, and the one ending at 60 s finds the baseline unchanged and stops. A
    // silent host is thus noticed between one and two periods after its last sign.
    for (;;) {
        verdict = co_await link_.awaitReply(file.id, link_.configuration().stallTimeout);
        if (!std::holds_alternative<Reply::Timeout>(verdict.value)) break;
        const auto progress = receipts_.lastProgress(file.id);
        if (!progress || *progress == baseline || !link_.owns(file.id, token)) break;
        baseline = *progress;
    }
    // If drop finds no receipt, something else has already ended it and no Pause is sent.
    if (std::holds_alternative<Reply::Timeout>(verdict.value) && receipts_.drop(file.id)) {
        // The host stops sending; the partial file stays for a resume.
        link_.enqueue(M{M::Pause{file.id}});
    }
    co_return mapVerdict(verdict, run);
}

}  // namespace lumorra::protocol
