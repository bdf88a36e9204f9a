#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/crypto/Uuid.h"
#include "LumorraRemoteMac/files/HostFileTransferTaskFinished.h"
#include "LumorraRemoteProtocol/files/RemoteFileTaskEnd.h"
#include "LumorraRemoteProtocol/host/RemoteFileHostAuditEvent.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <set>

namespace lumorra::host {

// Tells the user once about every finished file task: at once from the controller's task end, or from a
// summary of the host's successful uploads, downloads and deletes of the task after a quiet period
// without further events. The provider and the callback are always called with the lock released, from
// the caller's thread or from a timer on the given executor.
class HostFileTransferActivityCoordinator : public std::enable_shared_from_this<HostFileTransferActivityCoordinator> {
public:
    using ReceiveDirectory = std::function<std::filesystem::path()>;
    using OnTaskFinished = std::function<void(const HostFileTransferTaskFinished&)>;

    // Announced tasks remembered against a second notice.
    static constexpr std::size_t rememberedTasks = 256;
    // The longest quiet period of a delete.
    static constexpr core::Duration deleteDelayLimit = std::chrono::milliseconds(300);

    // Timers run on a strand of `executor` and wait on the clock's continuous base.
    static std::shared_ptr<HostFileTransferActivityCoordinator> make(core::asio::any_io_executor executor,
                                                                     core::Clock& clock, core::Duration fallbackDelay,
                                                                     ReceiveDirectory receiveDirectory,
                                                                     OnTaskFinished onTaskFinished);

    HostFileTransferActivityCoordinator(const HostFileTransferActivityCoordinator&) = delete;
    HostFileTransferActivityCoordinator& operator=(const HostFileTransferActivityCoordinator&) = delete;
    ~HostFileTransferActivityCoordinator();

    core::Duration fallbackDelay() const noexcept { return fallbackDelay_; }

    // Announces the end unless the task was announced; a pending summary of it is dropped.
    void handleControllerTaskEnd(const protocol::RemoteFileTaskEnd& end);
    // Counts a successful upload, download or delete into its task's summary and restarts its timer.
    void handleHostAudit(const protocol::RemoteFileHostAuditEvent& event);

private:
    struct TimerTask;
    struct UuidLess {
        bool operator()(const core::Uuid& a, const core::Uuid& b) const noexcept { return a.bytes() < b.bytes(); }
    };
    struct PendingSummary {
        core::Uuid task;
        protocol::RemoteFileHostDirection direction;
        protocol::RemoteFileHostAuditEvent::Action action;
        std::int64_t ok = 0;
        std::int64_t failed = 0;
        std::string name;
        std::filesystem::path directory;
        std::shared_ptr<TimerTask> timer;
    };

    HostFileTransferActivityCoordinator(core::asio::any_io_executor executor, core::Clock& clock,
                                        core::Duration fallbackDelay, ReceiveDirectory receiveDirectory,
                                        OnTaskFinished onTaskFinished);

    void markNotifiedLocked(const core::Uuid& task);
    void cancelTimer(const std::shared_ptr<TimerTask>& timer);
    std::shared_ptr<TimerTask> startTimer(const core::Uuid& task, core::Duration delay);
    void flushAutonomous(const core::Uuid& task);
    static core::asio::awaitable<void> runTimer(std::weak_ptr<HostFileTransferActivityCoordinator> coordinator,
                                                core::Clock& clock, core::ContinuousPoint deadline, core::Uuid task,
                                                std::shared_ptr<TimerTask> timer);

    core::asio::strand<core::asio::any_io_executor> strand_;
    core::Clock& clock_;
    std::mutex lock_;
    const core::Duration fallbackDelay_;
    const ReceiveDirectory receiveDirectory_;
    const OnTaskFinished onTaskFinished_;
    std::map<core::Uuid, PendingSummary, UuidLess> pending_;
    std::deque<core::Uuid> notifiedOrder_;
    std::set<core::Uuid, UuidLess> notified_;
};

}  // namespace lumorra::host
