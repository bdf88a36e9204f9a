#include "LumorraPlatform/notifications/SystemDistributedNotificationCenter.h"

#include "LumorraCore/testing/Eventually.h"
#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/system/TemporaryPlatformPaths.h"

#include <boost/asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lumorra::platform {
namespace {

// Posts from several threads while observers come and go and centres end, with the receive loops
// and the observers on a pool of their own. Each post reaches the observer its centre holds at that
// moment in process; the listener's socket takes at least the first datagram, which finds its queue
// empty (later ones may be dropped when it is full).
TEST(SystemDistributedNotificationCenterStress, PostsObserversAndEndsRaceFreely) {
    constexpr int posters = 4;
    constexpr int postsEach = 100;
    lumorra::testing::TemporaryHome home;
    const PlatformPaths paths = lumorra::testing::pathsIn(home);
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> pool;
    for (int i = 0; i < 3; ++i) pool.emplace_back([&] { io.run(); });

    std::mutex mutex;
    std::condition_variable changed;
    int heardByPosters = 0;
    int heardByListener = 0;
    auto count = [&](int& counter) {
        {
            const std::scoped_lock lock(mutex);
            ++counter;
        }
        changed.notify_all();
    };
    SystemDistributedNotificationCenter listener(paths, io.get_executor());
    listener.addObserver("ai.lumorra.stress", io.get_executor(), [&] { count(heardByListener); });

    std::vector<std::thread> threads;
    for (int t = 0; t < posters; ++t) {
        threads.emplace_back([&] {
            SystemDistributedNotificationCenter center(paths, io.get_executor());
            for (int i = 0; i < postsEach; ++i) {
                const auto token =
                    center.addObserver("ai.lumorra.stress", io.get_executor(), [&] { count(heardByPosters); });
                center.post("ai.lumorra.stress");
                center.removeObserver(token);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    {
        // Delivery runs on the pool: wait for it, not for a time.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, lumorra::testing::kHangBound,
                         [&] { return heardByPosters >= posters * postsEach && heardByListener > 0; });
    }
    work.reset();
    io.stop();
    for (std::thread& thread : pool) thread.join();
    EXPECT_GE(heardByPosters, posters * postsEach);
    EXPECT_GT(heardByListener, 0);
}

}  // namespace
}  // namespace lumorra::platform
