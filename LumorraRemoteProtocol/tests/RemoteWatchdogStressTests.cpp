#include "LumorraRemoteProtocol/RemoteFirstFrameWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "LumorraCore/Clock.h"
#include "LumorraCore/Runtime.h"
#include "LumorraCore/Timer.h"

namespace lumorra::protocol {
namespace {

using namespace std::chrono_literals;
namespace asio = core::asio;

struct Record {
    std::mutex mutex;
    std::map<std::string, int> fired;      // arm id -> onTimeout calls
    std::set<std::string> satisfiedFirst;  // satisfied before any time-out of theirs
    bool firedAfterSatisfy = false;
};

// Several drivers on their own strands arm, satisfy, pause, resume and cancel one watchdog with a
// 1 ms time-out on the real clock while its timers fire: every arm fires at most once, and never
// once its satisfy has returned without it having fired.
asio::awaitable<void> drive(std::shared_ptr<RemoteFirstFrameWatchdog> watchdog, std::shared_ptr<Record> record,
                            int seed, std::shared_ptr<std::atomic<int>> finished) {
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
    ++*finished;
}

TEST(RemoteWatchdogStress, DriversOnOtherThreadsRaceWithTheTimers) {
    constexpr int drivers = 6;
    auto record = std::make_shared<Record>();
    auto finished = std::make_shared<std::atomic<int>>(0);
    {
        core::Runtime runtime{4, 0};
        auto watchdog = RemoteFirstFrameWatchdog::create(
            runtime.workers(), 1ms, [](core::Duration d) { return core::sleep(core::systemClock(), d); },
            []() -> asio::awaitable<void> { co_return; },
            [record](RemoteWatchdogArm arm) -> asio::awaitable<void> {
                std::scoped_lock lock(record->mutex);
                const std::string id = arm.id().lowerText();
                ++record->fired[id];
                if (record->satisfiedFirst.count(id)) record->firedAfterSatisfy = true;
                co_return;
            });
        for (int seed = 0; seed < drivers; ++seed) {
            asio::co_spawn(asio::make_strand(runtime.workers()), drive(watchdog, record, seed, finished),
                           asio::detached);
        }
        watchdog.reset();  // the drivers keep it; its timers must not
        for (int waited = 0; *finished < drivers && waited < 1000; ++waited) std::this_thread::sleep_for(10ms);
        // Let the last timers run out.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(*finished, drivers);
    std::scoped_lock lock(record->mutex);
    EXPECT_FALSE(record->firedAfterSatisfy);
    EXPECT_FALSE(record->fired.empty());
    for (const auto& [id, count] : record->fired) EXPECT_EQ(count, 1) << id;
}

}  // namespace
}  // namespace lumorra::protocol
