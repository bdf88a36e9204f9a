/*
 * Merges two reports of the same file-transfer task into one finished notice, passed to
 * onTaskFinished_. Successful host audit events gather into a pending summary for their task, and
 * each new one restarts that summary's timer on strand_; a timer that runs out announces the
 * summary. A task end from the controller takes precedence: it discards the pending summary and is
 * announced at once. Whichever comes first records the task as notified, so the other stays
 * silent. lock_ guards the pending and notified state and is released before the callback runs.
 */
#include "LumorraRemoteMac/files/HostFileTransferActivityCoordinator.h"

#include "LumorraCore/async/Timer.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <utility>

namespace lumorra::host {

namespace asio = core::asio;
namespace fs = std::filesystem;
using protocol::RemoteFileHostAuditEvent;
using protocol::RemoteFileHostDirection;
using Action = RemoteFileHostAuditEvent::Action;

// The handle of one summary's timer: its cancellation signal (kept alive by the spawned task, whose slot
// lives in it) and a flag that latches a cancellation the signal has not delivered yet.
struct HostFileTransferActivityCoordinator::TimerTask {
    asio::cancellation_signal signal;
    std::atomic<bool> cancelled = false;
};

namespace {

// The last component of a path, ignoring trailing separators ("" for "/").
std::string lastComponent(const fs::path& path) {
    // Without the stripping, "/a/b/" would give an empty filename instead of "b". The size check
    // keeps "/" from shrinking to an empty string.
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text).filename().string();
}

// Trailing separators go first because parent_path of "/a/b/" is "/a/b", the item itself, rather
// than "/a".
fs::path parentFolder(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text).parent_path();
}

}  // namespace

// Shared ownership is required: startTimer relies on weak_from_this, which is empty for an object
// no shared_ptr owns, and its timers would then announce nothing.
std::shared_ptr<HostFileTransferActivityCoordinator> HostFileTransferActivityCoordinator::make(
    asio::any_io_executor executor, core::Clock& clock, core::Duration fallbackDelay, ReceiveDirectory receiveDirectory,
    OnTaskFinished onTaskFinished) {
    return std::shared_ptr<HostFileTransferActivityCoordinator>(new HostFileTransferActivityCoordinator(
        std::move(executor), clock, fallbackDelay, std::move(receiveDirectory), std::move(onTaskFinished)));
}

HostFileTransferActivityCoordinator::HostFileTransferActivityCoordinator(asio::any_io_executor executor,
                                                                         core::Clock& clock,
                                                                         core::Duration fallbackDelay,
                                                                         ReceiveDirectory receiveDirectory,
                                                                         OnTaskFinished onTaskFinished)
    : strand_(asio::make_strand(std::move(executor))),
      clock_(clock),
      fallbackDelay_(fallbackDelay),
      receiveDirectory_(std::move(receiveDirectory)),
      onTaskFinished_(std::move(onTaskFinished)) {}

// Pending summaries are never announced once the coordinator is gone; their timers wake to nothing.
HostFileTransferActivityCoordinator::~HostFileTransferActivityCoordinator() {
    for (auto& [task, summary] : pending_) cancelTimer(summary.timer);
}

void HostFileTransferActivityCoordinator::handleControllerTaskEnd(const protocol::RemoteFileTaskEnd& end) {
    {
        std::lock_guard guard(lock_);
        // The summary goes even when the task was already announced, so no timer is left for it.
        if (auto found = pending_.find(end.task); found != pending_.end()) {
            cancelTimer(found->second.timer);
            pending_.erase(found);
        }
        if (notified_.contains(end.task)) return;
        // Marked under the same lock as the check, so a timer racing with this call cannot
        // announce the task too.
        markNotifiedLocked(end.task);
    }
    const fs::path folder = receiveDirectory_();
    onTaskFinished_(HostFileTransferTaskFinished::fromTaskEnd(end, folder));
}

