#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "LumorraCore/async/Clock.h"

namespace lumorra::core {
class Runtime;
namespace detail {
class Waiter;
}
}  // namespace lumorra::core

namespace lumorra::testing {

namespace core = lumorra::core;

// A clock that stands still until the test moves it. It keeps its own ordered queue of waits and
// drives every attached io_context itself, from the calling (test) thread; use a Runtime with zero
// pool threads so nothing else runs them (strands still serialise).
//
// advance(d) fires each due wait in order of its due time, setting the clock to that time first and
// running every attached context until idle after each one, so waits armed by the fired code are
// honoured, also within the same advance when they fall due in it. suspend(d) models a machine sleep:
// only continuous and wall time move; due continuous waits then fire, uptime waits do not.
class ManualClock : public core::Clock {
public:
    ManualClock();
    explicit ManualClock(core::Runtime& runtime);  // attaches the runtime's three contexts
    ~ManualClock() override;

    void attach(core::asio::io_context& context);
    void attach(core::Runtime& runtime);

    core::UptimePoint uptime() const override;
    core::ContinuousPoint continuous() const override;
    core::WallPoint wall() const override;
    core::asio::awaitable<void> waitUntil(core::TimeBase base, core::Duration deadline) override;

    void advance(core::Duration d);
    void suspend(core::Duration d);
    void setWall(core::WallPoint wall);  // a jump of the system time; waits are not affected
    // Runs every attached context until none has anything ready.
    void runUntilIdle();

    std::size_t pendingWaits() const;

    // While set, every continuous wait fails at once as the system clock's does with no descriptor left
    // for its timer (boost::system::system_error EMFILE); uptime waits, which need none, still work.
    void refuseContinuousWaits(bool refuse);

private:
    struct Entry {
        core::TimeBase base;
        core::Duration deadline;
        std::uint64_t order;
        std::shared_ptr<core::detail::Waiter> waiter;
    };
    core::Duration nowLocked(core::TimeBase base) const;
    bool fireNextDue(core::Duration within, bool continuousOnly);

    mutable std::mutex mutex_;
    core::Duration uptime_;
    core::Duration continuous_;
    core::WallPoint wall_;
    std::uint64_t nextOrder_ = 0;
    std::vector<Entry> entries_;
    std::vector<core::asio::io_context*> contexts_;
    bool refuseContinuous_ = false;
};

}  // namespace lumorra::testing
