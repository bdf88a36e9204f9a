#include "LumorraRemoteProtocol/presentation/RemoteFirstFrameWatchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "LumorraCore/async/Clock.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraCore/testing/Eventually.h"

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
namespace asio = core::asio;

struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> fired;      // arm id -> onTimeout calls
    std::set<std::string> satisfiedFirst;  // satisfied before any time-out of theirs
    bool firedAfterSatisfy = false;
    int finished = 0;                      // racing drivers that are done
    std::optional<std::string> lastArm;    // the arm made after the race, once its time-out fired

    bool firedFor(const std::string& id) {
        std::scoped_lock lock(mutex);
        return fired.count(id) > 0;
    }
    int finishedDrivers() {
        std::scoped_lock lock(mutex);
        return finished;
    }
};

// Several drivers on their own strands arm, satisfy, pause, resume and cancel one watchdog with a
// 1 ms time-out on the real clock while its timers fire: every arm fires at most once, and never
// once its satisfy has returned without it having fired. Which of these timers fire depends on the
// scheduling alone, so nothing is asserted about that.
asio::awaitable<void> drive(std::shared_ptr<RemoteFirstFrameWatchdog> watchdog, std::shared_ptr<Record> record,
                            int seed) {
    for (int i = 0; i < 60; ++i) {
        const RemoteWatchdogArm arm = co_await watchdog->arm(RemoteConnectionGeneration("g" + std::to_string(seed)));
        const std::string id = arm.id().lowerText();
        co_await core::sleep(core::systemClock(), std::chrono::microseconds((seed * 131 + i * 97) % 1500));
        switch ((seed + i) % 4) {
            case 0: {
                co_await watchdog->satisfy(arm);
                std::scoped_lock lock(record->mutex);
                if (!record->fired.count(id)) record->satisfiedFirst.insert(id);
                break;
            }
            case 1:
                co_await watchdog->pause(arm);
                co_await watchdog->resume(arm);
                break;
            case 2:
                co_await watchdog->cancel();
                break;
            default:
                break;
        }
    }
    {
        std::scoped_lock lock(record->mutex);
        ++record->finished;
    }
    record->changed.notify_all();
}

// Once the racing drivers are done, arms with nobody else touching the watchdog and keeps it until
// that arm's time-out has fired, so one fire is certain however late the timers run (a racer's timer
// still running is overtaken by this arm). Its last arm it lets go at once: that timer runs out
// when the watchdog may be gone.
asio::awaitable<void> outwait(std::shared_ptr<RemoteFirstFrameWatchdog> watchdog, std::shared_ptr<Record> record,
                              int racers) {
    while (record->finishedDrivers() < racers) co_await core::sleep(core::systemClock(), 1ms);
    const RemoteWatchdogArm arm = co_await watchdog->arm(RemoteConnectionGeneration("last"));
    const std::string id = arm.id().lowerText();
    while (!record->firedFor(id)) co_await core::sleep(core::systemClock(), 1ms);
    co_await watchdog->arm(RemoteConnectionGeneration("left"));
    {
        std::scoped_lock lock(record->mutex);
        record->lastArm = id;
    }
    record->changed.notify_all();
}

TEST(RemoteWatchdogStress, DriversOnOtherThreadsRaceWithTheTimers) {
    constexpr int drivers = 6;
    auto record = std::make_shared<Record>();
    {
        core::Runtime runtime{4, 0};
        auto watchdog = RemoteFirstFrameWatchdog::create(
            runtime.workers(), 1ms, [](core::Duration d) { return core::sleep(core::systemClock(), d); },
            []() -> asio::awaitable<void> { co_return; },
            [record](RemoteWatchdogArm arm) -> asio::awaitable<void> {
                {
                    std::scoped_lock lock(record->mutex);
                    const std::string id = arm.id().lowerText();
                    ++record->fired[id];
                    if (record->satisfiedFirst.count(id)) record->firedAfterSatisfy = true;
                }
                record->changed.notify_all();
                co_return;
            });
        for (int seed = 0; seed < drivers; ++seed) {
            asio::co_spawn(asio::make_strand(runtime.workers()), drive(watchdog, record, seed), asio::detached);
        }
        asio::co_spawn(asio::make_strand(runtime.workers()), outwait(watchdog, record, drivers), asio::detached);
        watchdog.reset();  // the drivers keep it; its timers must not
        std::unique_lock lock(record->mutex);
        ASSERT_TRUE(record->changed.wait_for(lock, lumorra::testing::kHangBound,
                                             [&] { return record->lastArm.has_value(); }));
    }
    std::scoped_lock lock(record->mutex);
    EXPECT_EQ(record->finished, drivers);
    EXPECT_FALSE(record->firedAfterSatisfy);
    EXPECT_EQ(record->fired.count(*record->lastArm), 1u);
    for (const auto& [id, count] : record->fired) EXPECT_EQ(count, 1) << id;
}

}  // namespace
}  // namespace lumorra::protocol
