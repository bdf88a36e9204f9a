/*
 * Follows one update download from its start to a single call of the continuation. The task's
 * events arrive through bytesWritten, finishedDownloading and completed; the first two record a
 * failure in failure_, and completed turns it into the outcome. A failed move is therefore
 * reported only if finishedDownloading runs before completed. lock_ guards the shared state, and
 * the task, progress and continuation are called outside it.
 */
#include "LumorraMacKit/update/MacAppUpdateDownload.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/files/FileSystem.h"
#include "LumorraCore/net/URLError.h"

#include <boost/asio/post.hpp>

#include <cerrno>

#include <system_error>

namespace lumorra::mackit {

namespace fs = std::filesystem;

MacAppUpdateDownload::MacAppUpdateDownload(Progress progress, fs::path destination, core::asio::any_io_executor main,
                                           core::Clock& clock, std::shared_ptr<Session> session)
    : progress_(std::move(progress)),
      destination_(std::move(destination)),
      main_(std::move(main)),
      clock_(clock),
      session_(std::move(session)) {}

void MacAppUpdateDownload::start(std::shared_ptr<Task> task, Continuation continuation) {
    std::scoped_lock guard(lock_);
    task_ = std::move(task);
    continuation_ = std::move(continuation);
}

void MacAppUpdateDownload::cancel() {
    std::shared_ptr<Task> task;
    {
        std::scoped_lock guard(lock_);
        cancelled_ = true;
        task = task_;
    }
    // Called after the lock is released, since a task that reports back from within cancel would
    // need lock_ again.
    if (task) task->cancel();
}

void MacAppUpdateDownload::bytesWritten(std::int64_t written, std::int64_t expected) {
    std::shared_ptr<Task> toCancel;
    std::optional<MacAppUpdateStage> report;
    {
        std::scoped_lock guard(lock_);
        if (written > maximumBytes || expected > maximumBytes) {
            if (!failure_) failure_ = std::make_exception_ptr(MacAppUpdateInstallError(MacAppUpdateInstallError::Case::invalidArchive));
            toCancel = task_;
        } else {
            const core::UptimePoint now = clock_.uptime();
            const bool due = !lastPublishedAt_ || now - *lastPublishedAt_ >= std::chrono::milliseconds(100);
            // Reports are spaced 100 ms apart: after one at 0 ms, a call at 40 ms is dropped and
            // one at 100 ms goes out. A call with written equal to expected skips the wait, so
            // progress can end at the full size.
            if (!cancelled_ && (due || written == expected)) {
                lastPublishedAt_ = now;
                report = MacAppUpdateStage{MacAppUpdateStage::Downloading{
                    written, expected >= 1 ? std::optional<std::int64_t>(expected) : std::nullopt}};
            }
        }
    }
    if (toCancel) toCancel->cancel();
    if (report) boost::asio::post(main_, [progress = progress_, stage = *report] { progress(stage); });
}

void MacAppUpdateDownload::finishedDownloading(const fs::path& temporaryFile) {
    // A file already at the destination is never replaced: the move fails.
    int result = core::FileSystem::system().rename(temporaryFile, destination_, core::RenameMode::noReplace);
    // A rename cannot cross file systems, so the file is copied there instead. If removing the
    // source then fails, result stays 0 and the move still counts as done.
    if (result == -EXDEV) {
        std::error_code ec;
        result = fs::copy_file(temporaryFile, destination_, fs::copy_options::none, ec) ? 0 : -ec.value();
        if (result == 0) fs::remove(temporaryFile, ec);
    }
    if (result == 0) return;
    const auto error = std::make_exception_ptr(
        fs::filesystem_error("move", temporaryFile, destination_, std::error_code(-result, std::generic_category())));
    std::scoped_lock guard(lock_);
    if (!failure_) failure_ = error;
}

void MacAppUpdateDownload::completed(std::exception_ptr taskError, std::optional<Response> response) {
    Continuation continuation;
    std::exception_ptr outcome;
    {
        std::scoped_lock guard(lock_);
        // Taken out under the lock, so a second call finds no continuation and the caller is
        // answered once.
        continuation = std::move(continuation_);
        continuation_ = nullptr;
        // Cancellation wins over a recorded failure, which wins over the task's own error. After
        // an oversized download the task was cancelled by bytesWritten, yet the caller gets
        // invalidArchive because cancelled_ is not set.
        outcome = cancelled_ ? core::cancellationError() : failure_ ? failure_ : taskError;
        task_.reset();
    }
    if (session_) session_->finishTasksAndInvalidate();
    if (!continuation) return;
    if (outcome) return continuation(outcome, std::nullopt);
    if (!response) {
        return continuation(std::make_exception_ptr(core::URLError(core::URLErrorCode::badServerResponse)), std::nullopt);
    }
    continuation(nullptr, std::move(response));
}

}  // namespace lumorra::mackit
