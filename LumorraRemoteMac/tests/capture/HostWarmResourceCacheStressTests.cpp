// Callers, forced refreshes and invalidations from several threads at once.
#include "LumorraRemoteMac/capture/HostWarmResourceCache.h"

#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace lumorra::host {
namespace {

namespace asio = core::asio;

struct Counters {
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> loads{0};
    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
};

HostWarmResourceCache<int>::Load countingLoad(std::shared_ptr<Counters> counters) {
    return [counters]() -> asio::awaitable<int> {
        const int now = ++counters->running;
        int most = counters->mostRunning.load();
        while (now > most && !counters->mostRunning.compare_exchange_weak(most, now)) {
        }
        const int number = ++counters->loads;
        // Gives the other threads a chance to come in while this load runs.
        for (int i = 0; i < 3; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        --counters->running;
        co_return number;
    };
}

TEST(HostWarmResourceCacheStress, AtMostOneLoadRunsAndEveryCallerIsAnswered) {
    constexpr int callers = 2000;
    core::Runtime runtime(4, 0);
    auto counters = std::make_shared<Counters>();
    auto cache = std::make_shared<HostWarmResourceCache<int>>(runtime.workers());
    for (int i = 0; i < callers; ++i) {
        auto strand = asio::make_strand(runtime.workers());
        if (i % 7 == 0) {
            asio::co_spawn(strand, [cache]() { return cache->invalidate(); }, asio::detached);
        }
        auto caller = [cache, counters, force = i % 5 == 0]() { return cache->value(force, countingLoad(counters)); };
        asio::co_spawn(strand, caller, [counters](std::exception_ptr error, int value) {
            if (error || value < 1) ++counters->failed;
            ++counters->answered;
        });
    }
    ASSERT_TRUE(lumorra::testing::eventually([&] { return counters->answered.load() == callers; }));
    EXPECT_EQ(counters->failed.load(), 0);
    EXPECT_EQ(counters->mostRunning.load(), 1);
    EXPECT_GE(counters->loads.load(), 1);
}

}  // namespace
}  // namespace lumorra::host
