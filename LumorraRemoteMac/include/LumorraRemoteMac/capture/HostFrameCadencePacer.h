#pragma once

#include "LumorraCore/async/Actor.h"
#include "LumorraCore/async/Clock.h"
#include "LumorraRemoteMac/capture/HostCapturedFrame.h"
#include "LumorraRemoteMac/capture/HostFrameCadenceSchedule.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace lumorra::host {

// Turns the irregular arrival of captured frames into deliveries on a grid of 1/fps slots: at most one
// frame per slot, the newest fresh frame of a slot wins, and a slot without one re-delivers the held
// frame from the replay callback, so a static screen still yields a steady rate. Every delivered frame
// gets a strictly increasing stamp, max(t, last stamp + 1), also across deactivation.
//
// Inactive (new or deactivated) or suspended, offers pass straight through with their own times.
//
// Every operation holds one lock for its whole run and every delivery happens inside it: that is what
// keeps the stamps in delivery order. A frame handler and the replay callback therefore run under the
// pacer's lock and must never call back into the pacer (it would deadlock). The replay callback may
// take locks that rank below the pacer (the replay hold's).
//
// The slot timer is a one-shot uptime timer on a strand of its own; it holds the pacer weakly. Own
// the pacer through the shared_ptr that create() returns.
class HostFrameCadencePacer : public std::enable_shared_from_this<HostFrameCadencePacer> {
public:
    // Unsigned nanoseconds of the uptime base, the base the slot deadlines are set in.
    using Now = std::function<std::uint64_t()>;
    using Replay = std::function<std::optional<HostCapturedFrame>()>;

    static constexpr std::string_view queueLabel = "com.lumorra.remote.frame-cadence";

    // `now` defaults to clock.uptime(); the timer always waits on the clock's uptime base.
    static std::shared_ptr<HostFrameCadencePacer> create(core::asio::any_io_executor pool,
                                                        core::Clock& clock = core::defaultClock(), Now now = {});
    ~HostFrameCadencePacer();

    HostFrameCadencePacer(const HostFrameCadencePacer&) = delete;
    HostFrameCadencePacer& operator=(const HostFrameCadencePacer&) = delete;

    // Starts pacing (again) at clamp(fps, 1, 120). With a held frame a replay goes at once and anchors
    // the grid; without one the first offer anchors it.
    void activate(std::int64_t framesPerSecond, HostFrameHandler handler, Replay replay);
    // Back to pass-through; the last stamp is kept.
    void deactivate();
    // A new interval from now on; a pending frame stays pending. Nothing when inactive.
    void updateFramesPerSecond(std::int64_t framesPerSecond);
    // Suspending drops the pending frame, clears the anchor and parks the timer; resuming replays the
    // held frame at once. The current value again changes nothing.
    void setSuspended(bool suspended);
    void offer(const HostCapturedFrame& frame, HostFrameHandler handler);
    void discardPending();

    std::optional<HostFrameCadenceSchedule> schedule() const;
    bool isSuspended() const;
    bool hasPending() const;
    std::int64_t lastStampNs() const;

private:
    class SlotTimer;
    struct Pending {
        HostCapturedFrame frame;
        HostFrameHandler handler;
    };
    struct Token {};

public:
    HostFrameCadencePacer(Token, core::asio::any_io_executor pool, core::Clock& clock, Now now);

private:
    std::uint64_t readNowLocked() const { return now_(); }
    void stopTimerLocked();
    void armLocked();
    void deliverLocked(HostCapturedFrame frame, std::int64_t t, const HostFrameHandler& handler);
    void deliverReplayLocked(std::uint64_t nowNs);
    void slotTimerFired();

    mutable std::mutex lock_;
    core::Strand queue_;
    core::Clock& clock_;
    Now now_;
    std::optional<HostFrameCadenceSchedule> schedule_;
    std::shared_ptr<SlotTimer> timer_;
    std::optional<Pending> pending_;
    HostFrameHandler handler_;
    Replay replay_;
    bool suspended_ = false;
    std::int64_t lastStampNs_ = 0;
};

}  // namespace lumorra::host
