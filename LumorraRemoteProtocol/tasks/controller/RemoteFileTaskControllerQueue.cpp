/*
 * Holds the task list and the operations a caller has on it. A task lives in taskTable_, its place
 * in order_, and its samples and file positions in meters_ and fileIndexes_; add and remove keep
 * these in step. The operations change the state first, then stop the current file if need be,
 * publish with notify and, where a task may now start, call schedule. The totals of a task derive
 * from its files: recount adds up all of them, and recountFile swaps a single file's share.
 */
#include "tasks/controller/RemoteFileTaskController.h"

#include "LumorraRemoteProtocol/files/RemoteFilePath.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace lumorra::protocol {

namespace {

using M = RemoteFileMessage;
using Failure = RemoteFileTransferFailure;
using State = RemoteFileTaskState;

// Counted in bytes, not characters, as the check in download uses the string's size.
constexpr std::size_t kMaximumRemotePathBytes = 4096;
// Used for uploads when the other side does not let a destination be chosen; the directory in the
// request is then ignored.
constexpr const char* kLegacyDestination = "/downloads/Lumorra";

// A local path in its plain form: "." and ".." folded, no trailing "/" but for the root.
std::string standardized(const std::string& path) {
    // Works on the text alone, without looking at the disk: "/a/b/../c/" becomes "/a/c/" and then
    // "/a/c". The root keeps its slash because of the length check.
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

using RemoteFilePath::lastComponent;

// Waiting, scanning and transferring: what pause applies to.
bool isUnderWay(const State& state) { return !state.isTerminal() && !std::holds_alternative<State::Paused>(state.value); }

RemoteFileTaskDate dateOf(core::WallPoint at) {
    return RemoteFileTaskDate::fromUnixSeconds(std::chrono::duration<double>(at.time_since_epoch()).count());
}

// What a saved task looks like: unfinished ones paused, no speed and no estimate.
RemoteFileTask forStorage(RemoteFileTask task) {
    if (!task.state.isTerminal()) task.state = State::paused();
    task.bytesPerSecond = 0;
    task.etaSeconds.reset();
    return task;
}

// Makes a task that is either waiting or, when a reason is given, failed from the start, so a
// refused request still shows up in the list with its cause. A folder begins with zero bytes and
// files, whatever size was passed, since its contents are not known yet.
RemoteFileTask newTask(RemoteFileTaskDirection direction, std::string name, bool isDirectory,
                       RemoteFileLocation source, RemoteFileLocation destination, RemoteFileConflictStrategy conflict,
                       const std::optional<Failure>& reason, std::uint64_t size, core::WallPoint now) {
    RemoteFileTask task;
    task.id = core::Uuid::random();
    task.direction = direction;
    task.name = std::move(name);
    task.isDirectory = isDirectory;
    task.source = std::move(source);
    task.destination = std::move(destination);
    task.conflict = conflict;
    task.state = reason ? State::failed(*reason) : State::waiting();
    task.totalBytes = isDirectory ? 0 : size;
    task.fileCount = isDirectory ? 0 : 1;
    task.failedFileCount = reason ? 1 : 0;
    task.createdAt = dateOf(now);
    return task;
}

}  // namespace

// --- the caller's operations (on the strand, never suspending)

std::vector<RemoteFileTask> RemoteFileTaskController::tasks() const {
    std::vector<RemoteFileTask> out;
    out.reserve(order_.size());
    for (const auto& id : order_) {
        if (auto found = taskTable_.find(id); found != taskTable_.end()) out.push_back(found->second);
    }
    return out;
}

// Counts files of finished tasks only; those a failed or cancelled task had completed are left
// out.
std::int64_t RemoteFileTaskController::completedFileCount() const {
    std::int64_t count = 0;
    for (const auto& id : order_) {
        auto found = taskTable_.find(id);
        if (found != taskTable_.end() && std::holds_alternative<State::Done>(found->second.state.value))
            count += found->second.doneFileCount;
    }
    return count;
}

// The bulk forms work through a copy of the order, so tasks removed on the way are skipped.
void RemoteFileTaskController::pauseAll() {
    if (!capabilities_.canPause) return;
    for (const auto& id : std::vector<core::Uuid>(order_)) pause(id);
}

// Failed tasks start over through retry and paused ones go on through resume; tasks in other
// states are left as they are.
void RemoteFileTaskController::startAll() {
    for (const auto& id : std::vector<core::Uuid>(order_)) {
        auto found = taskTable_.find(id);
        if (found == taskTable_.end()) continue;
        if (std::holds_alternative<State::Failed>(found->second.state.value)) {
            retry(id);
        } else if (std::holds_alternative<State::Paused>(found->second.state.value)) {
            resume(id);
        }
    }
}

void RemoteFileTaskController::cancelAll() {
    for (const auto& id : std::vector<core::Uuid>(order_)) cancel(id);
}

void RemoteFileTaskController::clearFinished() {
    // remove ignores tasks that have not ended, so no check is needed here.
    for (const auto& id : std::vector<core::Uuid>(order_)) remove(id);
}

RemoteFileTaskSnapshot RemoteFileTaskController::snapshot() const {
    std::vector<RemoteFileTask> saved;
    for (auto& task : tasks()) saved.push_back(forStorage(std::move(task)));
    return RemoteFileTaskSnapshot(std::move(saved));
}

// The id must not be in the list yet: the table would replace the old task, but the order would
// hold the id twice.
void RemoteFileTaskController::add(RemoteFileTask task) {
    const core::Uuid id = task.id;
    taskTable_.insert_or_assign(id, std::move(task));
    order_.push_back(id);
}

// Returns one id per request, in the same order, including those whose task failed at once. On a
// closed link nothing is added and the list is empty.
std::vector<core::Uuid> RemoteFileTaskController::upload(const std::vector<RemoteFileUploadRequest>& requests) {
    if (link_.isClosed()) return {};
    std::vector<core::Uuid> ids;
    for (const auto& request : requests) {
        // The trailing slash has to go before lstat, which would otherwise follow a link to a
        // folder instead of seeing the link.
        const std::string url = standardized(request.localURL.path);
        // A link is named and addressed by itself; its kind and size are those of what it points to.
        std::string target = url;
        struct ::stat link {};
        if (::lstat(url.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // A link that leads nowhere sets the error and keeps its own path as target; stat then
            // fails on it and the task gets notFound.
            std::error_code error;
            auto resolved = std::filesystem::canonical(url, error);
            if (!error) target = standardized(resolved.string());
        }
        std::optional<Failure> reason;
        bool isDirectory = false;
        std::uint64_t size = 0;
        struct ::stat facts {};
        if (::stat(target.c_str(), &facts) != 0) {
            reason = Failure::notFound();
        } else {
            isDirectory = S_ISDIR(facts.st_mode);
            size = facts.st_size < 0 ? 0 : static_cast<std::uint64_t>(facts.st_size);
        }
        // A later check overwrites the reason of an earlier one, so a file that is too large and
        // has no destination is reported as forbidden.
        if (isDirectory && !capabilities_.canSendFolders) reason = Failure::unsupported();
        if (!isDirectory && capabilities_.maxFileBytes && size > *capabilities_.maxFileBytes)
            reason = Failure::tooLarge();
        std::string destination = kLegacyDestination;
        if (capabilities_.canChooseDestination) {
            destination = request.remoteDirectory;
            // An empty directory is accepted only when the request asks for the receiver's
            // default.
            if (destination.empty() && !request.usesReceiverDefault) reason = Failure::forbidden();
        }
        auto task = newTask(RemoteFileTaskDirection::upload, lastComponent(url), isDirectory,
                            RemoteFileLocation{RemoteFileSide::local, url},
                            RemoteFileLocation{RemoteFileSide::remote, std::move(destination)}, request.conflict,
                            reason, size, link_.clock().wall());
        ids.push_back(task.id);
        add(std::move(task));
    }
    // One notice and one scheduling pass cover the whole batch.
    notify();
    schedule();
    return ids;
}

std::vector<core::Uuid> RemoteFileTaskController::download(const std::vector<RemoteFileDownloadRequest>& requests) {
    if (link_.isClosed()) return {};
    std::vector<core::Uuid> ids;
    for (const auto& request : requests) {
        std::optional<Failure> reason;
        if (request.isDirectory && !capabilities_.canSendFolders) reason = Failure::unsupported();
        const auto& path = request.remotePath;
        // The path must be absolute, at most 4096 bytes long and without a NUL byte. This comes
        // after the folder check, so a bad path wins over unsupported.
        if (path.empty() || path.front() != '/' || path.size() > kMaximumRemotePathBytes ||
            path.find('\0') != std::string::npos)
            reason = Failure::forbidden();
        const std::string name = lastComponent(path);
        auto task = newTask(RemoteFileTaskDirection::download, name, request.isDirectory,
                            RemoteFileLocation{RemoteFileSide::remote, path},
                            RemoteFileLocation{RemoteFileSide::local, standardized(request.localDirectory.path)},
                            request.conflict, reason, request.size, link_.clock().wall());
        // A single file is its own complete file list and can be entered right away. A folder's
        // list is not known yet, and version-1 tasks are tracked by a transfer id instead.
        if (!speaksVersionOne() && !request.isDirectory) {
            RemoteFileTaskFile file;
            file.id = core::Uuid::random();
            file.rel = {name};
            file.sourcePath = path;
            file.size = request.size;
            file.modifiedMs = request.modifiedMs;
            task.files.push_back(std::move(file));
        }
        ids.push_back(task.id);
        add(std::move(task));
    }
    notify();
    schedule();
    return ids;
}

void RemoteFileTaskController::pause(const core::Uuid& id) {
    if (!capabilities_.canPause) return;
    auto found = taskTable_.find(id);
    if (found == taskTable_.end() || !isUnderWay(found->second.state)) return;
    // Set before the file is interrupted, so that a coroutine woken by the Paused reply finds the
    // task already paused. The partial data is kept for resume.
    found->second.state = State::paused();
    interruptCurrentFile(
        found->second, [](const core::Uuid& file) { return M{M::Pause{file}}; }, Reply{Reply::Paused{}}, false);
    // Old samples would count the time spent paused as transfer time and give far too low a speed
    // after resuming.
    if (auto meter = meters_.find(id); meter != meters_.end()) meter->second.samples.clear();
    notify();
}

void RemoteFileTaskController::resume(const core::Uuid& id) {
    auto found = taskTable_.find(id);
    if (found == taskTable_.end() || !std::holds_alternative<State::Paused>(found->second.state.value)) return;
    found->second.state = State::waiting();
    notify();
    schedule();
}

void RemoteFileTaskController::cancel(const core::Uuid& id) {
    auto found = taskTable_.find(id);
    if (found == taskTable_.end() || found->second.state.isTerminal()) return;
    RemoteFileTask& task = found->second;
    task.state = State::cancelled();
    task.bytesPerSecond = 0;
    task.etaSeconds.reset();
    // A version-1 task without a transfer id takes the other branch; if its transfer is just being
    // started, runLegacyTask sees the final state and ends it.
    if (speaksVersionOne() && task.legacyTransferID) {
        // The version-1 engine tells its peer itself; nothing of ours is sent.
        if (link_.legacy()) {
            legacyCalls_.spawn([legacy = link_.legacy(), transfer = *task.legacyTransferID] {
                return legacyCancel(legacy, transfer);
            });
        }
    } else {
        // Unlike pause, this gives up the partial data and tells the peer even if no transfer of
        // the file was active.
        interruptCurrentFile(
            task, [](const core::Uuid& file) { return M{M::Cancel{file}}; }, Reply{Reply::Cancelled{}}, true);
    }
    notify();
    schedule();
}

core::asio::awaitable<void> RemoteFileTaskController::legacyCancel(std::shared_ptr<RemoteFileTaskLegacyEngine> legacy,
                                                                   core::Uuid transfer) {
    co_await legacy->cancel(transfer);
}

// Puts just the failed files back to pending, from byte 0 and without their partial data; files
// already done keep their state and are not reset.
void RemoteFileTaskController::retry(const core::Uuid& id) {
    auto found = taskTable_.find(id);
    if (found == taskTable_.end() || !std::holds_alternative<State::Failed>(found->second.state.value)) return;
    RemoteFileTask& task = found->second;
    for (auto& file : task.files) {
        if (!std::holds_alternative<RemoteFileTaskFileState::Failed>(file.state.value)) continue;
        file.state = RemoteFileTaskFileState::pending();
        file.transferred = 0;
        receipts_.removePartial(file.id);
    }
    // The id names the failed attempt's transfer, and a later cancel must not act on that one.
    task.legacyTransferID.reset();
    task.state = State::waiting();
    // recount returns early for a task without files, so the failure count has to be cleared by
    // hand.
    if (task.files.empty()) task.failedFileCount = 0;
    RemoteFileTaskEngine::recount(task);
    notify();
    schedule();
}

// Drops a task that has ended from all four containers; others are left alone. The id is read
// after the task is erased and while order_ is being compacted, so it must not refer into either
// of them. The bulk calls pass one from their own copy.
void RemoteFileTaskController::remove(const core::Uuid& id) {
    auto found = taskTable_.find(id);
    if (found == taskTable_.end() || !found->second.state.isTerminal()) return;
    taskTable_.erase(found);
    meters_.erase(id);
    fileIndexes_.erase(id);
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    notify();
}

// Adds saved tasks without touching those already present: for an id in both, the current task
// wins. Unfinished ones come back paused, so nothing is scheduled. Transfer ids are cleared
// because they belong to an engine of an earlier session.
void RemoteFileTaskController::restore(const RemoteFileTaskSnapshot& snapshot) {
    for (const auto& saved : snapshot.tasks) {
        if (taskTable_.count(saved.id) != 0) continue;
        RemoteFileTask task = forStorage(saved);
        task.legacyTransferID.reset();
        add(std::move(task));
    }
    notify();
}

// Stops the file a task is working on, if there is one. The peer is told when the file was driven
// by the link, was being received, or is to be discarded, and only while a link is attached.
void RemoteFileTaskController::interruptCurrentFile(const RemoteFileTask& task, const FileMessage& message,
                                                    const Reply& reply, bool discardPartial) {
    if (!task.currentFileID) return;
    const core::Uuid file = *task.currentFileID;
    // Asked before release, which gives up the claim this answer depends on.
    bool notifyPeer = link_.drives(file);
    link_.release(file);
    const bool received = receipts_.drop(file);
    notifyPeer = notifyPeer || discardPartial || received;
    // An upload's partial data lives on the host.
    if (discardPartial && task.direction == RemoteFileTaskDirection::download) receipts_.removePartial(file);
    if (link_.attached() && notifyPeer) link_.enqueue(message(file));
    // Comes last, so that a coroutine waiting for the reply wakes to find the claim and the
    // receipt gone and does not carry on with the file.
    link_.resolveReply(file, reply);
}

// Works out what one file adds to its task's totals. A folder adds nothing but a possible failure.
// A done file counts in full, and other counts are capped at the size: 130 bytes of a 100-byte
// file give 100 and set clamped.
RemoteFileTaskController::FileShare RemoteFileTaskController::FileShare::of(const RemoteFileTaskFile& file) {
    FileShare share;
    if (std::holds_alternative<RemoteFileTaskFileState::Failed>(file.state.value)) share.failed = 1;  // folders too
    if (file.isDirectory) return share;
    const bool isDone = std::holds_alternative<RemoteFileTaskFileState::Done>(file.state.value);
    share.files = 1;
    share.bytes = file.size;
    share.transferred = isDone ? file.size : std::min(file.size, file.transferred);
    share.clamped = !isDone && file.transferred > file.size;
    share.done = isDone ? 1 : 0;
    share.skipped = std::holds_alternative<RemoteFileTaskFileState::Skipped>(file.state.value) ? 1 : 0;
    return share;
}

void RemoteFileTaskEngine::recount(RemoteFileTask& task) {
    using FileShare = RemoteFileTaskController::FileShare;
    // Without a file list the totals come from elsewhere, such as the requested size or the
    // version-1 engine, and adding up nothing would wipe them.
    if (task.files.empty()) return;
    FileShare sum;
    for (const auto& file : task.files) {
        const FileShare share = FileShare::of(file);
        sum.files += share.files;
        sum.done += share.done;
        sum.skipped += share.skipped;
        sum.failed += share.failed;
        sum.bytes += share.bytes;
        sum.transferred += share.transferred;
    }
    task.fileCount = sum.files;
    task.totalBytes = sum.bytes;
    task.transferredBytes = sum.transferred;
    task.doneFileCount = sum.done;
    task.skippedFileCount = sum.skipped;
    task.failedFileCount = sum.failed;
}

// Updates the totals for one changed file without going through the whole list. The share must
// have been taken before the change. If the task holds 1000 bytes and the file grows from 100 to
// 120, the total becomes 1000 - 100 + 120 = 1020.
void RemoteFileTaskController::recountFile(RemoteFileTask& task, const FileShare& before, std::size_t index) {
    if (index >= task.files.size()) return;
    // Progress counts a file's bytes unclamped; a share the totals do not hold means they drifted.
    if (before.clamped || task.fileCount < before.files || task.doneFileCount < before.done ||
        task.skippedFileCount < before.skipped || task.failedFileCount < before.failed ||
        task.totalBytes < before.bytes || task.transferredBytes < before.transferred) {
        // addProgress may have booked 130 bytes for a 100-byte file; taking off the capped share
        // of 100 would leave 30 behind, so everything is added up afresh. The other comparisons
        // keep the subtractions below from going under zero.
        RemoteFileTaskEngine::recount(task);
        return;
    }
    const FileShare after = FileShare::of(task.files[index]);
    task.fileCount += after.files - before.files;
    task.doneFileCount += after.done - before.done;
    task.skippedFileCount += after.skipped - before.skipped;
    task.failedFileCount += after.failed - before.failed;
    task.totalBytes = task.totalBytes - before.bytes + after.bytes;
    task.transferredBytes = task.transferredBytes - before.transferred + after.transferred;
}

}  // namespace lumorra::protocol
