#pragma once

#include "LumorraCore/async/Asio.h"
#include "LumorraRemoteProtocol/tasks/RemoteFileTaskEngine.h"
#include "LumorraRemoteProtocol/transport/RemoteConnectionGeneration.h"
#include "LumorraRemoteProtocol/transport/RemoteTransportEvent.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace lumorra::host {

// Carries the peer's events into a host session. File-channel frames of the session's generation go
// straight to the file task engine and never reach the handler; every other event goes to the handler
// once one is installed and is dropped before. The lock guards the fields only: what it guards is
// copied under it and called after it is released, so a handler may re-enter the relay.
//
// The peer hands its events over in order (deliver), and they reach the handler in that order: one
// queue, drained by one task on the relay's executor (the session's strand), each handling awaited to
// its end before the next starts. What waits is bounded: a pointer motion that finds a motion of the
// same kind last in the queue takes its place (relative deltas add up, so no distance is lost); every
// other event counts against `maximumWaitingEvents`, and every waiting event's size against
// `maximumWaitingBytes`. Past either cap the relay drops what waits and queues in its place one "error"
// event with `backlogExceededCode`, which ends the session; every further event is refused.
class MacTransportEventRelay : public std::enable_shared_from_this<MacTransportEventRelay> {
public:
    using Handler = std::function<core::asio::awaitable<void>(protocol::RemoteTransportEvent)>;

    struct FileSink {
        protocol::RemoteConnectionGeneration generation;
        std::shared_ptr<protocol::RemoteFileTaskEngine> engine;
    };

    // What went through the queue, for the session's end summary.
    struct Statistics {
        std::uint64_t delivered = 0;  // handed to the handler
        std::uint64_t coalesced = 0;  // motion replaced by a later one while waiting
        std::uint64_t refused = 0;    // dropped over the cap, or after it was passed
        std::size_t mostWaiting = 0;  // the longest the queue grew
        bool operator==(const Statistics&) const = default;
    };

    // Waiting events that cannot coalesce. A person's controller sends a few hundred a second at most
    // (keys, buttons, wheel steps), a replayed burst a few tens of thousands at once; this holds such a
    // burst and minutes of a session busy elsewhere, and ends a flood.
    static constexpr std::size_t maximumWaitingEvents = 32'768;
    // What the waiting events hold (their records and payloads, roughly): a burst of keys at the count
    // cap is about 50 MiB; payloads (typed text, clipboard frames) reach this one sooner.
    static constexpr std::size_t maximumWaitingBytes = 64 * 1024 * 1024;
    static constexpr std::string_view backlogExceededCode = "remote_host_input_backlog_exceeded";

    // The queue is drained on `executor`, the handler called there. Own it through a shared_ptr.
    explicit MacTransportEventRelay(core::asio::any_io_executor executor);

    void setHandler(Handler handler);
    void setFileSink(std::optional<FileSink> sink);

    // Hands one event to the handler at once (a file frame to its engine), outside the queue.
    core::asio::awaitable<void> emit(protocol::RemoteTransportEvent event);
    // The peer's synchronous event handler: a file frame is routed before it returns; any other event
    // joins the queue (or coalesces, or is refused) and never waits.
    void deliver(protocol::RemoteTransportEvent event);

    // The engine of the sink when it is set and its generation is the event's.
    std::shared_ptr<protocol::RemoteFileTaskEngine> fileEngine(const protocol::RemoteConnectionGeneration& generation);

    Statistics statistics() const;
    // Events in the queue, not counting the one being handled.
    std::size_t waiting() const;
    // Roughly what one waiting event holds: its record and its payloads.
    static std::size_t footprint(const protocol::RemoteTransportEvent& event);

    // A pointer motion ("pointer.move", "pointer.absolute"): the only events that coalesce.
    static bool coalesces(const protocol::RemoteTransportEvent& event);
    // The one event that stands for `waiting` followed by `later`, or none when both must be handled:
    // two motions of one kind, connection and input epoch; the later one, with the deltas of a relative
    // move added up, or the waiting one when the later is older (the motion fence would drop it).
    static std::optional<protocol::RemoteTransportEvent> coalesced(const protocol::RemoteTransportEvent& waiting,
                                                                   const protocol::RemoteTransportEvent& later);

private:
    // True when the event was a file frame (routed or dropped).
    bool routeFileFrame(protocol::RemoteTransportEvent& event);
    // Under the lock: queues the event; true when a drain must start.
    bool enqueueLocked(protocol::RemoteTransportEvent event);
    static core::asio::awaitable<void> drain(std::shared_ptr<MacTransportEventRelay> self);

    const core::asio::any_io_executor executor_;
    mutable std::mutex lock_;
    Handler handler_;
    std::optional<FileSink> fileSink_;
    std::deque<protocol::RemoteTransportEvent> queue_;
    std::size_t waitingCounted_ = 0;  // queued events that count against the count cap
    std::size_t waitingBytes_ = 0;    // footprint of every queued event
    bool draining_ = false;
    bool backlogExceeded_ = false;
    Statistics statistics_;
};

}  // namespace lumorra::host
