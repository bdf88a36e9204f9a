#include "LumorraRemoteProtocol/signalling/RemoteSignalPingOperation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Runtime.h"
#include "LumorraCore/testing/Eventually.h"

namespace {

using namespace std::chrono_literals;
using lumorra::core::Runtime;
using lumorra::protocol::RemoteSignalPingError;
using lumorra::protocol::RemoteSignalPingOperation;
namespace asio = lumorra::core::asio;

// Callbacks from other threads race with the time-out on the real clock: every run ends exactly
// once, with the pong or the time-out, and the late or repeated callbacks are dropped.
TEST(RemoteSignalPingOperationStress, CallbacksFromOtherThreadsRaceWithTheTimeOut) {
    constexpr int runs = 300;
    std::mutex mutex;
    std::vector<std::thread> answerers;
    std::atomic<int> finished{0};
    std::atomic<int> ponged{0};
    std::atomic<int> timedOut{0};
    {
        Runtime runtime{2, 0};
        RemoteSignalPingOperation ping(1ms, lumorra::core::systemClock());
        for (int i = 0; i < runs; ++i) {
            auto delay = std::chrono::microseconds((i * 37) % 2000);
            auto operation = [&, delay](RemoteSignalPingOperation::Callback callback) {
                std::scoped_lock lock(mutex);
                answerers.emplace_back([callback, delay] {
                    std::this_thread::sleep_for(delay);
                    callback(nullptr);
                    callback(std::make_exception_ptr(std::runtime_error("second answer")));
                });
            };
            asio::co_spawn(asio::make_strand(runtime.workers()), ping.run(operation), [&](std::exception_ptr error) {
                if (!error) {
                    ++ponged;
                } else {
                    try {
                        std::rethrow_exception(error);
                    } catch (const RemoteSignalPingError&) {
                        ++timedOut;
                    } catch (...) {
                    }
                }
                ++finished;
            });
        }
        EXPECT_TRUE(lumorra::testing::eventually([&] { return finished >= runs; }));
        std::scoped_lock lock(mutex);
        for (auto& t : answerers) t.join();
    }
    EXPECT_EQ(finished, runs);
    EXPECT_EQ(ponged + timedOut, runs);
}

}  // namespace
