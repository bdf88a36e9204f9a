/*
 * Runs tasks over the version-1 engine, which knows three named roots and moves single files under
 * transfer ids of its own. runLegacyTask starts a transfer, stores its id in the task and then
 * polls the engine's items, while mirrorLegacyTransfer copies each state into the task and, for a
 * finished download, has place move the file to the chosen folder. The task table is looked up
 * again after suspensions, because a cancel, a removal or failLegacyTasks may have ended the task
 * meanwhile. Engine calls made from plain, non-suspending methods are spawned on legacyCalls_.
 */
#include "LumorraRemoteProtocol/files/RemoteFileNaming.h"
#include "LumorraRemoteProtocol/files/RemoteFileRootKind.h"
#include "LumorraRemoteProtocol/files/RemoteFileSystemBrowser.h"
#include "LumorraRemoteProtocol/files/RemoteLocalFileSystem.h"
#include "tasks/controller/RemoteFileTaskController.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/files/DurableFiles.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraPlatform/app/SystemMainBundle.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace lumorra::protocol {

namespace fs = std::filesystem;

namespace {

using Failure = RemoteFileTransferFailure;

[[noreturn]] void fail(Failure reason) { throw RemoteFileTransferFailureError(std::move(reason)); }

// One root as the file list shows it: the identifier used in paths, the kind and the display name.
// The order of the rows is the order of the entries.
struct LegacyRootRow {
    RemoteFileRoot root;
    RemoteFileRootKind kind;
    const char* name;
};

const std::array<LegacyRootRow, 3>& legacyRootRows() {
    static const std::array<LegacyRootRow, 3> rows{{
        {RemoteFileRoot::downloads(), RemoteFileRootKind::downloads(), "Downloads"},
        {RemoteFileRoot::desktop(), RemoteFileRootKind::desktop(), "Desktop"},
        {RemoteFileRoot::documents(), RemoteFileRootKind::documents(), "Documents"},
    }};
    return rows;
}

// Both as one trailing-slash form, so "a/b" and "a/./b/" compare equal.
fs::path standardizedFolder(const fs::path& folder) { return (folder / "").lexically_normal(); }

// rename(2) under `mode`; across volumes the file is copied to an exclusive sibling of `to` first and
// that is renamed under the same mode, so the target never shows a half-copied file and a name taken
// meanwhile is not replaced unless `mode` says so. 0 or -errno.
int moveFile(core::FileSystem& files, core::Random& random, const fs::path& from, const fs::path& to,
             core::RenameMode mode) {
    // Only a move across volumes goes on to the copy; success and the other errors are returned as
    // they are.
    const int moved = files.rename(from, to, mode);
    if (moved != -EXDEV) return moved;
    const std::string temporary = std::string(RemoteLocalFileSystem::partialPrefix) +
                                  core::Uuid::random(random).upperText() + ".move";
    // O_NOFOLLOW makes a symbolic link at the source fail here, so that the file it points to is
    // not copied in its place.
    core::FileDescriptor source(files, files.open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
    if (!source) return source.get();
    struct ::stat status {};
    if (const int rc = files.fstat(source.get(), status); rc < 0) return rc;
    // A bare file name has an empty parent path, which cannot be opened, so the current folder
    // stands for it.
    const fs::path parent = to.parent_path().empty() ? fs::path(".") : to.parent_path();
    core::FileDescriptor folder(files, files.open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!folder) return folder.get();
    // The mask keeps just the permission bits: a mode of 0104755 is passed on as 0755, without the
    // file type and the set-user-ID bit.
    if (const int copied =
            core::copyIntoFolder(files, source.get(), folder.get(), temporary, to.filename(), mode, status.st_mode & 0777);
        copied < 0)
        return copied;
    files.unlink(from);  // the file is in place; a source left behind costs only space
    return 0;
}

// Sets the promise whether the wait ran out or was cut short, since legacyPause waits on it and
// would otherwise stay suspended.
core::asio::awaitable<void> paceThenSignal(core::Clock& clock, core::Duration interval,
                                           std::shared_ptr<core::Promise<std::monostate>> done) {
    try {
        co_await core::Timer(clock, core::TimeBase::continuous).wait(interval);
    } catch (...) {
    }
    done->setValue(std::monostate{});
}

}  // namespace

// --- the version-1 bridge

std::string RemoteFileTaskEngine::legacyRootPath(const RemoteFileRoot& root) { return "/" + root.rawValue; }

// Splits a path such as "/downloads//a/b" into the root "downloads" and the pieces "a" and "b";
// empty pieces from doubled, leading or trailing slashes are dropped. The first piece must be a
// known root, otherwise notFound is thrown. A path naming just a root is valid and gives an empty
// piece list, which callers must check for if they need a file.
RemoteFileTaskEngine::LegacyLocation RemoteFileTaskEngine::legacyLocation(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The bound includes path.size(), where the last round finds no slash and takes the rest;
    // start then becomes size + 1 and ends the loop. For "/downloads/a", 12 characters long, start
    // goes through 0, 1, 11 and 13.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) pieces.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.empty()) fail(Failure::notFound());
    RemoteFileRoot root(pieces.front());
    if (!root.isKnown()) fail(Failure::notFound());
    pieces.erase(pieces.begin());
    return LegacyLocation{std::move(root), std::move(pieces)};
}

// Throws instead of returning an error: unsupported without a version-1 engine, notFound for a
// path that names no known root. The empty path is answered from the fixed root table without
// asking the engine.
core::asio::awaitable<RemoteFilePage> RemoteFileTaskController::legacyList(std::string path) {
    if (!link_.legacy()) fail(Failure::unsupported());
    if (path.empty()) {
        RemoteFilePage page;
        // Refilled from nothing each time, so that repeated listings leave exactly the targets on
        // the current page.
        legacyRoots_.clear();
        for (const auto& row : legacyRootRows()) {
            const std::string target = RemoteFileTaskEngine::legacyRootPath(row.root);
            page.entries.push_back(RemoteFileEntry{row.name, true, 0, 0, row.kind, target});
            legacyRoots_.insert(target);
        }
        page.total = static_cast<std::int64_t>(page.entries.size());
        co_return page;
    }
    RemoteFileTaskEngine::LegacyLocation location = RemoteFileTaskEngine::legacyLocation(path);
    // A version-1 folder is always one page; the caller's offset does not apply.
    auto legacy = link_.legacy();
    // The local pointer keeps the engine alive over the suspension, even if the link lets go of
    // its own. The location holds copies of the path's pieces, so the path itself can be moved
    // into the page afterwards.
    RemoteFileListing listing = co_await legacy->list(std::move(location.root), std::move(location.path));
    RemoteFilePage page;
    page.path = std::move(path);
    page.entries = std::move(listing.entries);
    page.total = static_cast<std::int64_t>(page.entries.size());
    co_return page;
}

// Moves a received file into a folder and settles a name conflict. The result is a failure, the
// path where the file now lies, or an empty optional when the conflict was settled by skipping. A
// null file system or random source in the context means the system's own.
RemoteFileTaskEngine::PlaceResult RemoteFileTaskEngine::place(const fs::path& file, const fs::path& into,
                                                              RemoteFileConflictStrategy conflict,
                                                              const PlaceContext& context) {
    core::FileSystem& files = context.files ? *context.files : core::FileSystem::system();
    core::Random& random = context.random ? *context.random : core::systemRandom();
    // Checked before the folder is created, so a refused destination leaves nothing behind on
    // disk.
    if (RemoteLocalFileSystem::isForbiddenWriteDirectory(into, context.paths, context.ownBundle)) {
        return Failure::forbidden();
    }
    try {
        fs::create_directories(into);
    } catch (...) {
        return RemoteLocalFileSystem::reason(std::current_exception());
    }
    // A file already in its folder would otherwise meet itself as the conflict, and skip would
    // then delete the very file that was received.
    if (standardizedFolder(file.parent_path()) == standardizedFolder(into)) return std::optional<fs::path>(file);

    std::string name = file.filename().string();
    const fs::path target = into / name;
    if (RemoteLocalFileSystem::entryExists(target)) {
        switch (conflict) {
            case RemoteFileConflictStrategy::overwrite: {
                // The one branch that may replace an existing entry; the move at the end is made
                // with noReplace.
                const int rc = moveFile(files, random, file, target, core::RenameMode::replace);
                if (rc < 0) return RemoteFileSystemBrowser::posixFailure(-rc);
                return std::optional<fs::path>(target);
            }
            case RemoteFileConflictStrategy::skip:
                files.unlink(file);  // errors ignored: the task is done either way
                return std::optional<fs::path>();
            case RemoteFileConflictStrategy::keepBoth:
                name = RemoteFileNaming::collisionFreeName(
                    name, [&](const std::string& candidate) { return RemoteLocalFileSystem::entryExists(into / candidate); },
                    random);
                break;
        }
    }
    // A move never replaces: a name taken since the check fails instead of losing that file.
    const fs::path destination = into / name;
    const int rc = moveFile(files, random, file, destination, core::RenameMode::noReplace);
    if (rc < 0) return RemoteFileSystemBrowser::posixFailure(-rc);
    return std::optional<fs::path>(destination);
}

// Carries one waiting task through the version-1 engine to its end. A task in another state is
// left alone, so a second call for a task already scanning does nothing.
core::asio::awaitable<void> RemoteFileTaskController::runLegacyTask(core::Uuid id) {
    using State = RemoteFileTaskState;
    if (!link_.legacy()) co_return;
    auto found = taskTable_.find(id);
    if (found == taskTable_.end() || !std::holds_alternative<State::Waiting>(found->second.state.value)) co_return;
    found->second.state = State::scanning();
    notify();
    // A copy, because references into the table may not outlive the suspensions below.
    const RemoteFileTask started = found->second;
    const auto legacy = link_.legacy();

    std::optional<core::Uuid> transfer;
    if (started.direction == RemoteFileTaskDirection::upload) {
        const fs::path url(started.source.path);
        std::vector<RemoteFileTransferSource> sources{RemoteFileTransferSource{url, url.filename().string(), false}};
        const std::vector<core::Uuid> ids = co_await legacy->send(std::move(sources));
        if (!ids.empty()) transfer = ids.front();
    } else {
        std::optional<RemoteFileTaskEngine::LegacyLocation> location;
        // A path that names no known root leaves the location empty, and the task then ends as
        // notFound through the same branch as a transfer that did not start.
        try {
            location = RemoteFileTaskEngine::legacyLocation(started.source.path);
        } catch (const RemoteFileTransferFailureError&) {
        }
        // A bare root is no file.
        if (location && !location->path.empty()) {
            transfer = co_await legacy->fetch(std::move(location->root), std::move(location->path), started.totalBytes);
        }
    }

    if (!transfer) {
        // Written whatever the task's state became meanwhile: nothing else will end it.
        if (auto present = taskTable_.find(id); present != taskTable_.end()) {
            present->second.state = State::failed(Failure::notFound());
        }
        notify();
        co_return;
    }
    // While the engine was starting the transfer, the task had no transfer id yet, so a cancel in
    // that time could not reach it. The transfer is ended here instead, or it would run on without
    // a task.
    if (auto present = taskTable_.find(id); present == taskTable_.end() || present->second.state.isTerminal()) {
        co_await legacy->cancel(*transfer);
        co_await legacy->dismiss(*transfer);
        co_return;
    }
    // There is no suspension since the check above, so the lookup is certain to find the task.
    taskTable_.find(id)->second.legacyTransferID = *transfer;

    for (;;) {
        const std::vector<RemoteFileTransferItem> items = co_await legacy->items();
        const auto item = std::find_if(items.begin(), items.end(),
                                       [&](const RemoteFileTransferItem& candidate) { return candidate.id == *transfer; });
        auto present = taskTable_.find(id);
        // A transfer gone from the engine's list can no longer report a result, so a task still
        // open is failed, with its speed and estimate cleared.
        if (item == items.end()) {
            if (present != taskTable_.end() && !present->second.state.isTerminal()) {
                RemoteFileTask& task = present->second;
                task.state = State::failed(Failure::connectionLost());
                task.failedFileCount = 1;
                task.bytesPerSecond = 0;
                task.etaSeconds.reset();
                notify();
            }
            co_return;
        }
        if (present == taskTable_.end() || present->second.state.isTerminal()) co_return;
        // The task is already in its final state when dismiss suspends. The notice is forced
        // because the progress interval could otherwise swallow this last change.
        if (mirrorLegacyTransfer(present->second, *item)) {
            co_await legacy->dismiss(*transfer);
            notifyProgress(true);
            co_return;
        }
        notifyProgress(false);
        co_await legacyPause();
        // The iterator from before the pause may be stale, so the task is looked up anew before
        // the next round.
        present = taskTable_.find(id);
        if (present == taskTable_.end() || present->second.state.isTerminal()) co_return;
    }
}

// Returns true once the transfer is over and needs no more polling. It may be called repeatedly
// for a running transfer, but a finished download is moved on the final call, so the caller must
// stop polling then.
bool RemoteFileTaskController::mirrorLegacyTransfer(RemoteFileTask& task, const RemoteFileTransferItem& transfer) {
    using State = RemoteFileTaskState;
    using T = RemoteFileTransferState;
    task.totalBytes = transfer.size;
    task.transferredBytes = transfer.transferred;
    const auto& state = transfer.state.value;
    if (std::holds_alternative<T::Queued>(state) || std::holds_alternative<T::WaitingForConnection>(state)) {
        task.state = State::waiting();
        return false;
    }
    if (std::holds_alternative<T::Preparing>(state)) {
        // Preparing with bytes already counted is shown as transferring, so a transfer that has
        // 500 bytes behind it does not fall back to scanning.
        task.state = transfer.transferred > 0 ? State::transferring() : State::scanning();
        return false;
    }
    if (std::holds_alternative<T::Transferring>(state) || std::holds_alternative<T::Verifying>(state)) {
        task.state = State::transferring();
        return false;
    }
    if (const auto* failed = std::get_if<T::Failed>(&state)) {
        task.state = State::failed(failed->reason);
        task.failedFileCount = 1;
        return true;
    }
    if (std::holds_alternative<T::Cancelled>(state)) {
        task.state = State::cancelled();
        return true;
    }
    // What is left after the cases above counts as finished. The task is marked done first, and
    // the download branch below takes that back if placing the file fails or skips it.
    task.state = State::done();
    task.doneFileCount = 1;
    task.transferredBytes = transfer.size;
    if (task.direction == RemoteFileTaskDirection::upload) {
        if (transfer.savedName) task.name = *transfer.savedName;
        return true;
    }
    // Without a local file there is nothing to place, and the task stays done with no saved
    // location.
    if (!transfer.localURL) return true;
    const RemoteFileTaskEngine::PlaceContext context{link_.paths(), platform::SystemMainBundle().bundlePath(),
                               &link_.files(), nullptr};
    const RemoteFileTaskEngine::PlaceResult placed =
        RemoteFileTaskEngine::place(*transfer.localURL, fs::path(task.destination.path), task.conflict, context);
    if (const auto* failure = std::get_if<RemoteFileTransferFailure>(&placed)) {
        task.state = State::failed(*failure);
        task.doneFileCount = 0;
        task.failedFileCount = 1;
    } else if (const auto& where = std::get<std::optional<fs::path>>(placed)) {
        task.savedLocalURL = RemoteFileURL{where->string()};
        task.name = where->filename().string();
    } else {
        // A skipped file leaves the task done but counts as skipped, so completedFileCount adds
        // nothing for it.
        task.savedLocalURL.reset();
        task.doneFileCount = 0;
        task.skippedFileCount = 1;
    }
    return true;
}

// Waits one progress interval between polls, even when the caller has been cancelled. In that case
// the first timer is cut short, and without the second wait the polling loop could go round with
// no pause. The second one runs in a coroutine spawned on legacyCalls_, apart from the caller's
// cancellation, and comes after the handler because co_await is not allowed inside a catch block.
core::asio::awaitable<void> RemoteFileTaskController::legacyPause() {
    try {
        co_await core::Timer(link_.clock(), core::TimeBase::continuous).wait(link_.configuration().progressInterval);
        co_return;
    } catch (...) {
        // cut short by the caller's cancellation: pace on a timer of our own below
    }
    auto done = std::make_shared<core::Promise<std::monostate>>();
    legacyCalls_.spawn([clock = &link_.clock(), interval = link_.configuration().progressInterval, done] {
        return paceThenSignal(*clock, interval, done);
    });
    co_await done->get();
}

// Fails the unfinished tasks in one go, without suspending, and gathers their transfer ids for the
// engine to end later. It does not call notify itself.
void RemoteFileTaskController::failLegacyTasks() {
    std::vector<core::Uuid> transfers;
    for (const auto& id : order_) {
        auto found = taskTable_.find(id);
        if (found == taskTable_.end() || found->second.state.isTerminal()) continue;
        RemoteFileTask& task = found->second;
        task.state = RemoteFileTaskState::failed(Failure::connectionLost());
        task.failedFileCount = 1;
        task.bytesPerSecond = 0;
        task.etaSeconds.reset();
        if (task.legacyTransferID) transfers.push_back(*task.legacyTransferID);
    }
    // The tasks have been failed by now in either case; only the engine's share of the work is
    // left out.
    if (transfers.empty() || !link_.legacy()) return;
    legacyCalls_.spawn([legacy = link_.legacy(), transfers = std::move(transfers)] {
        return legacyCancelAndDismiss(legacy, transfers);
    });
}

// Takes the engine and the ids by value, so the coroutine keeps both for as long as it runs,
// whatever becomes of the lambda that started it. Each transfer is cancelled before it is
// dismissed.
core::asio::awaitable<void> RemoteFileTaskController::legacyCancelAndDismiss(
    std::shared_ptr<RemoteFileTaskLegacyEngine> legacy, std::vector<core::Uuid> transfers) {
    for (const auto& transfer : transfers) {
        co_await legacy->cancel(transfer);
        co_await legacy->dismiss(transfer);
    }
}

}  // namespace lumorra::protocol
