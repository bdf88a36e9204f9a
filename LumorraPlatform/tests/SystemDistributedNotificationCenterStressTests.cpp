/*
 * Races posts, observer changes and the end of whole notification centres against each other on
 * several threads. A listener stays registered throughout, while four threads use centres of their
 * own. Timing decides how many posts are heard, so the test asks for at least one.
 */
#include "LumorraPlatform/SystemDistributedNotificationCenter.h"

#include "LumorraCore/testing/TemporaryHome.h"
#include "LumorraPlatform/testing/TemporaryPlatformPaths.h"

#include <boost/asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace lumorra::platform {
namespace {

// Posts from several threads while observers come and go and centres end, with the receive loops
// and the observers on a pool of their own.
TEST(SystemDistributedNotificationCenterStress, PostsObserversAndEndsRaceFreely) {
    lumorra::testing::TemporaryHome home;
    const PlatformPaths paths = lumorra::testing::pathsIn(home);
    boost::asio::io_context io;
    // The guard keeps the pool threads inside run() while no handler is queued.
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> pool;
    for (int i = 0; i < 3; ++i) pool.emplace_back([&] { io.run(); });

    std::atomic<int> heard{0};
    SystemDistributedNotificationCenter listener(paths, io.get_executor());
    listener.addObserver("ai.lumorra.stress", io.get_executor(), [&] { ++heard; });

    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            // Each poster's centre ends with its lambda, while other threads may still be posting.
            SystemDistributedNotificationCenter center(paths, io.get_executor());
            for (int i = 0; i < 100; ++i) {
                const auto token = center.addObserver("ai.lumorra.stress", io.get_executor(), [&] { ++heard; });
                center.post("ai.lumorra.stress");
                // Removal follows the post directly, so a delivery may be under way at that
                // moment; this happens 4 * 100 = 400 times.
                center.removeObserver(token);
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    work.reset();
    // Stopping abandons handlers still queued. The pool is joined before the listener and the
    // counter go out of scope, since handlers write to the counter.
    io.stop();
    for (std::thread& thread : pool) thread.join();
    EXPECT_GT(heard.load(), 0);
}

}  // namespace
}  // namespace lumorra::platform
