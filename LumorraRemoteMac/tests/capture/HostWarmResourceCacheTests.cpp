#include "LumorraRemoteMac/capture/HostWarmResourceCache.h"

#include "LumorraCore/async/Promise.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/AsyncTesting.h"
#include "LumorraCore/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <memory>
#include <string>

namespace lumorra::host {
namespace {

namespace asio = core::asio;
using lumorra::testing::TestTask;

// Loads that each wait until the test settles them, oldest first.
class GatedLoads {
public:
    HostWarmResourceCache<std::string>::Load load() {
        return [this]() -> asio::awaitable<std::string> {
            auto gate = std::make_shared<core::Promise<std::string>>();
            gates_.push_back(gate);
            ++started_;
            co_return co_await gate->get();
        };
    }
    void finish(std::string value) {
        if (gates_.empty()) {
            ADD_FAILURE() << "no load is waiting";
            return;
        }
        auto gate = gates_.front();
        gates_.pop_front();
        gate->setValue(std::move(value));
    }
    int started() const { return started_; }

private:
    std::deque<std::shared_ptr<core::Promise<std::string>>> gates_;
    int started_ = 0;
};

class HostWarmResourceCacheTest : public ::testing::Test {
protected:
    TestTask<std::string> value(HostWarmResourceCache<std::string>& cache, bool forceRefresh) {
        TestTask<std::string> task(runtime.main(), cache.value(forceRefresh, loads.load()));
        clock.runUntilIdle();
        return task;
    }
    void invalidate(HostWarmResourceCache<std::string>& cache) {
        TestTask<void> task(runtime.main(), cache.invalidate());
        clock.runUntilIdle();
        ASSERT_TRUE(task.succeeded());
    }
    void finish(std::string value) {
        loads.finish(std::move(value));
        clock.runUntilIdle();
    }

    core::Runtime runtime{0, 0};
    lumorra::testing::ManualClock clock{runtime};
    GatedLoads loads;
};

TEST_F(HostWarmResourceCacheTest, ALoadThatBeganAtTheLastRevisionIsOvertakenByTheWrap) {
    HostWarmResourceCache<std::string> cache(runtime.workers(), std::numeric_limits<std::uint64_t>::max());
    auto waiter = value(cache, false);
    invalidate(cache);  // revision 0
    finish("before");
    EXPECT_FALSE(waiter.done());
    EXPECT_EQ(loads.started(), 2);
    finish("after");
    ASSERT_TRUE(waiter.succeeded());
    EXPECT_EQ(waiter.value(), "after");
    auto stored = value(cache, false);
    ASSERT_TRUE(stored.succeeded());
    EXPECT_EQ(stored.value(), "after");
    EXPECT_EQ(loads.started(), 2);
}

TEST_F(HostWarmResourceCacheTest, EveryCallerGetsItsOwnCopyOfTheSharedValue) {
    HostWarmResourceCache<std::string> cache(runtime.workers());
    auto a = value(cache, false);
    auto b = value(cache, false);
    finish("value");
    ASSERT_TRUE(a.succeeded() && b.succeeded());
    a.value() += " changed";
    EXPECT_EQ(b.value(), "value");
    auto stored = value(cache, false);
    ASSERT_TRUE(stored.succeeded());
    EXPECT_EQ(stored.value(), "value");
    EXPECT_EQ(loads.started(), 1);
}

}  // namespace
}  // namespace lumorra::host