void HostFileTransferActivityCoordinator::handleHostAudit(const RemoteFileHostAuditEvent& event) {
    // Failures are skipped, so the failed count of a summary built here stays 0.
    if (event.outcome != RemoteFileHostAuditEvent::Outcome::ok) return;
    if (event.action != Action::upload && event.action != Action::download && event.action != Action::delete_) return;

    // An event without a task stands alone.
    const core::Uuid task = event.taskID.value_or(core::Uuid::random());
    const RemoteFileHostDirection direction =
        event.action == Action::download ? RemoteFileHostDirection::fromHost : RemoteFileHostDirection::toHost;
    const fs::path item = event.path.empty() ? receiveDirectory_() : fs::path(event.path);
    std::string name = lastComponent(item);
    // The path "/" has no last component, so the notice shows the path itself.
    if (name.empty()) name = event.path;
    const fs::path folder = event.path.empty() ? receiveDirectory_() : parentFolder(item);
    const core::Duration delay =
        event.action == Action::delete_ ? std::min(fallbackDelay_, deleteDelayLimit) : fallbackDelay_;

    std::lock_guard guard(lock_);
    // An event arriving after the announcement is dropped rather than opening a second summary.
    if (notified_.contains(task)) return;
    auto found = pending_.find(task);
    if (found == pending_.end()) {
        // Name, folder, direction and action come from the task's first event; later ones only
        // raise the count. Uploads of a, b and c end as name a, ok 3.
        found = pending_.emplace(task, PendingSummary{task, direction, event.action, 0, 0, name, folder, nullptr}).first;
    }
    PendingSummary& summary = found->second;
    ++summary.ok;
    // Each event restarts the full wait: with a delay of 10 s, events at 0 s and 6 s are announced
    // at 16 s, not 10 s.
    cancelTimer(summary.timer);
    summary.timer = startTimer(task, delay);
}

void HostFileTransferActivityCoordinator::flushAutonomous(const core::Uuid& task) {
    std::optional<HostFileTransferTaskFinished> notice;
    {
        std::lock_guard guard(lock_);
        auto found = pending_.find(task);
        // Nothing is pending when a task end took the summary after this timer had passed its
        // cancelled check.
        if (found == pending_.end()) return;
        PendingSummary summary = std::move(found->second);
        pending_.erase(found);
        if (notified_.contains(task)) return;
        markNotifiedLocked(task);
        notice = HostFileTransferTaskFinished{summary.task,   summary.direction, summary.action,
                                              summary.ok,     summary.failed,    std::move(summary.name),
                                              summary.ok + summary.failed,      std::move(summary.directory)};
    }
    onTaskFinished_(*notice);
}

// The caller holds lock_ and has checked that the task is absent; a duplicate in notifiedOrder_
// would make the set forget it too early. Beyond rememberedTasks the oldest entry is evicted, and
// that task could be announced again.
void HostFileTransferActivityCoordinator::markNotifiedLocked(const core::Uuid& task) {
    notified_.insert(task);
    notifiedOrder_.push_back(task);
    if (notifiedOrder_.size() > rememberedTasks) {
        notified_.erase(notifiedOrder_.front());
        notifiedOrder_.pop_front();
    }
}

void HostFileTransferActivityCoordinator::cancelTimer(const std::shared_ptr<TimerTask>& timer) {
    if (!timer) return;
    // Set at once, because the posted signal may run only after the timer has already woken.
    timer->cancelled = true;
    // The signal belongs to the strand the timer runs on.
    asio::post(strand_, [timer] { timer->signal.emit(asio::cancellation_type::terminal); });
}

std::shared_ptr<HostFileTransferActivityCoordinator::TimerTask> HostFileTransferActivityCoordinator::startTimer(
    const core::Uuid& task, core::Duration delay) {
    auto timer = std::make_shared<TimerTask>();
    const core::ContinuousPoint deadline = clock_.continuous() + delay;
    // The task holds only a weak reference, so a waiting timer does not keep the coordinator
    // alive. The clock is held by reference and must outlive the timers. The completion handler
    // captures timer, which keeps the signal in place until the task ends.
    asio::co_spawn(strand_, runTimer(weak_from_this(), clock_, deadline, task, timer),
                   asio::bind_cancellation_slot(timer->signal.slot(), [timer](std::exception_ptr) {}));
    return timer;
}

asio::awaitable<void> HostFileTransferActivityCoordinator::runTimer(
    std::weak_ptr<HostFileTransferActivityCoordinator> coordinator, core::Clock& clock, core::ContinuousPoint deadline,
    core::Uuid task, std::shared_ptr<TimerTask> timer) {
    try {
        co_await core::Timer(clock).waitUntil(deadline);
    } catch (...) {
        // A cancelled wait ends up here, and so does any other failure of the wait; neither
        // announces anything.
        co_return;
    }
    if (timer->cancelled) co_return;
    auto self = coordinator.lock();
    if (!self) co_return;
    self->flushAutonomous(task);
}

}  // namespace lumorra::host
