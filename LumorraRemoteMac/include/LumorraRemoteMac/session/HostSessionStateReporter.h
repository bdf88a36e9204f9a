#pragma once

#include "LumorraRemoteMac/session/HostRecoveryWatchdog.h"

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Asio.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Promise.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lumorra::host {

struct HostRecoveryTimerTask;

// Delivers a session's state reports (state, transport path, close reason) in order through one
// worker, without ever making the session wait. Reports of another generation are refused, nothing
// is accepted after "closed", and a path-only update folds into the last report still queued.
class HostSessionStateReporter final : public core::Actor,
                                       public std::enable_shared_from_this<HostSessionStateReporter> {
public:
    using Text = std::optional<std::string>;
    // Delivers one report; it cannot fail (an error escaping it is dropped).
    using Write = std::function<core::asio::awaitable<void>(Text state, Text pathType, Text closeReason)>;
    // Sees every accepted report, with the latest path, on the reporter's strand.
    using Diagnostic = std::function<void(const Text& state, const Text& pathType, const Text& closeReason)>;

    struct Report {
        Text state;
        Text pathType;
        Text closeReason;

        bool operator==(const Report&) const = default;
    };

    static std::shared_ptr<HostSessionStateReporter> create(core::asio::any_io_executor pool,
                                                            protocol::RemoteConnectionGeneration generation,
                                                            Diagnostic diagnostic, Write write,
                                                            HostRecoverySleep sleep = hostContinuousSleep());

    HostSessionStateReporter(core::asio::any_io_executor pool, protocol::RemoteConnectionGeneration generation,
                             Diagnostic diagnostic, Write write, HostRecoverySleep sleep);
    ~HostSessionStateReporter() override;

    // Never waits: hands the report to the strand, where calls apply in the order they were made.
    void enqueue(const protocol::RemoteConnectionGeneration& generation, Text state, Text pathType,
                 Text closeReason);

    // True once everything enqueued before or during the wait has been delivered (at once when
    // nothing is being delivered); false when `timeout` passes first or the caller is cancelled.
    // Delivery goes on either way.
    core::asio::awaitable<bool> flush(core::Duration timeout);

private:
    struct FlushWaiter {
        std::shared_ptr<core::Promise<bool>> continuation;
        std::shared_ptr<HostRecoveryTimerTask> timeout;
        std::shared_ptr<std::optional<bool>> result;  // set when resumed
    };

    void accept(const protocol::RemoteConnectionGeneration& generation, Text state, Text pathType,
                Text closeReason);
    static core::asio::awaitable<void> drain(std::shared_ptr<HostSessionStateReporter> self);
    static core::asio::awaitable<bool> waitForDrain(std::shared_ptr<HostSessionStateReporter> self,
                                                    core::Duration timeout, bool callerWasCancelled);
    void finishFlush(std::uint64_t id, bool completed);

    const protocol::RemoteConnectionGeneration generation_;
    const Write write_;
    const Diagnostic diagnostic_;
    const HostRecoverySleep sleep_;
    // Touched only on the strand.
    std::deque<Report> pending_;
    bool working_ = false;
    Text latestPath_;
    bool closed_ = false;
    std::uint64_t nextWaiter_ = 0;
    std::map<std::uint64_t, FlushWaiter> flushWaiters_;
};

}  // namespace lumorra::host
